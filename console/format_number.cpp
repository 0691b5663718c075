// The number formatter: one 32-bit number as a padded field of digits, built backwards
// in the caller's buffer and reversed in place, so it needs no buffer of its own.
#include "console/console.hpp"

namespace {

// Computed, not looked up: a digit table would be read-only data outside the texts.
char digit_character(std::uint32_t digit, std::uint32_t upper_case) {
    if (digit < 10) {
        return static_cast<char>('0' + digit);
    }
    return static_cast<char>((upper_case != 0 ? 'A' : 'a') + (digit - 10));
}

void reverse(char* first, char* last) {
    while (first < last) {
        const char byte = *first;
        *first++ = *last;
        *last-- = byte;
    }
}

}  // namespace

extern "C" std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base, std::uint32_t negative,
                                      std::int32_t field_width, std::uint32_t left_adjust, char pad,
                                      std::uint32_t upper_case) {
    // Digits, least significant first; one divu per digit gives quotient and remainder.
    std::int32_t position = 0;
    do {
        buffer[position++] = digit_character(value % base, upper_case);
        value /= base;
    } while (value != 0);
    if (negative != 0) {
        buffer[position++] = '-';
    }
    const std::int32_t text_length = position;
    const std::int32_t field_length = field_width > text_length ? field_width : text_length;

    if (left_adjust != 0) {
        pad = ' ';
    }
    if (left_adjust == 0 && negative != 0 && pad == '0') {
        // Zeros go between the sign and the digits: overwrite the sign, put it last.
        for (std::int32_t index = text_length - 1; index < field_length - 1; ++index) {
            buffer[index] = '0';
        }
        buffer[field_length - 1] = '-';
    } else {
        for (std::int32_t index = text_length; index < field_length; ++index) {
            buffer[index] = pad;
        }
    }

    // A left-adjusted field keeps its blanks behind the text.
    reverse(buffer, buffer + (left_adjust != 0 ? text_length : field_length) - 1);
    return field_length;
}
