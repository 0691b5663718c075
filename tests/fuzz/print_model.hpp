// A reference model of the print engine, written apart from console/lp_print.cpp: the
// bytes one lp_Print call puts on the line (LF as LF CR), and whether it ends on the
// fatal path. The fuzzer compares the real engine against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace print_model {

// The conversion characters, in format order, that take an argument word, up to the
// point where the call ends (its format's end or the fatal path).
std::string word_conversions(const char* format);

struct outcome {
    std::string line;  // the bytes sent to the UART, the fatal message included
    bool fatal;        // the call took the fatal path
};

// The call with `words` as its argument words; an 's' word is a string's address.
outcome expected_print(const char* format, const std::vector<console::arg_word>& words);

}  // namespace print_model
