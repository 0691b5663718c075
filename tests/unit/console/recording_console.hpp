// The host seams of the console under test: a UART that records every byte, a record of
// every console_write call, and a halt that throws so the test regains control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.hpp"

namespace console_test {

// Thrown by the host's console::halt: the board would loop for ever here.
struct halted {};

struct write_call {
    std::uint32_t context;
    const char* chunk;
    std::int32_t length;
};

struct recording {
    std::string line;                // every byte handed to uart_put_char, in order
    std::vector<write_call> writes;  // every console_write call, in order
};

recording& recorded();

// Starts every test with an empty line and no calls.
class console_fixture : public ::testing::Test {
protected:
    void SetUp() override { recorded() = recording{}; }

    static const std::string& line() { return recorded().line; }
    static const std::vector<write_call>& writes() { return recorded().writes; }

    // Prints through lp_Print; false when the engine halted instead of returning.
    static bool print(const char* format, const std::vector<console::arg_word>& words) {
        try {
            lp_Print(format, words.data());
        } catch (const halted&) {
            return false;
        }
        return true;
    }
};

inline console::arg_word address_word(const char* text) { return reinterpret_cast<console::arg_word>(text); }

// Argument words as a caller passes them: a negative number as its 32-bit two's complement.
inline console::arg_word word(std::int64_t value) {
    return static_cast<console::arg_word>(static_cast<std::uint32_t>(value));
}

}  // namespace console_test
