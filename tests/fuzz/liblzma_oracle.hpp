// liblzma's raw LZMA1 decoder as an oracle for the loader's decoder on arbitrary data.
#pragma once

#include <cstdint>
#include <vector>

namespace liblzma_oracle {

// Decodes range-coded data with a known output size, an end marker allowed right after
// it. True when liblzma ends the stream cleanly with exactly `size` bytes in `output`;
// false for anything it refuses (liblzma is stricter than the loader: it wants a zero
// first byte, lc + lp <= 4 and distances within its dictionary).
bool decode(const std::uint8_t* input, std::uint32_t input_count, std::uint32_t lc, std::uint32_t lp,
            std::uint32_t pb, std::uint32_t size, std::vector<std::uint8_t>& output);

}  // namespace liblzma_oracle
