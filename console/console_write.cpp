// One console chunk to the line, byte by byte, with a CR after every LF.
#include "console/console.hpp"

extern "C" void console_write([[maybe_unused]] std::uint32_t context, const char* chunk, std::int32_t length) {
    // Every print ends with the one-byte NUL chunk: it must put nothing on the line.
    if (length == 1 && chunk[0] == '\0') {
        return;
    }
    for (std::int32_t index = 0; index < length; ++index) {
        const char byte = chunk[index];
        uart_put_char(static_cast<std::int8_t>(byte));
        if (byte == '\n') {
            uart_put_char('\r');
        }
    }
}
