// Host replacements for the console's platform: uart_put_char records, halt throws, and
// console_write (wrapped at link time) records each call before running the real one.
#include "tests/unit/console/recording_console.hpp"

#include "console/halt.hpp"

namespace console_test {

recording& recorded() {
    static recording the_recording;
    return the_recording;
}

}  // namespace console_test

extern "C" void __real_console_write(std::uint32_t context, const char* chunk, std::int32_t length);

extern "C" void __wrap_console_write(std::uint32_t context, const char* chunk, std::int32_t length) {
    console_test::recorded().writes.push_back({context, chunk, length});
    __real_console_write(context, chunk, length);
}

extern "C" void uart_put_char(std::int8_t character) {
    console_test::recorded().line.push_back(static_cast<char>(character));
}

namespace console {

void halt() { throw console_test::halted{}; }

}  // namespace console
