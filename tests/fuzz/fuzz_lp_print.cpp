// Fuzzer: lp_Print over arbitrary formats and argument words. The input is the format up
// to its first NUL, then 8 bytes per argument word. Format, words and strings each sit in
// a heap block of exactly their size; the line must equal the reference model's, and the
// fatal path must come exactly when the model says a run or a field is over 256 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/halt.hpp"
#include "print_model.hpp"

namespace {

struct halted {};

std::string line;  // what reached uart_put_char during the current call

// Strings an 's' word can address, chosen by the word's low byte: around the limit, with
// line ends, and the empty one.
// Each string in a block of exactly its size, freed at exit with the pool.
std::vector<std::unique_ptr<char[]>> make_string_pool() {
    const std::string texts[] = {"",
                                 "z",
                                 "abc",
                                 "a\nb\n",
                                 std::string(255, 'x'),
                                 std::string(256, 'y'),
                                 std::string(257, 'w'),
                                 std::string(300, 'v') + "\n"};
    std::vector<std::unique_ptr<char[]>> pool;
    for (const std::string& text : texts) {
        pool.push_back(std::make_unique<char[]>(text.size() + 1));
        std::memcpy(pool.back().get(), text.c_str(), text.size() + 1);
    }
    return pool;
}

const std::vector<std::unique_ptr<char[]>>& string_pool() {
    static const std::vector<std::unique_ptr<char[]>> pool = make_string_pool();
    return pool;
}

// The k-th word of the input, little-endian, zero where the input runs out. Number and
// character words keep their upper 32 bits, which the engine must ignore.
std::uint64_t input_word(const std::uint8_t* words, std::size_t count, std::size_t k) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = k * 8 + i;
        if (at < count) {
            value |= static_cast<std::uint64_t>(words[at]) << (8 * i);
        }
    }
    return value;
}

}  // namespace

extern "C" void uart_put_char(std::int8_t character) { line += static_cast<char>(character); }

namespace console {
void halt() { throw halted{}; }
}  // namespace console

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t format_length = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
    const std::uint8_t* word_bytes = nul != nullptr ? nul + 1 : data + size;
    const std::size_t word_byte_count = static_cast<std::size_t>(data + size - word_bytes);

    char* format = static_cast<char*>(std::malloc(format_length + 1));
    std::memcpy(format, data, format_length);
    format[format_length] = '\0';

    const std::string conversions = print_model::word_conversions(format);
    std::vector<console::arg_word> words;
    for (std::size_t k = 0; k < conversions.size(); ++k) {
        const std::uint64_t value = input_word(word_bytes, word_byte_count, k);
        if (conversions[k] == 's') {
            const auto& pool = string_pool();
            words.push_back(reinterpret_cast<console::arg_word>(pool[value % pool.size()].get()));
        } else {
            words.push_back(static_cast<console::arg_word>(value));
        }
    }
    auto* arguments = static_cast<console::arg_word*>(std::malloc(words.size() * sizeof(console::arg_word)));
    if (!words.empty()) {
        std::memcpy(arguments, words.data(), words.size() * sizeof(console::arg_word));
    }

    const print_model::outcome expected = print_model::expected_print(format, words);
    line.clear();
    bool fatal = false;
    try {
        lp_Print(format, arguments);
    } catch (const halted&) {
        fatal = true;
    }
    if (fatal != expected.fatal || line != expected.line) {
        std::abort();
    }

    std::free(arguments);
    std::free(format);
    return 0;
}
