// The variadic front of the print engine. Under the o32 convention va_start spills a1..a3
// into their home slots, right below any further words the caller left on the stack, so
// the va_list is a plain pointer to the words in call order: exactly what lp_Print walks.
#include <cstdarg>

#include "console/console.hpp"

#if !defined(__mips__) || !defined(_MIPS_SIM) || _MIPS_SIM != _ABIO32
#error "console_printf relies on the o32 variadic convention"
#endif

extern "C" void console_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    lp_Print(format, static_cast<const console::arg_word*>(static_cast<void*>(arguments)));
    va_end(arguments);
}
