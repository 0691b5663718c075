// The host runner of the decoder's cases: the host build of lzma_decode (host_loader.cpp,
// the same decoding core as the target's), its input placed right before a page that
// faults when read, the output and the table in buffers with their guards behind them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host_loader.hpp"
#include "loader/lzma_model.hpp"
#include "lzma_fixtures.hpp"

namespace fixtures {

namespace {

// Bytes placed so that the first byte behind them starts a page that cannot be read.
class fenced_input {
public:
    fenced_input(const std::uint8_t* data, std::size_t size) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        readable_ = (size + page_ - 1) / page_ * page_ + page_;
        void* base = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        base_ = static_cast<std::uint8_t*>(base);
        if (mprotect(base_ + readable_, page_, PROT_NONE) != 0) {
            munmap(base_, readable_ + page_);
            throw std::runtime_error("mprotect failed");
        }
        start_ = base_ + readable_ - size;
        if (size != 0) {
            std::memcpy(start_, data, size);
        }
    }
    ~fenced_input() { munmap(base_, readable_ + page_); }
    fenced_input(const fenced_input&) = delete;
    fenced_input& operator=(const fenced_input&) = delete;

    const std::uint8_t* data() const { return start_; }

private:
    std::size_t page_;
    std::size_t readable_;
    std::uint8_t* base_;
    std::uint8_t* start_;
};

}  // namespace

decode_run run_decoder(const bytes& input, std::uint32_t input_count, test_encoder::properties props,
                       std::uint32_t output_size, std::uint8_t fill) {
    const fenced_input fenced(input.data(), std::min<std::size_t>(input.size(), input_count));
    const std::uint32_t cells = lzma::cell_count(props.lc, props.lp);
    bytes output(output_size + guard_bytes, fill);
    std::fill(output.begin() + output_size, output.end(), output_guard);
    std::vector<std::uint32_t> table = poisoned_table(cells);
    host_loader::output_base = output.data();
    host_loader::table_base = table.data();
    probability_table = nullptr;

    decode_run run;
    run.result = lzma_decode(fenced.data(), input_count, props.lc, props.lp, props.pb, output_size);
    run.output_guard_intact = std::all_of(output.begin() + output_size, output.end(),
                                          [](std::uint8_t b) { return b == output_guard; });
    run.table_guard_intact =
        std::all_of(table.begin() + cells, table.end(), [](std::uint32_t c) { return c == table_guard; });
    run.table_word_set = probability_table == table.data();
    output.resize(output_size);
    run.output = std::move(output);
    table.resize(cells);
    run.cells = std::move(table);
    return run;
}

}  // namespace fixtures
