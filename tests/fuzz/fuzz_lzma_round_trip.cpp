// Fuzzer: arbitrary bytes compressed by liblzma's raw LZMA1 encoder, behind a header
// written here, must decode back to the same bytes with success. With the end marker the
// header may claim more than was compressed: decoding then stops at the marker and
// writes nothing past the data. Cut by its last byte, a stream whose every byte the
// decoder reads must give a data error.
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_loader.hpp"
#include "startup/layout.hpp"

namespace {

// Control bytes in front of the data:
//   0: lc = b % 5, lp = (b / 5) % 5 capped to 4 - lc, pb = (b / 25) % 5
//   1: bit 0 end marker, bits 1..2 preset 0..3, bit 3 normal mode, bits 4..7 extra
//      bytes the header claims beyond the data when the end marker is written
constexpr std::size_t control_bytes = 2;
constexpr std::size_t data_cap = 64u << 10;
constexpr std::uint8_t sentinel = 0xA5;

struct settings {
    std::uint32_t lc, lp, pb;
    bool end_marker;
    std::uint32_t preset;
    bool normal_mode;
    std::uint32_t extra;
};

settings read_settings(const std::uint8_t* control) {
    settings s{};
    s.lc = control[0] % 5;
    s.lp = (control[0] / 5) % 5;
    if (s.lc + s.lp > 4) {
        s.lp = 4 - s.lc;
    }
    s.pb = (control[0] / 25) % 5;
    s.end_marker = (control[1] & 1) != 0;
    s.preset = (control[1] >> 1) & 3;
    s.normal_mode = (control[1] & 8) != 0;
    s.extra = s.end_marker ? control[1] >> 4 : 0;
    return s;
}

// Raw LZMA1 coded data of `data`, with or without the end marker.
std::vector<std::uint8_t> compress(const settings& s, const std::uint8_t* data, std::size_t size) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, s.preset)) {
        std::abort();
    }
    options.dict_size = 1u << 16;
    options.lc = s.lc;
    options.lp = s.lp;
    options.pb = s.pb;
    options.mode = s.normal_mode ? LZMA_MODE_NORMAL : LZMA_MODE_FAST;
    options.ext_flags = s.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        std::abort();
    }
    std::vector<std::uint8_t> coded(size + size / 2 + 1024);
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = coded.data();
    stream.avail_out = coded.size();
    if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) {
        std::abort();
    }
    coded.resize(coded.size() - stream.avail_out);
    lzma_end(&stream);
    return coded;
}

void put_word(std::uint8_t* to, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
    if (input_size <= control_bytes || input_size - control_bytes > data_cap) {
        return 0;
    }
    const settings s = read_settings(input);
    const std::uint8_t* data = input + control_bytes;
    const std::size_t size = input_size - control_bytes;
    const std::vector<std::uint8_t> coded = compress(s, data, size);

    // The stream as the image carries it: properties, dictionary size, 64-bit size.
    const std::uint32_t claimed = static_cast<std::uint32_t>(size) + s.extra;
    const std::size_t stream_length = stream::header_size + coded.size();
    auto* stream = static_cast<std::uint8_t*>(std::malloc(stream_length));
    stream[0] = static_cast<std::uint8_t>((s.pb * 5 + s.lp) * 9 + s.lc);
    put_word(stream + 1, 1u << 16);
    put_word(stream + 5, claimed);
    put_word(stream + 9, 0);
    std::memcpy(stream + stream::header_size, coded.data(), coded.size());

    if (stream_read_header(stream, static_cast<std::uint32_t>(stream_length)) != header_result::accepted ||
        stream_lc != s.lc || stream_lp != s.lp || stream_pb != s.pb || kernel_size != claimed) {
        std::abort();
    }

    auto* output = static_cast<std::uint8_t*>(std::malloc(claimed));
    std::memset(output, sentinel, claimed);
    auto* table =
        static_cast<std::uint32_t*>(std::malloc(layout::probability_cells(s.lc, s.lp) * sizeof(std::uint32_t)));
    host_loader::output_base = output;
    host_loader::table_base = table;

    // Straight from the header step's cursor: the coded data end exactly at the block's end.
    const decode_result result = lzma_decode(stream_cursor, stream_remaining, stream_lc, stream_lp, stream_pb,
                                             kernel_size);
    if (result != decode_result::success || std::memcmp(output, data, size) != 0) {
        std::abort();
    }
    for (std::uint32_t i = static_cast<std::uint32_t>(size); i < claimed; ++i) {
        if (output[i] != sentinel) {
            std::abort();
        }
    }

    // Without its last byte the same stream must be a data error whenever the decoder has
    // to read all that the encoder wrote (an end marker behind the claimed size is never
    // read): it needs every byte of the flush, and the final test catches a normalisation
    // still pending after the last symbol.
    if (!s.end_marker || s.extra != 0) {
        const std::uint32_t short_count = static_cast<std::uint32_t>(coded.size() - 1);
        auto* truncated = static_cast<std::uint8_t*>(std::malloc(short_count));
        std::memcpy(truncated, coded.data(), short_count);
        if (lzma_decode(truncated, short_count, s.lc, s.lp, s.pb, claimed) != decode_result::data_error) {
            std::abort();
        }
        std::free(truncated);
    }

    std::free(table);
    std::free(output);
    std::free(stream);
    return 0;
}
