// The probe kernel's report: one console line with the registers it was entered with.
#include <cstdint>

#include "console/console.hpp"

extern "C" {
// Filled by probe_entry: a0, a1, a2, a3, sp, t9, ra.
std::uint32_t probe_received[7];

[[noreturn]] void probe_report(const std::uint32_t* r) {
    console_printf("Probe kernel: a0=%08x a1=%08x a2=%08x a3=%08x sp=%08x t9=%08x ra=%08x\n", r[0], r[1], r[2],
                   r[3], r[4], r[5], r[6]);
    for (;;) {
    }
}
}
