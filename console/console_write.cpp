// One console chunk to the line, byte by byte, with a CR after every LF.
#include "console/console.hpp"

extern "C" void console_write([[maybe_unused]] std::uint32_t context, const char* chunk, std::int32_t length) {
    // Every print ends with the one-byte NUL chunk: it must put nothing on the line.
    if (length == 1 && chunk[0] == '\0') {
        return;
    }
    if (length <= 0) {
        return;
    }
    for (const char* const end = chunk + length; chunk != end; ++chunk) {
        uart_put_char(static_cast<std::int8_t>(*chunk));
        if (*chunk == '\n') {
            uart_put_char('\r');
        }
    }
}
