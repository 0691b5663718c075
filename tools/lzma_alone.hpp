// LZMA-alone streams as the loader embeds them: a 13-byte header (properties byte,
// dictionary size, 64-bit uncompressed size) followed by the range-coded data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzma_alone {

constexpr std::size_t header_size = 13;
constexpr std::uint32_t properties_limit = 225;  // 9 * 5 * 5 values of (pb * 5 + lp) * 9 + lc

struct coder_settings {
    std::uint32_t lc = 1;
    std::uint32_t lp = 2;
    std::uint32_t pb = 2;
    std::uint32_t dictionary_size = 2u << 20;
};

struct header {
    std::uint8_t properties = 0;
    std::uint32_t dictionary_size = 0;
    std::uint64_t uncompressed_size = 0;
};

// Compresses `data` into an LZMA-alone stream whose header records the known size;
// the coded data carry no end marker. Returns false with `error` set on failure.
bool compress(const std::vector<std::uint8_t>& data, const coder_settings& settings,
              std::vector<std::uint8_t>& stream, std::string& error);

// Reads the header fields of a stream of at least header_size bytes.
header read_header(const std::vector<std::uint8_t>& stream);

// Why the loader would refuse this header, or an empty string when it accepts it.
std::string refusal_reason(const header& h, std::uint32_t size_limit);

}  // namespace lzma_alone
