// Test data, liblzma encoding and the header of an LZMA-alone stream.
#include "lzma_fixtures.hpp"

#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/support.hpp"

namespace fixtures {

namespace {

// One xorshift step, with the state itself as the output. A zero state would stay zero for good,
// so the seed must not be zero.
std::uint64_t next_random(std::uint64_t& seed) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

// MIPS binaries of the cross toolchain, regular files in name order, concatenated.
const bytes& mips_binaries() {
    // The files are read once, on the first call, and later calls share the result. If the lambda
    // throws, the static stays uninitialised and the next call tries again.
    static const bytes all = [] {
        const std::filesystem::path dir = "/usr/mipsel-linux-gnu/lib";
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // is_regular_file follows links, so links need their own test; otherwise a library
            // would go in once more under each link name.
            if (entry.is_regular_file() && !entry.is_symlink()) {
                files.push_back(entry.path());
            }
        }
        // The directory iterator gives no fixed order; without the sort the same size could give
        // different bytes.
        std::sort(files.begin(), files.end());
        bytes result;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            result.insert(result.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // Tested after a whole file is appended, so the result may pass 8 MiB but never ends
            // inside a file.
            if (result.size() >= (8u << 20)) {
                break;
            }
        }
        // An empty source would make the mips loop of make_data take 0 bytes each round and never
        // end.
        if (result.empty()) {
            throw std::runtime_error("no MIPS binaries in /usr/mipsel-linux-gnu/lib");
        }
        return result;
    }();
    return all;
}

}  // namespace

std::string kind_name(data_kind kind) {
    switch (kind) {
        case data_kind::zeros: return "zeros";
        case data_kind::random: return "random";
        case data_kind::text: return "text";
        case data_kind::mips: return "mips";
    }
    // Only a value outside the four enumerators gets here.
    return "unknown";
}

bytes make_data(data_kind kind, std::size_t size) {
    bytes data;
    data.reserve(size);
    // The size is part of the seed, so random or text data of one size is not a prefix of the data
    // of a larger size. The mips data use no seed and do share prefixes.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull ^ size;
    switch (kind) {
        case data_kind::zeros: data.assign(size, 0); break;
        case data_kind::random:
            while (data.size() < size) {
                data.push_back(static_cast<std::uint8_t>(next_random(seed) >> 24));
            }
            break;
        case data_kind::text: {
            static const char* const words[] = {"the",    "kernel", "loader",    "decodes", "stream", "into",
                                                "memory", "and",    "jumps",     "to",      "its",    "entry",
                                                "with",   "boot",   "arguments", "cache",   "line",   "MIPS"};
            while (data.size() < size) {
                const std::string word = words[next_random(seed) % std::size(words)];
                data.insert(data.end(), word.begin(), word.end());
                data.push_back(next_random(seed) % 11 == 0 ? '\n' : ' ');
            }
            // The last word and its separator may overshoot by up to 9 bytes; the cut can fall
            // inside a word.
            data.resize(size);
            break;
        }
        case data_kind::mips: {
            const bytes& source = mips_binaries();
            while (data.size() < size) {
                // Sizes above the source repeat it from its start: a source of 5 bytes and a size
                // of 12 give pieces of 5, 5 and 2.
                const std::size_t take = std::min(size - data.size(), source.size());
                data.insert(data.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(take));
            }
            break;
        }
    }
    return data;
}

std::vector<std::uint32_t> poisoned_table(std::uint32_t cells) {
    std::vector<std::uint32_t> table(cells + guard_cells, table_guard);
    for (std::uint32_t i = 0; i < cells; ++i) {
        // The multiplier is odd, so no two cells get the same value; cell 0 holds 0.
        table[i] = i * 2654435761u;
    }
    return table;
}

bytes liblzma_encode(const bytes& data, const lzma_settings& settings) {
    lzma_options_lzma options;
    // Returns true on failure. It fills the whole structure, so the settings below have to come
    // after it.
    if (lzma_lzma_preset(&options, settings.preset)) {
        throw std::runtime_error("liblzma refused the preset");
    }
    options.lc = settings.props.lc;
    options.lp = settings.props.lp;
    options.pb = settings.props.pb;
    options.dict_size = settings.dictionary_size;
    // With the flag the encoder writes the end marker; without it a decoder has to know the size.
    options.ext_flags = settings.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(options, data.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        throw std::runtime_error("liblzma refused the encoder settings");
    }
    bytes coded;
    if (!test_support::lzma_run_to_end(stream, data, coded, data.size() + data.size() / 2 + 4096)) {
        throw std::runtime_error("liblzma failed to encode");
    }
    return coded;
}

std::uint8_t properties_byte(test_encoder::properties props) {
    // For lc 1, lp 2, pb 2: (2 * 5 + 2) * 9 + 1 = 109. It can be undone only while lc is below 9
    // and lp below 5.
    return static_cast<std::uint8_t>((props.pb * 5 + props.lp) * 9 + props.lc);
}

bytes alone_stream(std::uint8_t properties, std::uint32_t dictionary_size, std::uint64_t size,
                   const bytes& coded) {
    bytes stream{properties};
    // Lowest byte first: 0x00010000 becomes 00 00 01 00.
    for (int i = 0; i < 4; ++i) {
        stream.push_back(static_cast<std::uint8_t>(dictionary_size >> (8 * i)));
    }
    for (int i = 0; i < 8; ++i) {
        stream.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    stream.insert(stream.end(), coded.begin(), coded.end());
    return stream;
}

}  // namespace fixtures
