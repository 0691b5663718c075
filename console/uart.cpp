// One byte to the serial line by polling: the console's only code that touches the UART.
#include "console/console.hpp"
#include "console/uart_registers.hpp"

namespace {

// No timeout: a UART that never empties keeps the board here.
void wait_for_transmitter_empty() {
    while ((uart::read_register(uart::LSR) & uart::LSR_TEMT) == 0) {
    }
}

}  // namespace

extern "C" void uart_put_char(std::int8_t character) {
    wait_for_transmitter_empty();
    // One word store, widened with the sign: 0x80 goes out as 0xFFFFFF80.
    uart::write_register(uart::THR, static_cast<std::uint32_t>(static_cast<std::int32_t>(character)));
    // Wait until the byte has left the shift register, so the FIFO never holds more than one.
    wait_for_transmitter_empty();
}
