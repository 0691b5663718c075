// liblzma's raw decoder (LZMA1EXT) set up with the loader's view of a stream.
#include "liblzma_oracle.hpp"

#include <lzma.h>

namespace liblzma_oracle {

bool decode(const std::uint8_t* input, std::uint32_t input_count, std::uint32_t lc, std::uint32_t lp,
            std::uint32_t pb, std::uint32_t size, std::vector<std::uint8_t>& output) {
    if (lc + lp > LZMA_LCLP_MAX) {
        return false;
    }
    lzma_options_lzma options{};
    // The loader's dictionary is its whole output, so any distance back to its start is fair.
    options.dict_size = size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : size;
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = size;
    options.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        return false;
    }
    output.assign(size, 0);
    stream.next_in = input;
    stream.avail_in = input_count;
    stream.next_out = output.data();
    stream.avail_out = output.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const bool clean = result == LZMA_STREAM_END && stream.total_out == size;
    lzma_end(&stream);
    return clean;
}

}  // namespace liblzma_oracle
