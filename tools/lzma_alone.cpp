// LZMA-alone stream building on liblzma's raw LZMA1 encoder, with the header written here
// so that it holds the known uncompressed size (liblzma's own alone encoder records none).
#include "tools/lzma_alone.hpp"

#include <lzma.h>

namespace lzma_alone {

namespace {

// Emits the lowest byte first: 0x200000 in 4 bytes becomes 00 00 20 00. The 64-bit parameter keeps
// the shift valid for 8 bytes, where it reaches 56.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

bool compress(const std::vector<std::uint8_t>& data, const coder_settings& settings,
              std::vector<std::uint8_t>& stream, std::string& error) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) {
        error = "liblzma has no preset 9e";
        return false;
    }
    // These must follow the preset call, which fills the whole options structure and would
    // overwrite them.
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    options.dict_size = settings.dictionary_size;
    options.ext_flags = 0;  // size known: no end marker
    options.ext_size_low = static_cast<std::uint32_t>(data.size());
    options.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32);

    // The EXT variant reads the ext_ size fields above, which lets it omit the end marker that the
    // plain raw LZMA1 encoder writes.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) {
        error = "liblzma refuses these coder settings (lc 0..4, lp 0..4, lc + lp <= 4, pb 0..4, "
                "dictionary 4 KiB..1536 MiB)";
        return false;
    }

    stream.clear();
    // With lc 1, lp 2 and pb 2 this gives (2 * 5 + 2) * 9 + 1 = 109.
    stream.push_back(static_cast<std::uint8_t>((settings.pb * 5 + settings.lp) * 9 + settings.lc));
    put_le(stream, settings.dictionary_size, 4);
    put_le(stream, data.size(), 8);

    std::vector<std::uint8_t> chunk(1 << 20);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    lzma_ret ret;
    // All input is supplied up front, so every call passes LZMA_FINISH. Output is appended before
    // the result is tested, because the call that returns LZMA_STREAM_END can still deliver bytes.
    do {
        strm.next_out = chunk.data();
        strm.avail_out = chunk.size();
        ret = lzma_code(&strm, LZMA_FINISH);
        stream.insert(stream.end(), chunk.data(), chunk.data() + (chunk.size() - strm.avail_out));
    } while (ret == LZMA_OK);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) {
        error = "liblzma failed to compress (code " + std::to_string(ret) + ")";
        return false;
    }
    return true;
}

// Reads offsets 0 to 12 unchecked, so the caller must ensure the length first. Each byte is
// widened before shifting, since the top ones would not fit an int.
header read_header(const std::vector<std::uint8_t>& stream) {
    header h;
    h.properties = stream[0];
    for (int i = 0; i < 4; ++i) h.dictionary_size |= std::uint32_t{stream[1 + i]} << (8 * i);
    for (int i = 0; i < 8; ++i) h.uncompressed_size |= std::uint64_t{stream[5 + i]} << (8 * i);
    return h;
}

std::string refusal_reason(const header& h, std::uint32_t size_limit) {
    if (h.properties >= properties_limit) return "properties byte " + std::to_string(h.properties) + " is 225 or more";
    // Tested before the limit, which all ones would also exceed, so that the more exact reason is
    // reported.
    if (h.uncompressed_size == ~std::uint64_t{0}) return "uncompressed size is not recorded (all ones)";
    if (h.uncompressed_size == 0) return "uncompressed size is 0";
    if (h.uncompressed_size > size_limit) return "uncompressed size is over the kernel area's limit";
    return {};
}

}  // namespace lzma_alone
