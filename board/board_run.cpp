// board-run: boots an image on the emulated board, streams the serial console to
// stdout and ends with one outcome line on stderr.
// Exit status: 0 kernel, 3 halted, 4 timeout, 5 CPU fault, 2 usage or load error.
#include "board/board.hpp"
#include "board/report_json.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

namespace exit_code {
constexpr int kernel = 0;
constexpr int usage = 2;
constexpr int halted = 3;
constexpr int timeout = 4;
constexpr int fault = 5;
}  // namespace exit_code

constexpr const char* usage_text =
    "usage: board-run IMAGE.elf [--load-address A] [--boot-args A0,A1,A2,A3] [--run-kernel]\n"
    "                 [--uart-stuck] [--max-instructions N] [--report FILE]\n"
    "numbers in hex (0x...) or decimal\n";

// Not derived from std::exception, so the only handler that takes it is the one main puts around
// parse. Thrown later, during the board's run, it would match neither of the handlers there and
// end the program.
struct UsageError {
    std::string message;
};

// The forms the usage names and no others: 0x and hex digits, or decimal digits. No sign,
// no white space, no 0X.
std::uint64_t parse_number(const std::string& text, std::uint64_t limit, const std::string& option) {
    const bool hex = text.starts_with("0x");
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto is_digit = [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    // all_of is true for an empty range, so the first test is what rejects an empty text and a
    // bare "0x".
    if (first == last || !std::all_of(first, last, is_digit)) {
        throw UsageError{option + ": not a number: '" + text + "'"};
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // from_chars reports a value beyond 64 bits through error and leaves value at 0, so comparing
    // with limit alone would let it pass as 0. The limit catches what fits 64 bits but not the
    // option: 0x100000000 from parse_word is 4294967296, one above 0xFFFFFFFF.
    if (error != std::errc{} || end != last || value > limit) {
        throw UsageError{option + ": not a number in range: '" + text + "'"};
    }
    return value;
}

std::uint32_t parse_word(const std::string& text, const std::string& option) {
    // The limit makes the narrowing cast lossless.
    return static_cast<std::uint32_t>(parse_number(text, 0xFFFFFFFFull, option));
}

struct Command {
    std::string image;
    board::Options options;
    std::optional<std::string> report;
};

// One pass from left to right: the image may stand anywhere among the options, and a repeated
// option overwrites its earlier value. Throws UsageError at the first argument it cannot accept.
Command parse(int argc, char** argv) {
    Command command;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Moves i on to the value, so a branch calls it at most once per option. The value is
        // taken as it stands, even when it begins with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError{argument + " needs a value"};
            }
            return argv[++i];
        };
        if (argument == "--load-address") {
            const std::uint32_t address = parse_word(value(), argument);
            // The CPU fetches whole words from the unmapped segments only.
            if (address % 4 != 0 || address < 0x80000000 || address >= 0xC0000000) {
                throw UsageError{argument + ": " + board::hex32(address) +
                                 " is not a multiple of 4 in KSEG0 or KSEG1 (0x80000000..0xbfffffff)"};
            }
            command.options.load_address = address;
        } else if (argument == "--boot-args") {
            const std::string list = value();
            std::size_t start = 0;
            for (unsigned n = 0; n < 4; ++n) {
                const std::size_t comma = list.find(',', start);
                // The first three numbers must be followed by a comma and the fourth must not.
                // "1,2,3" fails at n = 2, where no comma is found; "1,2,3,4,5" fails at n = 3,
                // where one is.
                if ((n < 3) != (comma != std::string::npos)) {
                    throw UsageError{argument + " takes four numbers separated by commas: '" + list + "'"};
                }
                // For the fourth number comma is npos, and substr cuts the huge count to the end
                // of the list. An empty field, as in "1,,3,4", is rejected by parse_number.
                command.options.boot_args[n] = parse_word(list.substr(start, comma - start), argument);
                start = comma + 1;
            }
        } else if (argument == "--run-kernel") {
            command.options.run_kernel = true;
        } else if (argument == "--uart-stuck") {
            command.options.uart_stuck = true;
        } else if (argument == "--max-instructions") {
            // Here the limit is the whole 64-bit range, so only from_chars can find a number too
            // large.
            command.options.max_instructions = parse_number(value(), ~0ull, argument);
        } else if (argument == "--report") {
            command.report = value();
        } else if (argument == "-h" || argument == "--help") {
            std::cout << usage_text;
            std::exit(0);
        } else if (argument.starts_with("-") && argument != "-") {
            // A lone "-" does not come here; it is taken as an image name.
            throw UsageError{"unknown option " + argument};
        } else if (command.image.empty()) {
            command.image = argument;
        } else {
            throw UsageError{"more than one image: " + command.image + " and " + argument};
        }
    }
    if (command.image.empty()) {
        throw UsageError{"no image given"};
    }
    return command;
}

// Retries only when a signal interrupted the write. On any other error the byte is dropped and the
// emulated run goes on.
void write_console_byte(std::uint8_t byte) {
    // Unbuffered on purpose: whoever watches the console sees each byte as it is sent.
    while (::write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    Command command;
    try {
        command = parse(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "board-run: " << error.message << "\n" << usage_text;
        return exit_code::usage;
    }
    // Board takes its options by value, so the callback has to be in place before the board is
    // constructed.
    command.options.on_console_byte = write_console_byte;

    try {
        board::Board board(command.image, command.options);
        const board::Report& report = board.run();
        // Written for every outcome, before the outcome line. An exception from here ends in the
        // handlers below with the usage status, whatever the run's outcome was.
        if (command.report) {
            board::write_report_file(*command.report, report);
        }
        const std::string after = " after " + std::to_string(report.instructions_to_kernel) + " instructions";
        switch (report.outcome) {
        case board::Outcome::kernel:
            std::cerr << "board: kernel at " << board::hex32(report.pc) << after;
            // Only with --run-kernel does the run go on past the kernel's first instruction, so
            // only then is the total worth printing beside the count up to it.
            if (command.options.run_kernel) {
                std::cerr << " (" << report.instructions << " in all)";
            }
            std::cerr << "\n";
            return exit_code::kernel;
        case board::Outcome::halted:
            std::cerr << "board: halted at " << board::hex32(report.pc) << after << "\n";
            return exit_code::halted;
        case board::Outcome::timeout:
            std::cerr << "board: timeout at " << board::hex32(report.pc) << after << " (bound "
                      << command.options.max_instructions << ")\n";
            return exit_code::timeout;
        default:
            std::cerr << "board: fault: " << report.fault << after << "\n";
            return exit_code::fault;
        }
    } catch (const board::LoadError& error) {
        // LoadError is itself a std::exception, so its handler has to come first. Its message
        // already names the image; the general handler adds the name.
        std::cerr << "board-run: " << error.what() << "\n";
        return exit_code::usage;
    } catch (const std::exception& error) {
        std::cerr << "board-run: " << command.image << ": " << error.what() << "\n";
        return exit_code::usage;
    }
}
