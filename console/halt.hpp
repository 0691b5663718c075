// How the console stops the board: an endless loop that does nothing, on the target.
// Host builds of the console (its unit tests) supply a halt that returns control to the
// test instead; this is the console's only platform seam besides uart_put_char.
#pragma once

namespace console {

#if defined(__mips__)
[[noreturn]] inline void halt() {
    for (;;) {
    }
}
#else
[[noreturn]] void halt();
#endif

}  // namespace console
