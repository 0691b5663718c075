// The memory guard's rules over the loader's link layout.
#include "board/memory_guard.hpp"

#include "startup/layout.hpp"

#include <algorithm>

namespace board::guard {
namespace {

std::uint32_t physical_of(std::uint32_t address) { return address & 0x1FFFFFFFu; }

}  // namespace

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::store: return "store";
    case Kind::load: return "load";
    case Kind::device: return "device";
    }
    return "store";
}

Rules::Rules(const Layout& l, std::uint32_t ram_size)
    : ram_size_(ram_size),
      copy_source_{physical_of(l.load_address), physical_of(l.load_address) + (l.copy_end - layout::link_base)},
      copy_area_{physical_of(layout::link_base), physical_of(l.copy_end)},
      code_and_data_{physical_of(layout::link_base), physical_of(l.stream_start)},
      stream_{physical_of(l.stream_start), physical_of(l.image_end)},
      behind_image_{physical_of(l.image_end), physical_of(l.copy_end)},
      bss_{physical_of(l.bss_start), physical_of(l.bss_end)},
      stack_{physical_of(l.bss_end), physical_of(l.stack_top)},
      table_base_(physical_of(l.stack_top)),
      kernel_base_(physical_of(layout::kernel_load_address)),
      output_end_(physical_of(layout::kernel_load_address)) {}

void Rules::learn_bss(const BssWords& words) {
    // Values the header step cannot store leave no table at all: every store there is wrong.
    const bool valid = words.lc <= 8 && words.lp <= 4;
    const std::uint32_t cells = valid ? layout::probability_cells(words.lc, words.lp) : 0;
    table_ = {table_base_, table_base_ + 4 * cells};
    kernel_ = {kernel_base_, kernel_base_ + std::min(words.kernel_size, layout::kernel_area_limit)};
    bss_known_ = true;
}

// Only two device registers exist for the loader: THR, which it stores, and LSR, which it loads.
std::optional<Kind> Rules::check_device(std::uint32_t at, std::uint32_t size, bool store) const {
    const std::uint32_t allowed = store ? thr : lsr;
    if (at == allowed && size <= 4) {
        return std::nullopt;
    }
    return Kind::device;
}

// Start-up copies the loaded image (and what lies behind it) into the copy area and clears the BSS.
std::optional<Kind> Rules::check_startup(std::uint32_t at, std::uint32_t size, bool store) const {
    if (store) {
        return copy_area_.holds(at, size) || bss_.holds(at, size) ? std::nullopt : std::optional<Kind>(Kind::store);
    }
    return copy_source_.holds(at, size) ? std::nullopt : std::optional<Kind>(Kind::load);
}

std::optional<Kind> Rules::check_loader(std::uint32_t at, std::uint32_t size, bool store) {
    if (store) {
        if (kernel_.holds(at, size)) {
            output_end_ = std::max(output_end_, at + size);
            return std::nullopt;
        }
        if (table_.holds(at, size) || stack_.holds(at, size) || bss_.holds(at, size)) {
            if (bss_.touches(at, size)) {
                forget_bss();
            }
            return std::nullopt;
        }
        return Kind::store;
    }
    // The decoder reads back only what it has written: below the output position.
    const Range written{kernel_base_, output_end_};
    if (written.holds(at, size) || table_.holds(at, size) || stream_.holds(at, size) || stack_.holds(at, size) ||
        bss_.holds(at, size) || code_and_data_.holds(at, size)) {
        return std::nullopt;
    }
    return Kind::load;
}

// A routine called on its own works on what the caller placed anywhere; what no routine
// may do is write the image once it sits at the link base or read behind its end.
std::optional<Kind> Rules::check_call(std::uint32_t at, std::uint32_t size, bool store) const {
    if (store && copy_area_.touches(at, size)) {
        return Kind::store;
    }
    if (!store && behind_image_.touches(at, size)) {
        return Kind::load;
    }
    return std::nullopt;
}

}  // namespace board::guard
