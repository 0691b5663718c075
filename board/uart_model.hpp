// The board's 16550-style UART: THR at +0x00 records every byte stored, LSR at +0x14
// reports the transmitter idle (0x60), or in stuck mode only the holding register
// empty (0x20) and never transmitter empty. Every LSR load and THR store is counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace board::uart {

constexpr std::uint32_t physical_base = 0x1E000C00;
constexpr std::uint32_t page_base = physical_base & ~0xFFFu;  // mappings are whole pages
constexpr std::uint32_t page_size = 0x1000;
constexpr std::uint32_t register_stride = 4;
constexpr std::uint32_t thr_offset = 0 * register_stride;
constexpr std::uint32_t lsr_offset = 5 * register_stride;
constexpr std::uint32_t lsr_thre = 0x20;  // holding register empty
constexpr std::uint32_t lsr_temt = 0x40;  // transmitter empty
constexpr std::uint32_t lsr_idle = lsr_thre | lsr_temt;
static_assert(lsr_idle == 0x60);

struct Model {
    bool stuck = false;
    std::string bytes;
    std::uint64_t lsr_loads = 0;
    std::uint64_t thr_stores = 0;
    std::function<void(std::uint8_t)> on_byte;

    // offset is from the UART base; other registers read 0 and ignore stores.
    std::uint32_t load(std::uint32_t offset) {
        if (offset != lsr_offset) {
            return 0;
        }
        ++lsr_loads;
        return stuck ? lsr_thre : lsr_idle;
    }
    void store(std::uint32_t offset, std::uint32_t value) {
        if (offset != thr_offset) {
            return;
        }
        ++thr_stores;
        const auto byte = static_cast<std::uint8_t>(value);
        bytes.push_back(static_cast<char>(byte));
        if (on_byte) {
            on_byte(byte);
        }
    }
};

}  // namespace board::uart
