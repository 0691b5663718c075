// Decoding speed of the loader's LZMA decoder (its host build) against liblzma's
// LZMA-alone decoder on a kernel-sized corpus of MIPS binaries, compressed as the image's
// stream is: lc 1, lp 2, pb 2, 2 MiB dictionary, preset 9 extreme. The two decoders run
// alternately in one process; the medians of several runs are printed.
#include <linux/perf_event.h>
#include <lzma.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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
#include <vector>

#include "host_loader.hpp"
#include "loader/lzma_model.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t corpus_size = 7634659;  // the size of a typical board kernel
constexpr int default_runs = 9;
constexpr std::uint32_t lc = 1;
constexpr std::uint32_t lp = 2;
constexpr std::uint32_t pb = 2;
constexpr std::uint32_t header_size = 13;

// Regular files of the MIPS cross libraries in name order, concatenated and cut.
bytes make_corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/mipsel-linux-gnu/lib")) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    bytes corpus;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        corpus.insert(corpus.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (corpus.size() >= corpus_size) {
            break;
        }
    }
    corpus.resize(std::min(corpus.size(), corpus_size));
    return corpus;
}

bytes compress(const bytes& corpus) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.dict_size = 2u << 20;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK) {
        std::fprintf(stderr, "liblzma refused the encoder settings\n");
        std::exit(1);
    }
    bytes out(corpus.size() + corpus.size() / 2 + 4096);
    stream.next_in = corpus.data();
    stream.avail_in = corpus.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END) {
        std::fprintf(stderr, "liblzma failed to encode\n");
        std::exit(1);
    }
    return out;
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

// User-space instructions retired, where the machine lets a process count them.
class instruction_counter {
public:
    instruction_counter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~instruction_counter() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    void start() {
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    std::optional<std::uint64_t> stop() {
        if (fd_ < 0) {
            return std::nullopt;
        }
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        std::uint64_t count = 0;
        if (read(fd_, &count, sizeof count) != sizeof count) {
            return std::nullopt;
        }
        return count;
    }

private:
    int fd_;
};

struct measurement {
    std::vector<double> seconds;
    std::vector<std::uint64_t> instructions;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Decode>
bool measure(measurement& m, instruction_counter& counter, Decode decode) {
    counter.start();
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = decode();
    const auto end = std::chrono::steady_clock::now();
    if (const auto count = counter.stop()) {
        m.instructions.push_back(*count);
    }
    m.seconds.push_back(std::chrono::duration<double>(end - begin).count());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // --cache FILE keeps the compressed corpus between runs; it is checked on every run,
    // since both decoders must give the corpus back.
    // --runs N changes the number of runs of each decoder.
    std::optional<std::filesystem::path> cache;
    int runs = default_runs;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cache") == 0) {
            cache = argv[i + 1];
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }

    const bytes corpus = make_corpus();
    bytes stream;
    if (cache && std::filesystem::exists(*cache)) {
        std::ifstream in(*cache, std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bytes check(corpus.size());
    if (stream.empty() || !decode_with_liblzma(stream, check) || check != corpus) {
        std::printf("compressing the corpus (preset 9 extreme)...\n");
        stream = compress(corpus);
        if (cache) {
            std::ofstream(*cache, std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()),
                       static_cast<std::streamsize>(stream.size()));
        }
    }
    std::printf("corpus: %zu bytes of MIPS binaries, stream %zu bytes (lc %u, lp %u, pb %u)\n", corpus.size(),
                stream.size(), lc, lp, pb);

    // Every buffer touched once before timing, so that no run pays for page faults.
    bytes loader_output(corpus.size(), 0);
    bytes liblzma_output(corpus.size(), 0);
    std::vector<std::uint32_t> table(lzma::cell_count(lc, lp), 0);
    instruction_counter counter;
    measurement loader;
    measurement reference;
    for (int run = 0; run < runs; ++run) {
        const bool loader_ok =
            measure(loader, counter, [&] { return decode_with_loader(stream, loader_output, table); });
        const bool reference_ok =
            measure(reference, counter, [&] { return decode_with_liblzma(stream, liblzma_output); });
        if (!loader_ok || loader_output != corpus || !reference_ok || liblzma_output != corpus) {
            std::fprintf(stderr, "run %d: a decoder did not give the corpus back\n", run);
            return 1;
        }
    }

    const double megabytes = static_cast<double>(corpus.size()) / 1e6;
    const double loader_rate = megabytes / median(loader.seconds);
    const double reference_rate = megabytes / median(reference.seconds);
    std::printf("lzma_decode (host):  %7.1f MB/s\n", loader_rate);
    std::printf("liblzma alone:       %7.1f MB/s\n", reference_rate);
    std::printf("throughput ratio:    %7.3f (lzma_decode / liblzma, median of %d runs)\n",
                loader_rate / reference_rate, runs);
    if (loader.instructions.size() == static_cast<std::size_t>(runs) &&
        reference.instructions.size() == static_cast<std::size_t>(runs)) {
        const auto per_byte = [&](const std::vector<std::uint64_t>& counts) {
            return static_cast<double>(*std::min_element(counts.begin(), counts.end())) /
                   static_cast<double>(corpus.size());
        };
        const double ours = per_byte(loader.instructions);
        const double theirs = per_byte(reference.instructions);
        std::printf("instructions/byte:   %7.2f lzma_decode, %.2f liblzma, ratio %.3f\n", ours, theirs,
                    ours / theirs);
    } else {
        std::printf("instructions/byte:   unavailable (no hardware counter for this process)\n");
    }

    // Emulated board: instructions per output byte of the target build decoding this same
    // stream inside a whole boot. To be added here once the board runs the whole boot.
    std::printf("board instr/byte:    not measured yet\n");
    return 0;
}
