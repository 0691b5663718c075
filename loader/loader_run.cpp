// Main routine of the loader (placeholder until the decoder and console are in place):
// entered by start-up at its link address, it stops the board.
#include <cstdint>

extern "C" [[noreturn]] void loader_run() {
    for (;;) {
    }
}
