// Decoding speed of the loader's LZMA decoder against liblzma's LZMA-alone decoder, on
// three kernel-sized corpora compressed as the image's stream is (lc 1, lp 2, pb 2, 2 MiB
// dictionary, preset 9 extreme):
//   mips   MIPS binaries from the cross libraries (about 21 % after compression),
//   mixed  the same with a third of incompressible chunks, like a kernel with its
//          initial RAM file system (about 45 %),
//   x86    x86-64 binaries from /usr/lib.
// Three figures per corpus and decoder:
//   host throughput   both host decoders alternating in one process, median of the runs;
//                     the ratio is the median of the back-to-back pairs' ratios;
//   host instructions each decoder once under callgrind, collecting only inside the
//                     decoding call (lzma_decode, lzma_code), per output byte;
//   board             the target build's lzma_decode at its link address on the emulated
//                     board, instructions of the call per output byte.
// The board's figure is the one the decoder is tuned for: it is a kernel's boot time. The
// host runs the same decoding core; its figures are information.
//
//   lzma_bench --cache DIR [--runs N] [--no-callgrind] [--no-board] [--corpus NAME]
//   lzma_bench --cache DIR --once loader|liblzma --corpus NAME   (what callgrind runs)
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.hpp"
#include "host_loader.hpp"
#include "loader/lzma_model.hpp"
#include "tests/support/support.hpp"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

constexpr std::size_t corpus_size = 7634659;  // the size of a typical board kernel
constexpr int default_runs = 9;
constexpr std::uint32_t lc = 1;
constexpr std::uint32_t lp = 2;
constexpr std::uint32_t pb = 2;
constexpr std::uint32_t dict_size = 2u << 20;
constexpr std::uint32_t header_size = 13;

// Regular files under `root` (recursively when asked) that hold machine code, ELF files
// and archives of them, in path order, concatenated and cut at corpus_size.
bytes elf_files(const fs::path& root, bool recursive) {
    std::vector<fs::path> files;
    const auto take = [&](const fs::directory_entry& entry) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.push_back(entry.path());
        }
    };
    std::error_code error;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            take(*it);
        }
    } else {
        for (const auto& entry : fs::directory_iterator(root)) {
            take(entry);
        }
    }
    std::sort(files.begin(), files.end());
    bytes corpus;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        char magic[4] = {};
        if (!in.read(magic, 4) ||
            (std::memcmp(magic, "\x7f" "ELF", 4) != 0 && std::memcmp(magic, "!<ar", 4) != 0)) {
            continue;
        }
        in.seekg(0);
        corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (corpus.size() >= corpus_size) {
            break;
        }
    }
    corpus.resize(std::min(corpus.size(), corpus_size));
    return corpus;
}

// MIPS binaries in chunks of 64 KiB, each followed by 28 KiB of a fixed xorshift
// generator's bytes, which LZMA cannot compress, as it cannot compress the compressed
// files of an initial RAM file system: the stream comes out at about 45 %.
bytes mixed_corpus(const bytes& mips) {
    constexpr std::size_t code_chunk = 64 << 10;
    constexpr std::size_t noise_chunk = 28 << 10;
    std::uint32_t x = 0x2545F491;
    bytes corpus;
    std::size_t from = 0;
    while (corpus.size() < corpus_size) {
        const std::size_t n = std::min(code_chunk, mips.size() - from);
        corpus.insert(corpus.end(), mips.begin() + static_cast<std::ptrdiff_t>(from),
                      mips.begin() + static_cast<std::ptrdiff_t>(from + n));
        from = (from + n) % mips.size();
        for (std::size_t i = 0; i < noise_chunk; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            corpus.push_back(static_cast<std::uint8_t>(x >> 24));
        }
    }
    corpus.resize(corpus_size);
    return corpus;
}

struct corpus {
    std::string name;
    bytes data;
    bytes stream;  // LZMA-alone: 13-byte header, then the range-coded data
};

std::vector<corpus> make_corpora() {
    std::vector<corpus> corpora(3);
    corpora[0].name = "mips";
    corpora[0].data = elf_files("/usr/mipsel-linux-gnu/lib", false);
    corpora[1].name = "mixed";
    corpora[1].data = mixed_corpus(corpora[0].data);
    corpora[2].name = "x86";
    corpora[2].data = elf_files("/usr/lib/x86_64-linux-gnu", true);
    return corpora;
}

bytes compress(const bytes& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.dict_size = dict_size;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK) {
        std::fprintf(stderr, "liblzma refused the encoder settings\n");
        std::exit(1);
    }
    bytes out;
    if (!test_support::lzma_run_to_end(stream, data, out, data.size() + data.size() / 2 + 4096)) {
        std::fprintf(stderr, "liblzma failed to encode\n");
        std::exit(1);
    }
    return out;
}

// The cache key: FNV-1a over the corpus and the settings.
std::string content_key(const bytes& data) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    const auto mix = [&](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001B3ull;
    };
    for (const std::uint8_t b : data) {
        mix(b);
    }
    for (const std::uint32_t v : {lc, lp, pb, dict_size, 9u}) {
        mix(static_cast<std::uint8_t>(v));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

fs::path stream_path(const fs::path& cache, const corpus& c) {
    return cache / (c.name + "-" + content_key(c.data) + ".lzma");
}

// Streams from the cache, compressing (in parallel) the corpora that are not there yet.
void load_streams(std::vector<corpus>& corpora, const fs::path& cache) {
    fs::create_directories(cache);
    std::vector<std::thread> workers;
    for (corpus& c : corpora) {
        const fs::path path = stream_path(cache, c);
        if (fs::exists(path)) {
            c.stream = read_file(path);
            continue;
        }
        std::printf("compressing corpus %s (preset 9 extreme)...\n", c.name.c_str());
        std::fflush(stdout);
        workers.emplace_back([&c, path] {
            c.stream = compress(c.data);
            write_file(path, c.stream);
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
}

bool decode_with_liblzma(const bytes& stream, bytes& output) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) {
        return false;
    }
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = output.data();
    strm.avail_out = output.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    const bool complete = ret == LZMA_STREAM_END && strm.avail_out == 0;
    lzma_end(&strm);
    return complete;
}

bool decode_with_loader(const bytes& stream, bytes& output, std::vector<std::uint32_t>& table) {
    host_loader::output_base = output.data();
    host_loader::table_base = table.data();
    return lzma_decode(stream.data() + header_size, static_cast<std::uint32_t>(stream.size() - header_size),
                       lc, lp, pb, static_cast<std::uint32_t>(output.size())) == decode_result::success;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Decode>
double seconds_of(Decode decode, bool& ok) {
    const auto begin = std::chrono::steady_clock::now();
    ok = decode();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - begin).count();
}

struct figures {
    double loader_rate = 0, liblzma_rate = 0;                  // MB/s of output
    double rate_ratio = 0;  // median of the runs' ratios: each pair ran back to back
    std::optional<double> loader_ipb, liblzma_ipb, board_ipb;  // instructions per output byte
};

// Both host decoders alternating, `runs` times each; false when one gave a wrong output.
bool measure_throughput(const corpus& c, int runs, figures& f) {
    bytes loader_output(c.data.size(), 0);  // touched once, so no run pays for page faults
    bytes liblzma_output(c.data.size(), 0);
    std::vector<std::uint32_t> table(lzma::cell_count(lc, lp), 0);
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        bool loader_ok = false;
        bool liblzma_ok = false;
        ours.push_back(seconds_of([&] { return decode_with_loader(c.stream, loader_output, table); }, loader_ok));
        theirs.push_back(seconds_of([&] { return decode_with_liblzma(c.stream, liblzma_output); }, liblzma_ok));
        if (!loader_ok || loader_output != c.data || !liblzma_ok || liblzma_output != c.data) {
            std::fprintf(stderr, "%s, run %d: a decoder did not give the corpus back\n", c.name.c_str(), run);
            return false;
        }
    }
    const double megabytes = static_cast<double>(c.data.size()) / 1e6;
    f.loader_rate = megabytes / median(ours);
    f.liblzma_rate = megabytes / median(theirs);
    // The machine's speed drifts between runs far more than within one pair of them, so
    // the ratio of each pair is steadier than the ratio of the two medians.
    std::vector<double> ratios;
    for (std::size_t run = 0; run < ours.size(); ++run) {
        ratios.push_back(theirs[run] / ours[run]);
    }
    f.rate_ratio = median(ratios);
    return true;
}

// Runs this program under callgrind for one decode and reads the collected total.
std::optional<double> callgrind_per_byte(const fs::path& cache, const corpus& c, const char* decoder) {
    const fs::path out = cache / ("callgrind-" + c.name + "-" + decoder + ".out");
    const char* function = std::strcmp(decoder, "loader") == 0 ? "lzma_decode" : "lzma_code";
    const test_support::run_result run = test_support::run(
        {VALGRIND_PATH, "--tool=callgrind", "--toggle-collect=" + std::string(function),
         "--callgrind-out-file=" + out.string(), fs::read_symlink("/proc/self/exe").string(), "--cache",
         cache.string(), "--once", decoder, "--corpus", c.name});
    if (run.exit_code != 0) {
        return std::nullopt;
    }
    std::ifstream in(out);
    std::string line;
    std::optional<double> total;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
            total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
        }
    }
    if (!total) {
        return std::nullopt;
    }
    return *total / static_cast<double>(c.data.size());
}

// The corpus's stream in an image made by mkloader, and the target's lzma_decode called
// on it as loader_run calls it (see tests/board/lzma_board_test.cpp): o32 passes pb and
// the output size in the caller's argument area, which sits 0x100 below the table.
std::optional<double> board_per_byte(const fs::path& cache, const corpus& c) {
    // liblzma's encoder leaves the size unknown and ends with an end marker; the image's
    // header carries the size, as mkloader wants it. The decoder stops at the size.
    bytes sized = c.stream;
    for (int i = 0; i < 8; ++i) {
        sized[5 + i] = static_cast<std::uint8_t>(i < 4 ? c.data.size() >> (8 * i) : 0);
    }
    const fs::path stream_file = cache / ("board-" + c.name + ".lzma");
    write_file(stream_file, sized);
    const fs::path elf = cache / ("board-" + c.name + ".elf");
    const test_support::run_result made =
        test_support::run({MKLOADER_PATH, "--stream", stream_file.string(), "-o", elf.string()});
    if (made.exit_code != 0) {
        std::fprintf(stderr, "mkloader failed for %s: %s\n", c.name.c_str(), made.err.c_str());
        return std::nullopt;
    }
    try {
        board::Board b(elf.string());
        const std::uint32_t input = b.symbol_or_throw("stream_start") + header_size;
        const std::uint32_t stack_top = b.symbol_or_throw("stack_top") - 0x100;
        b.write_word(stack_top, pb);
        b.write_word(stack_top + 4, static_cast<std::uint32_t>(c.data.size()));
        board::CallOptions options;
        options.stack_top = stack_top;
        options.max_instructions = 20'000'000'000ull;
        const board::CallResult result =
            b.call("lzma_decode", {input, static_cast<std::uint32_t>(c.stream.size() - header_size), lc, lp},
                   options);
        if (result.outcome != board::Outcome::none || result.v0 != 0) {
            std::fprintf(stderr, "board: lzma_decode on %s did not succeed (%s)\n", c.name.c_str(),
                         result.fault.c_str());
            return std::nullopt;
        }
        const std::string output = b.read(0x80001000, c.data.size());
        if (output.compare(0, output.size(), reinterpret_cast<const char*>(c.data.data()), c.data.size()) != 0) {
            std::fprintf(stderr, "board: lzma_decode on %s gave a wrong output\n", c.name.c_str());
            return std::nullopt;
        }
        return static_cast<double>(result.instructions) / static_cast<double>(c.data.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "board: %s\n", e.what());
        return std::nullopt;
    }
}

std::string figure(std::optional<double> v, const char* format) {
    if (!v) {
        return "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path cache = "bench-cache";
    int runs = default_runs;
    std::string once;
    std::string only;
    bool callgrind = true;
    bool on_board = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--cache" && has_value) {
            cache = argv[++i];
        } else if (arg == "--runs" && has_value) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--once" && has_value) {
            once = argv[++i];
        } else if (arg == "--corpus" && has_value) {
            only = argv[++i];
        } else if (arg == "--no-callgrind") {
            callgrind = false;
        } else if (arg == "--no-board") {
            on_board = false;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    std::vector<corpus> corpora = make_corpora();
    if (!only.empty()) {
        std::erase_if(corpora, [&](const corpus& c) { return c.name != only; });
    }
    load_streams(corpora, cache);

    if (!once.empty()) {
        // One decode for callgrind; the output is checked after collection stopped.
        const corpus& c = corpora.at(0);
        bytes output(c.data.size(), 0);
        std::vector<std::uint32_t> table(lzma::cell_count(lc, lp), 0);
        const bool ok = once == "loader" ? decode_with_loader(c.stream, output, table)
                                         : decode_with_liblzma(c.stream, output);
        return ok && output == c.data ? 0 : 1;
    }

    std::vector<figures> results(corpora.size());
    for (std::size_t i = 0; i < corpora.size(); ++i) {
        const corpus& c = corpora[i];
        figures& f = results[i];
        if (!measure_throughput(c, runs, f)) {
            return 1;
        }
        if (callgrind) {
            f.loader_ipb = callgrind_per_byte(cache, c, "loader");
            f.liblzma_ipb = callgrind_per_byte(cache, c, "liblzma");
        }
        if (on_board) {
            f.board_ipb = board_per_byte(cache, c);
        }
    }

    std::printf("lc %u, lp %u, pb %u, dictionary 2 MiB, preset 9e; host: median of %d runs; "
                "instr/B: callgrind, decoding call only; board: lzma_decode call on the emulated board\n",
                lc, lp, pb, runs);
    std::printf("%-6s %9s %7s | %9s %9s %6s | %9s %9s %6s | %11s\n", "corpus", "output", "stream", "ours MB/s",
                "xz MB/s", "ratio", "ours i/B", "xz i/B", "ratio", "board i/B");
    for (std::size_t i = 0; i < corpora.size(); ++i) {
        const corpus& c = corpora[i];
        const figures& f = results[i];
        std::optional<double> ratio;
        if (f.loader_ipb && f.liblzma_ipb) {
            ratio = *f.loader_ipb / *f.liblzma_ipb;
        }
        char stream_share[16];
        std::snprintf(stream_share, sizeof stream_share, "%.1f%%",
                      100.0 * static_cast<double>(c.stream.size()) / static_cast<double>(c.data.size()));
        std::printf("%-6s %9zu %7s | %9.1f %9.1f %6.3f | %9s %9s %6s | %11s\n", c.name.c_str(), c.data.size(),
                    stream_share, f.loader_rate, f.liblzma_rate, f.rate_ratio,
                    figure(f.loader_ipb, "%.2f").c_str(), figure(f.liblzma_ipb, "%.2f").c_str(),
                    figure(ratio, "%.3f").c_str(), figure(f.board_ipb, "%.2f").c_str());
    }
    return 0;
}
