// The memory guard's rules: which loads and stores the loader may make in each phase of
// a boot, over the regions of its link layout. Pure logic on physical addresses; the
// board feeds it every data access and the BSS words the rules depend on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace board::guard {

enum class Kind : std::uint8_t { store, load, device };

constexpr std::uint32_t device_base = 0x1E000000;  // physical: the SoC's registers
constexpr std::uint32_t thr = 0x1E000C00;
constexpr std::uint32_t lsr = 0x1E000C14;
std::string_view kind_name(Kind kind);

// The link layout as the image's symbol file gives it (link addresses).
struct Layout {
    std::uint32_t load_address;  // where the board placed the image
    std::uint32_t stream_start, image_end, copy_end, bss_start, bss_end, stack_top;
    std::uint32_t stream_lc, stream_lp, kernel_size;  // the BSS words
};

// startup: the first instruction up to loader_run; loader: loader_run up to the kernel;
// call: one routine run by Board::call, whose inputs and outputs the caller placed.
enum class Phase : std::uint8_t { startup, loader, call };

// The BSS words the limits of the loader phase come from, as they are in memory.
struct BssWords {
    std::uint32_t lc = 0, lp = 0, kernel_size = 0;
};

class Rules {
public:
    Rules(const Layout& layout, std::uint32_t ram_size);

    // Called with every data access before it happens; returns what it breaks, if anything.
    // `bss` is asked for the words only when a limit that depends on them is needed.
    template <typename ReadBss>
    std::optional<Kind> check(Phase phase, std::uint32_t address, std::uint32_t size, bool store, ReadBss&& bss);

    // A store to the BSS changes the limits: they are read again at the next need.
    void forget_bss() { bss_known_ = false; }
    std::uint32_t output_end() const { return output_end_; }  // physical, one past the highest kernel byte stored

private:
    struct Range {
        std::uint32_t low = 0, high = 0;  // physical, high excluded
        bool holds(std::uint32_t at, std::uint32_t size) const { return at >= low && at + size <= high; }
        bool touches(std::uint32_t at, std::uint32_t size) const { return at < high && at + size > low; }
    };
    void learn_bss(const BssWords& words);
    std::optional<Kind> check_device(std::uint32_t at, std::uint32_t size, bool store) const;
    std::optional<Kind> check_startup(std::uint32_t at, std::uint32_t size, bool store) const;
    std::optional<Kind> check_loader(std::uint32_t at, std::uint32_t size, bool store);
    std::optional<Kind> check_call(std::uint32_t at, std::uint32_t size, bool store) const;

    std::uint32_t ram_size_;
    Range copy_source_, copy_area_, code_and_data_, stream_, behind_image_, bss_, stack_;
    std::uint32_t table_base_, kernel_base_;
    bool bss_known_ = false;
    Range table_, kernel_;  // from the BSS words
    std::uint32_t output_end_;
};

// Physical address of a KSEG0 or KSEG1 address; nullopt for the mapped segments.
inline std::optional<std::uint32_t> unmapped_physical(std::uint32_t address) {
    if (address >= 0x80000000u && address < 0xC0000000u) {
        return address & 0x1FFFFFFFu;
    }
    return std::nullopt;
}

template <typename ReadBss>
std::optional<Kind> Rules::check(Phase phase, std::uint32_t address, std::uint32_t size, bool store, ReadBss&& bss) {
    const std::optional<std::uint32_t> at = unmapped_physical(address);
    if (!at) {
        return phase == Phase::call ? std::nullopt : std::optional<Kind>(store ? Kind::store : Kind::load);
    }
    if (*at >= device_base) {
        return check_device(*at, size, store);
    }
    if (*at >= ram_size_) {
        return phase == Phase::call ? std::nullopt : std::optional<Kind>(store ? Kind::store : Kind::load);
    }
    switch (phase) {
    case Phase::startup: return check_startup(*at, size, store);
    case Phase::call: return check_call(*at, size, store);
    case Phase::loader: break;
    }
    if (!bss_known_) {
        learn_bss(bss());
    }
    return check_loader(*at, size, store);
}

}  // namespace board::guard
