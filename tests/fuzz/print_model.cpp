// Reference model of lp_Print: parses each conversion specification part by part, builds
// every field as a whole string and applies the 256-byte limit to runs and fields.
#include "print_model.hpp"

#include <cstring>

namespace print_model {

namespace {

// Predicts the bytes and the ending of one print call. Both entry points walk the format alike: a
// literal run up to '%', then parse, then the conversion character, so word_conversions tells a
// caller which argument words to prepare for expected_print, in order. expected_print builds each
// field as a whole string and passes it through send, where a line feed gains its carriage return.
// Only the fatal message is appended without send.
constexpr std::size_t limit = 256;
const std::string fatal_message = "fatal error in lp_Print!";

struct specification {
    bool left = false;
    bool zero = false;
    std::int32_t width = 0;  // wrapped modulo 2^32, read as signed
    char conversion = '\0';
};

// Parses the conversion after a '%' at format[at]; returns the index of its
// conversion character (a NUL when the format ends inside it).
std::size_t parse(const char* format, std::size_t at, specification& spec) {
    ++at;  // the '%'
    // One 'l' is skipped; a second becomes the conversion character, so "%lld" prints "ld" and
    // takes no word.
    if (format[at] == 'l') {
        ++at;
    }
    // The order is fixed, '-' before '0': in "%0-5d" the '-' ends the specification and the output
    // is "-5d".
    if (format[at] == '-') {
        spec.left = true;
        ++at;
    }
    if (format[at] == '0') {
        spec.zero = true;
        ++at;
    }
    // Unsigned arithmetic makes a long width wrap without undefined behaviour: 4294967295 is read
    // back as -1.
    std::uint32_t width = 0;
    while (format[at] >= '0' && format[at] <= '9') {
        width = width * 10u + static_cast<std::uint32_t>(format[at] - '0');
        ++at;
    }
    spec.width = static_cast<std::int32_t>(width);
    // The precision is stepped over and not stored, so "%.3s" still prints the whole string.
    if (format[at] == '.') {
        ++at;
        while (format[at] >= '0' && format[at] <= '9') {
            ++at;
        }
    }
    spec.conversion = format[at];
    return at;
}

// strchr also finds the terminating NUL, so '\0' has to be excluded by hand.
bool takes_word(char conversion) { return std::strchr("boOdDuUxXcs", conversion) != nullptr && conversion != '\0'; }

// Digits of `value` in `base`, most significant first.
std::string digits(std::uint32_t value, std::uint32_t base, bool upper) {
    const char* const set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    // The body runs at least once, so zero gives "0" and not an empty text.
    do {
        text.insert(text.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return text;
}

std::string number_field(std::uint32_t word, char conversion, const specification& spec) {
    std::uint32_t base = 10;
    bool negative = false;
    switch (conversion) {
    case 'b': base = 2; break;
    case 'o': case 'O': base = 8; break;
    case 'x': case 'X': base = 16; break;
    case 'd': case 'D':
        if (static_cast<std::int32_t>(word) < 0) {
            negative = true;
            // Negating as unsigned also holds for 0x80000000, which stays itself and prints as
            // -2147483648.
            word = ~word + 1u;
        }
        break;
    default: break;
    }
    const std::string text = digits(word, base, conversion == 'X');
    const std::int64_t length = static_cast<std::int64_t>(text.size()) + (negative ? 1 : 0);
    // Both sides are signed here, so a negative width gives no padding.
    const std::size_t pad = spec.width > length ? static_cast<std::size_t>(spec.width - length) : 0;
    const std::string sign = negative ? "-" : "";
    // Left alignment is tested first and wins over zero: "%-05d" of 42 gives "42" and three
    // blanks.
    if (spec.left) {
        return sign + text + std::string(pad, ' ');
    }
    if (spec.zero) {
        // The sign goes before the zeros: "%05d" of -42 gives "-0042".
        return sign + std::string(pad, '0') + text;
    }
    return std::string(pad, ' ') + sign + text;
}

// A field of `length` with `text` at its left or right end and blanks elsewhere.
std::string blank_field(const std::string& text, std::int64_t length, bool left) {
    // `length` must not be below text.size(), or the unsigned difference wraps; both callers
    // ensure this.
    const std::string blanks(static_cast<std::size_t>(length) - text.size(), ' ');
    return left ? text + blanks : blanks + text;
}

// What console_write puts on the line for one chunk.
void send(std::string& line, const std::string& chunk) {
    // Only a chunk that is a single NUL vanishes; a NUL inside a longer field is kept.
    if (chunk.size() == 1 && chunk[0] == '\0') {
        return;
    }
    for (char byte : chunk) {
        line += byte;
        if (byte == '\n') {
            line += '\r';
        }
    }
}

}  // namespace

std::string word_conversions(const char* format) {
    std::string taken;
    std::size_t at = 0;
    for (;;) {
        const std::size_t run_start = at;
        while (format[at] != '\0' && format[at] != '%') {
            ++at;
        }
        // Widths are not looked at here, so the list can hold more characters than expected_print
        // takes words.
        if (at - run_start > limit || format[at] == '\0') {
            return taken;
        }
        specification spec;
        at = parse(format, at, spec);
        // `at` stays on the NUL, so the next pass sees an empty run and returns.
        if (spec.conversion == '\0') {
            continue;
        }
        ++at;
        if (takes_word(spec.conversion)) {
            taken += spec.conversion;
        }
    }
}

outcome expected_print(const char* format, const std::vector<console::arg_word>& words) {
    outcome result{"", false};
    std::size_t next_word = 0;
    std::size_t at = 0;
    auto fatal = [&result] {
        result.line += fatal_message;
        result.fatal = true;
        return result;
    };
    for (;;) {
        const std::size_t run_start = at;
        while (format[at] != '\0' && format[at] != '%') {
            ++at;
        }
        // A run of 256 characters passes; one of 257 is fatal and none of it is sent, while
        // earlier output stays.
        if (at - run_start > limit) {
            return fatal();
        }
        send(result.line, std::string(format + run_start, at - run_start));
        if (format[at] == '\0') {
            return result;
        }
        specification spec;
        at = parse(format, at, spec);
        if (spec.conversion == '\0') {
            continue;
        }
        ++at;
        // An unknown character prints as itself without padding, so "%%" and "%5%" both give "%".
        if (!takes_word(spec.conversion)) {
            send(result.line, std::string(1, spec.conversion));
            continue;
        }
        // at() throws when the caller supplied too few words.
        const console::arg_word word = words.at(next_word++);
        if (spec.conversion == 's') {
            const std::string text = reinterpret_cast<const char*>(word);
            const std::int64_t length = spec.width > static_cast<std::int64_t>(text.size())
                                            ? spec.width
                                            : static_cast<std::int64_t>(text.size());
            if (length > static_cast<std::int64_t>(limit)) {
                return fatal();
            }
            send(result.line, blank_field(text, length, spec.left));
        } else if (spec.conversion == 'c') {
            // No width means one character; a width that wrapped to a negative prints nothing but
            // has used up its word.
            const std::int64_t length = spec.width == 0 ? 1 : spec.width;
            if (length > static_cast<std::int64_t>(limit)) {
                return fatal();
            }
            if (length > 0) {
                send(result.line, blank_field(std::string(1, static_cast<char>(word & 0xFF)), length, spec.left));
            }
        } else {
            // Checking the width is enough, since a 32-bit value has at most 32 digits.
            if (spec.width > static_cast<std::int32_t>(limit)) {
                return fatal();
            }
            send(result.line, number_field(static_cast<std::uint32_t>(word), spec.conversion, spec));
        }
    }
}

}  // namespace print_model
