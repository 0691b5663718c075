// The print engine: cuts a format into console chunks (literal runs, formatted fields,
// unknown conversion characters) and hands each to console_write. Also holds the two
// texts at the start of the loader's read-only data, which only the engine uses.
#include "console/console.hpp"
#include "console/halt.hpp"

namespace {

constexpr std::uint32_t padded_to_word(std::uint32_t size) { return (size + 3) & ~3u; }

// The read-only data begins with these two texts, each 4-aligned and zero-padded to a
// whole word. The empty string's NUL is the one-byte chunk that closes every print.
[[gnu::section(".rodata.msg.00")]] alignas(4) constexpr char empty_text[padded_to_word(1)] = "";
[[gnu::section(".rodata.msg.01")]] alignas(4) constexpr char fatal_text[padded_to_word(25)] =
    "fatal error in lp_Print!";
constexpr std::int32_t fatal_text_length = 24;
static_assert(fatal_text[fatal_text_length - 1] == '!' && fatal_text[fatal_text_length] == '\0');
static_assert(sizeof empty_text % 4 == 0 && sizeof fatal_text % 4 == 0);

// What a conversion specification carries into its conversion.
struct field_spec {
    std::uint32_t left_adjust;  // 0 or 1
    char pad;                   // '0' or ' '
    std::int32_t width;         // the width digits modulo 2^32; 0 when none
};

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

void fill(char* to, std::int32_t count, char byte) {
    for (std::int32_t index = 0; index < count; ++index) {
        to[index] = byte;
    }
}

// Each conversion returns false, having written nothing, when its field would break the
// limit; lp_Print then takes the fatal path in its own frame, with no deeper call.
bool print_number(char* field, std::uint32_t word, std::uint32_t base, bool is_signed, std::uint32_t upper_case,
                  const field_spec& spec) {
    std::uint32_t negative = 0;
    if (is_signed && static_cast<std::int32_t>(word) < 0) {
        negative = 1;
        word = 0u - word;  // 0x80000000 stays 2147483648
    }
    // The text is at most 33 bytes, so only the width can break the limit.
    if (spec.width > console::field_limit) {
        return false;
    }
    const std::int32_t length =
        format_number(field, word, base, negative, spec.width, spec.left_adjust, spec.pad, upper_case);
    console_write(console::write_context, field, length);
    return true;
}

// Blanks only: the zero flag has no effect on characters and strings.
bool print_character(char* field, char character, const field_spec& spec) {
    const std::int32_t length = spec.width == 0 ? 1 : spec.width;
    if (length > console::field_limit) {
        return false;
    }
    if (length < 0) {  // a width of 2^31 or more, wrapped: the word is taken, nothing printed
        return true;
    }
    if (spec.left_adjust != 0) {
        field[0] = character;
        fill(field + 1, length - 1, ' ');
    } else {
        fill(field, length - 1, ' ');
        field[length - 1] = character;
    }
    console_write(console::write_context, field, length);
    return true;
}

bool print_string(char* field, const char* text, const field_spec& spec) {
    // Counting stops past the limit: any longer string breaks it whatever the width.
    std::int32_t text_length = 0;
    while (text_length <= console::field_limit && text[text_length] != '\0') {
        ++text_length;
    }
    const std::int32_t length = spec.width > text_length ? spec.width : text_length;
    if (length > console::field_limit) {
        return false;
    }
    const std::int32_t blanks = length - text_length;
    char* to = field;
    if (spec.left_adjust == 0) {
        fill(to, blanks, ' ');
        to += blanks;
    }
    for (std::int32_t index = 0; index < text_length; ++index) {
        to[index] = text[index];
    }
    if (spec.left_adjust != 0) {
        fill(to + text_length, blanks, ' ');
    }
    console_write(console::write_context, field, length);
    return true;
}

}  // namespace

extern "C" void lp_Print(const char* format, const console::arg_word* arguments) {
    // NOTE: the work buffer lives in this frame; the limits keep every field inside it.
    char field[console::field_limit];
    const char* cursor = format;
    for (;;) {
        // Literal run, handed over where it lies; an empty run is handed over too.
        const char* const run = cursor;
        while (*cursor != '\0' && *cursor != '%') {
            ++cursor;
        }
        if (cursor - run > console::field_limit) {
            break;
        }
        console_write(console::write_context, run, static_cast<std::int32_t>(cursor - run));
        if (*cursor == '\0') {
            console_write(console::write_context, empty_text, 1);
            return;
        }

        // Specification parts, each looked for once at its own place: 'l', '-', '0',
        // width, precision. A byte out of place is taken as a later part.
        ++cursor;
        if (*cursor == 'l') {
            ++cursor;
        }
        field_spec spec{0, ' ', 0};
        if (*cursor == '-') {
            spec.left_adjust = 1;
            ++cursor;
        }
        if (*cursor == '0') {
            spec.pad = '0';
            ++cursor;
        }
        std::uint32_t width = 0;  // wraps modulo 2^32, then counts as signed
        while (is_digit(*cursor)) {
            width = width * 10 + static_cast<std::uint32_t>(*cursor - '0');
            ++cursor;
        }
        spec.width = static_cast<std::int32_t>(width);
        if (*cursor == '.') {  // the precision is parsed and ignored
            ++cursor;
            while (is_digit(*cursor)) {
                ++cursor;
            }
        }

        // Conversion. A format that ends here drops the unfinished conversion: the next pass
        // finds an empty run and the end.
        const char conversion = *cursor;
        if (conversion == '\0') {
            continue;
        }
        ++cursor;
        bool fits = true;
        switch (conversion) {
        case 'b':
            fits = print_number(field, static_cast<std::uint32_t>(*arguments++), 2, false, 0, spec);
            break;
        case 'o':
        case 'O':
            fits = print_number(field, static_cast<std::uint32_t>(*arguments++), 8, false, 0, spec);
            break;
        case 'd':
        case 'D':
            fits = print_number(field, static_cast<std::uint32_t>(*arguments++), 10, true, 0, spec);
            break;
        case 'u':
        case 'U':
            fits = print_number(field, static_cast<std::uint32_t>(*arguments++), 10, false, 0, spec);
            break;
        case 'x':
            fits = print_number(field, static_cast<std::uint32_t>(*arguments++), 16, false, 0, spec);
            break;
        case 'X':
            fits = print_number(field, static_cast<std::uint32_t>(*arguments++), 16, false, 1, spec);
            break;
        case 'c':
            fits = print_character(field, static_cast<char>(*arguments++), spec);
            break;
        case 's':
            fits = print_string(field, reinterpret_cast<const char*>(*arguments++), spec);
            break;
        default:  // printed as itself, from the format; its flags and width have no effect
            console_write(console::write_context, cursor - 1, 1);
            break;
        }
        if (!fits) {
            break;
        }
    }

    // Fatal path: a run or a field would have exceeded the limit, and nothing of it was sent.
    console_write(console::write_context, fatal_text, fatal_text_length);
    console::halt();
}
