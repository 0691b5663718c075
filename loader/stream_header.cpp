// The header step and the byte reader it reads the embedded stream's header through.
#include "loader/stream_header.hpp"

#include <cstdint>

#include "loader/bss.hpp"

// Kept a routine of its own, so that every header byte goes through the one reader.
extern "C" __attribute__((noinline)) std::uint32_t stream_read_byte() {
    stream_remaining = stream_remaining - 1;
    const std::uint32_t byte = *stream_cursor;
    stream_cursor = stream_cursor + 1;
    return byte;
}

namespace {

// Four bytes, least significant first.
std::uint32_t read_word() {
    std::uint32_t value = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        value |= stream_read_byte() << shift;
    }
    return value;
}

}  // namespace

header_result stream_read_header(const std::uint8_t* stream_start, std::uint32_t stream_length) {
    stream_cursor = stream_start;
    stream_remaining = stream_length;
    // NOTE: stream_read_byte has no bound; a short stream is refused before any read.
    if (stream_length < stream::header_size) {
        return header_result::refused;
    }

    // The properties byte and the dictionary size, which the decoder has no use for: its
    // dictionary is its own output.
    std::uint8_t header[stream::properties_bytes + stream::dictionary_bytes];
    for (std::uint8_t& byte : header) {
        byte = static_cast<std::uint8_t>(stream_read_byte());
    }
    kernel_size = read_word();
    const std::uint32_t size_high = read_word();

    std::uint32_t rest = header[0];
    if (rest >= stream::properties_limit) {
        return header_result::refused;
    }
    // A size the kernel area cannot hold would let the decoder write over the loader and
    // the cache maintenance run round the address space.
    if (size_high != 0 || kernel_size == 0 || kernel_size > stream::size_max) {
        return header_result::refused;
    }

    // Split by repeated subtraction: no division on the way to the kernel.
    std::uint32_t pb = 0;
    while (rest >= stream::lc_values * stream::lp_values) {
        rest -= stream::lc_values * stream::lp_values;
        ++pb;
    }
    std::uint32_t lp = 0;
    while (rest >= stream::lc_values) {
        rest -= stream::lc_values;
        ++lp;
    }
    stream_pb = pb;
    stream_lp = lp;
    stream_lc = rest;
    return header_result::accepted;
}
