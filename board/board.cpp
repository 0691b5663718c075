// The emulated board on Unicorn: memory map, boot-loader stand-in, the hooks that
// record UART traffic, cache operations, instruction counts and the outcome, and the
// facility that calls one routine of the loader.
#include "board/board.hpp"

#include "board/elf_file.hpp"
#include "board/memory_guard.hpp"
#include "board/mips_decode.hpp"
#include "board/uart_model.hpp"
#include "startup/layout.hpp"

#include <openssl/evp.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

namespace board {
namespace {

// A page of "boot ROM" at physical 0x1FC00000, seen at 0xBFC00000: the coprocessor-0
// probe, the branch-to-self the boot loader's return lands in and the call() return.
namespace rom {
// KSEG1 shows physical memory at 0xA0000000 and up, so 0xBFC00000 with its top three bits dropped
// is 0x1FC00000. Code runs at the addresses derived from base, while open_engine writes the page
// through physical.
constexpr std::uint32_t physical = 0x1FC00000;
constexpr std::uint32_t base = 0xBFC00000;
constexpr std::uint32_t size = 0x1000;
constexpr std::uint32_t probe = base;
// The address just past the five probe instructions. read_cp0 passes it to Unicorn as the stop
// address, so the run ends there without needing a branch or a hook.
constexpr std::uint32_t probe_end = probe + 5 * 4;
constexpr std::uint32_t halt = entry::boot_loader_return;
constexpr std::uint32_t call_return = base + 0x800;
// Keeps the three uses of the page at distinct addresses in this order. A halt address equal to
// call_return would make a halted loader look like a routine that returned.
static_assert(halt > probe_end && halt < call_return && call_return < base + size);

// Encodes MFC0 rt, rd: the coprocessor-0 opcode in the top six bits, the general register at bit
// 16 and the coprocessor register at bit 11. For rt 8 and rd 13 it gives 0x40000000 | 0x80000 |
// 0x6800 = 0x40086800.
constexpr std::uint32_t mfc0(unsigned rt, unsigned rd) { return 0x40000000 | (rt << 16) | (rd << 11); }
constexpr std::uint32_t cp0_compare = 11, cp0_status = 12, cp0_cause = 13, cp0_watchlo = 18, cp0_watchhi = 19;
// read_cp0 picks the results up from these same registers, so a changed order here must be changed
// there too. The value read into t1 goes unused, because the board answers for Compare from its
// own copy.
constexpr std::uint32_t probe_code[] = {
    mfc0(reg::t0, cp0_cause),   mfc0(reg::t1, cp0_compare), mfc0(reg::t2, cp0_watchlo),
    mfc0(reg::t3, cp0_watchhi), mfc0(reg::t4, cp0_status),
};
static_assert(sizeof(probe_code) == probe_end - probe);
// BEQ zero, zero with offset -1. The target is the delay slot's address minus 4, which is the
// branch itself.
constexpr std::uint32_t branch_to_self = 0x1000FFFF;
}  // namespace rom

// Serves both as the instruction whose execution means the kernel was reached and as the start of
// the area where the unpacked kernel is counted and hashed.
constexpr std::uint32_t kernel_entry = layout::kernel_load_address;
constexpr std::uint32_t never_reached = 0xFFFFFFFC;  // uc_emu_start's "until" for a full run

// Unicorn's memory map here is laid out in physical addresses, so host-side reads and writes go
// through this translation. 0x80001000 (KSEG0) and 0xA0001000 (KSEG1) both give 0x00001000.
// Addresses below 0x80000000 are taken as physical already, and those from 0xC0000000 up throw,
// because they would need a TLB lookup.
std::uint32_t physical(std::uint32_t address) {
    if (address >= 0x80000000 && address < 0xC0000000) {
        return address & 0x1FFFFFFF;
    }
    if (address < 0x80000000) {
        return address;
    }
    throw std::out_of_range("board: " + hex32(address) + " lies in a mapped segment");
}

int uc_register(unsigned number) { return UC_MIPS_REG_0 + static_cast<int>(number); }

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("board: SHA-256 failed");
    }
    std::string text;
    // Two hex digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

void add(CacheOpSummary& summary, std::uint32_t address) {
    // Rounds down to the start of the cache line, which needs cache_line to be a power of two.
    // With 32-byte lines, 0x8000103C would become 0x80001020.
    const std::uint32_t line = address & ~(layout::cache_line - 1);
    // The first event sets both bounds, since a low that started at 0 would win each later min.
    // The count therefore has to be raised after the bounds, and low and high mean something only
    // when count is not 0.
    summary.low = summary.count == 0 ? line : std::min(summary.low, line);
    summary.high = summary.count == 0 ? line : std::max(summary.high, line);
    ++summary.count;
}

void add(CacheSummary& summary, const CacheEvent& event) {
    switch (event.kind) {
    case CacheKind::writeback_inv_d: add(summary.writeback_inv_d, event.address); break;
    case CacheKind::invalidate_i: add(summary.invalidate_i, event.address); break;
    case CacheKind::sync: ++summary.sync; break;
    case CacheKind::other: ++summary.other; break;
    }
}

}  // namespace

std::string hex32(std::uint32_t value) {
    // Room for "0x", eight digits and the NUL.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::none: return "none";
    case Outcome::kernel: return "kernel";
    case Outcome::halted: return "halted";
    case Outcome::timeout: return "timeout";
    case Outcome::fault: return "fault";
    }
    return "none";
}

std::string symbol_path_for(const std::string& image_path) {
    const std::string suffix = ".elf";
    // "loader.elf" becomes "loader.sym.elf", while a name without the suffix simply gets
    // ".sym.elf" added. The strict size comparison sends a file named just ".elf" down the second
    // path.
    if (image_path.size() > suffix.size() && image_path.ends_with(suffix)) {
        return image_path.substr(0, image_path.size() - suffix.size()) + ".sym.elf";
    }
    return image_path + ".sym.elf";
}

// The state behind Board. The constructor builds it in a fixed order, Unicorn's callbacks update
// it while emulate() runs, and run() and call() turn it into a Report or a CallResult. Unicorn
// keeps the address of this object as callback data, so it must stay at one place for the engine's
// life, which the heap allocation in Board's constructor provides.
struct Board::Impl {
    Board* self = nullptr;
    Options options;
    uc_engine* uc = nullptr;
    std::vector<uc_hook> hooks;

    // Kept after loading, because call() restores the code from it, and kernel_info and
    // set_up_phases read it where RAM may have changed since.
    ElfFile image;
    // Stays empty when no symbol file was found, which is what has_symbols() tests.
    std::string symbol_file;
    std::map<std::string, std::uint32_t> symbols;
    // Where the first segment was put in RAM. It may differ from the address the file names, and
    // entry is moved by the same distance.
    std::uint32_t load_address = 0;
    std::uint32_t entry = 0;
    std::uint32_t segment_size = 0;  // memsz of the first segment
    std::uint32_t code_size = 0;     // image offsets scanned for CACHE, SYNC and MTC0 Compare
    // Addresses that already carry the watched-instruction hook. The set keeps an image loaded at
    // its link address from being hooked twice, which would record each event twice.
    std::set<std::uint32_t> watched_addresses;
    // NOTE: Unicorn 2.0.1 keeps no Compare register (MFC0 reads 0 whatever was written), so
    // the board remembers what the loaded code's MTC0 Compare instructions wrote.
    std::uint32_t compare = 0;

    uart::Model uart;
    std::vector<CacheEvent> cache_events;
    // Pairs the caller's function with its Impl, so that the static callback can find the probing
    // flag and the Board to hand over.
    struct UserHook {
        Impl* impl;
        std::function<void(Board&, std::uint32_t)> function;
    };
    std::vector<std::unique_ptr<UserHook>> user_hooks;  // owned here: Unicorn holds their addresses

    // Run state, updated by the hooks.
    bool probing = false;  // running the coprocessor-0 probe: every hook stands aside
    // Set when a block inside the image's span at the link address starts. Until then the kernel's
    // address does not count as the kernel, so an image loaded over that address can run its
    // start-up there without ending the run.
    bool ran_link_base = false;
    // Set when loader_run's first block starts and not cleared afterwards. It separates start-up
    // from the loader for the stack mark and for the memory guard.
    bool in_loader_run = false;
    // Once set, a halt loop, an exception or a spent instruction limit ends the run as
    // Outcome::kernel, since the loader's work was done by then.
    bool kernel_reached = false;
    bool ran = false;
    Outcome stop = Outcome::none;
    std::string fault;
    std::uint64_t instructions = 0;
    // An absolute bound on the running total in instructions, not an allowance for one run. call()
    // therefore sets it to the current total plus its own maximum.
    std::uint64_t instruction_limit = 0;
    // 1 is not word-aligned, so it matches no block and stands for "nothing to take back" in
    // on_kernel_entry.
    std::uint32_t last_block_address = 1;
    std::uint64_t last_block_instructions = 0;
    // Points into phases at the counter that the last block was added to, so that the same amount
    // can be taken from it again.
    std::uint64_t* last_block_phase = nullptr;

    // Code ranges by phase, for the split of the instruction count.
    struct PhaseRange {
        // The end is exclusive.
        std::uint32_t begin, end;
        std::uint64_t PhaseCounts::*phase;
    };
    // phase_of searches this in order and takes the first match, so where ranges overlap the one
    // pushed earlier wins.
    std::vector<PhaseRange> phase_ranges;
    std::vector<std::uint32_t> loader_cache_addresses;  // CACHE instructions outside start-up
    PhaseCounts phases;
    std::uint64_t console_printf_calls = 0;
    // The maximum value means that no sample was taken, and run() then reports the final stack
    // pointer instead.
    std::uint32_t stack_low_water = std::numeric_limits<std::uint32_t>::max();
    std::optional<std::uint32_t> loader_run_address;
    std::optional<std::uint32_t> console_printf_address;
    // True only while run() takes the loader to its end or to the kernel, so neither the kernel's
    // stack nor the one used by call() moves the mark.
    bool track_stack = false;
    Report report;

    // The memory guard: on when asked for and the symbol file gives the whole layout.
    std::optional<guard::Rules> rules;
    // Filled together with rules, just before the memory hook is added, so on_memory and bss_words
    // can use both without testing them.
    std::optional<guard::Layout> guard_layout;
    bool calling = false;
    // Counts every violation, while the list below stops growing at violations_kept entries.
    std::uint64_t violation_count = 0;
    std::uint64_t kernel_area_stores = 0, kernel_area_wide_stores = 0;
    std::vector<Violation> violations;
    // NOTE: Unicorn gives a memory hook the PC of the block's start, not the access's own:
    // the access is found again as the block's n-th loading or storing instruction.
    std::uint32_t block_start = 0;
    // The number of memory hook calls since the current block began. on_memory uses it as the
    // index that access_pc looks for.
    std::uint32_t accesses_in_block = 0;

    ~Impl() {
        if (uc != nullptr) {
            uc_close(uc);
        }
    }

    void check(uc_err error, const char* what) const {
        if (error != UC_ERR_OK) {
            throw std::runtime_error(std::string("board: ") + what + ": " + uc_strerror(error));
        }
    }

    std::uint32_t reg(unsigned number) const {
        if (number >= reg::count) {
            throw std::out_of_range("board: no register " + std::to_string(number));
        }
        std::uint32_t value = 0;
        // Register zero is answered here as 0 without asking Unicorn.
        if (number != reg::zero) {
            uc_reg_read(uc, uc_register(number), &value);
        }
        return value;
    }
    void set_reg(unsigned number, std::uint32_t value) {
        if (number >= reg::count) {
            throw std::out_of_range("board: no register " + std::to_string(number));
        }
        check(uc_reg_write(uc, uc_register(number), &value), "register write");
    }
    std::uint32_t pc() const {
        std::uint32_t value = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &value);
        return value;
    }
    bool read_raw(std::uint32_t address, void* bytes, std::size_t size) const {
        // Gives false for memory that is not mapped, but an address in a mapped segment still
        // throws from physical().
        return uc_mem_read(uc, physical(address), bytes, size) == UC_ERR_OK;
    }
    std::uint32_t word_at(std::uint32_t address) const {
        // Stays 0, the encoding of NOP, when the read fails, so callers that decode the word find
        // nothing of interest in it.
        std::uint32_t word = 0;
        read_raw(address, &word, sizeof word);
        return word;
    }

    void stop_with(Outcome outcome) {
        // The first reason wins. Hooks may still fire before the CPU has stopped, and they must
        // not replace the outcome already chosen.
        if (stop == Outcome::none) {
            stop = outcome;
        }
        uc_emu_stop(uc);
    }

    // ---- hooks -------------------------------------------------------------------

    static void on_block(uc_engine*, std::uint64_t address64, std::uint32_t size, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        // Set ahead of the probing test, because on_memory counts accesses during the probe as
        // well and the count must start afresh with each block.
        impl.block_start = static_cast<std::uint32_t>(address64);
        impl.accesses_in_block = 0;
        if (impl.probing) {
            return;
        }
        const auto address = static_cast<std::uint32_t>(address64);
        // Instructions are four bytes long, and the whole block is counted when it starts, before
        // any of it has run.
        const std::uint64_t count = size / 4;
        if (!impl.kernel_reached) {
            if (address >= layout::link_base && address - layout::link_base < impl.segment_size) {
                impl.ran_link_base = true;
            }
            if (impl.loader_run_address && address == *impl.loader_run_address) {
                impl.in_loader_run = true;
            }
            // The stack pointer is sampled at block starts, so what a routine's prologue takes
            // shows up when the next block begins. Start-up is left out because it may still hold
            // the boot loader's stack pointer. Without the symbol, the whole run is sampled.
            if (impl.track_stack && (impl.in_loader_run || !impl.loader_run_address)) {
                impl.stack_low_water = std::min(impl.stack_low_water, impl.reg(reg::sp));
            }
        }
        // A block of one branch and its delay slot is the only shape a halt loop has.
        if (size == 8) {
            std::uint32_t words[2] = {};
            if (impl.read_raw(address, words, sizeof words) && mips::is_halt_loop(words[0], words[1], address)) {
                // Returns before the counting below, so the halt loop adds nothing to the
                // instruction totals.
                impl.stop_with(impl.kernel_reached ? Outcome::kernel : Outcome::halted);
                return;
            }
        }
        // Reaching the kernel within the bound is the kernel outcome: its entry hook decides.
        const bool kernel_next = !impl.kernel_reached && impl.ran_link_base && address == kernel_entry;
        // A block that would cross the limit is refused whole. With a limit of 100 and 98
        // instructions counted, a block of 3 stops the run with the total still at 98.
        if (impl.instructions + count > impl.instruction_limit && !kernel_next) {
            impl.stop_with(impl.kernel_reached ? Outcome::kernel : Outcome::timeout);
            return;
        }
        impl.instructions += count;
        impl.last_block_address = address;
        impl.last_block_instructions = count;
        impl.last_block_phase = &(impl.phases.*impl.phase_of(address, size));
        *impl.last_block_phase += count;
    }

    std::uint64_t PhaseCounts::*phase_of(std::uint32_t address, std::uint32_t size) const {
        // Comes first because the kernel may run over addresses that belonged to the loader's
        // ranges.
        if (kernel_reached) {
            return &PhaseCounts::kernel;
        }
        for (const PhaseRange& range : phase_ranges) {
            // One unsigned comparison tests both ends. For the range 0x100 to 0x140, address 0x120
            // gives 0x20 < 0x40 and matches, while 0xF0 wraps round to 0xFFFFFFF0 and does not.
            if (address - range.begin < range.end - range.begin) {
                return range.phase;
            }
        }
        for (std::uint32_t cache : loader_cache_addresses) {
            // Asks whether a CACHE instruction lies inside the block, with the same wrap-around
            // test. The whole block then counts as cache maintenance, loop overhead included.
            if (cache - address < size) {
                return &PhaseCounts::cache_maintenance;
            }
        }
        return &PhaseCounts::other;
    }

    static void on_kernel_entry(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        // The test of kernel_reached also lets execution pass when run() starts again at this
        // address to run the kernel itself.
        if (impl.probing || impl.kernel_reached || !impl.ran_link_base) {
            return;
        }
        impl.kernel_reached = true;
        // The block hook counted this block before its first instruction ran.
        if (impl.last_block_address == address) {
            // Taken back because the kernel's first block is not the loader's work, and run() will
            // count it again, under the kernel phase, if it lets the kernel go on. The check that
            // the last block began here matters: without it, some other block's count would be
            // removed.
            impl.instructions -= impl.last_block_instructions;
            *impl.last_block_phase -= impl.last_block_instructions;
            impl.last_block_address = 1;
        }
        // The hook fires before the instruction, so the registers that run() captures next are the
        // ones the loader handed to the kernel.
        impl.stop_with(Outcome::kernel);
    }

    // CACHE, SYNC and MTC0 Compare in the loaded code, at both copies.
    static void on_watched_instruction(uc_engine*, std::uint64_t address64, std::uint32_t, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        // The kernel may have been unpacked over these addresses, and its own CACHE or SYNC
        // instructions must not be put down to the loader.
        if (impl.probing || impl.kernel_reached) {
            return;
        }
        const auto pc = static_cast<std::uint32_t>(address64);
        const std::uint32_t word = impl.word_at(pc);  // the code may have been overwritten since
        if (mips::is_mtc0_compare(word)) {
            // The hook runs before the instruction, so the source register still holds the value
            // about to be written.
            impl.compare = impl.reg(mips::rt(word));
        } else if (mips::is_sync(word)) {
            impl.cache_events.push_back({CacheKind::sync, 0, 0, pc});
        } else if (mips::is_cache(word)) {
            const std::uint32_t op = mips::cache_op(word);
            // A CACHE instruction names its target as base register plus a signed 16-bit offset.
            // The cast makes a negative offset wrap correctly: 0x80001000 with offset -32 gives
            // 0x80000FE0.
            const std::uint32_t address = impl.reg(mips::rs(word)) + static_cast<std::uint32_t>(mips::offset16(word));
            const CacheKind kind = op == mips::cache_hit_writeback_inv_d ? CacheKind::writeback_inv_d
                                   : op == mips::cache_hit_invalidate_i  ? CacheKind::invalidate_i
                                                                         : CacheKind::other;
            // The instruction's own address is kept with the event, because run() uses it to
            // divide the events between start-up and the loader.
            impl.cache_events.push_back({kind, op, address, pc});
        }
    }

    static void on_console_printf(uc_engine*, std::uint64_t, std::uint32_t, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        if (!impl.probing && !impl.kernel_reached) {
            ++impl.console_printf_calls;
        }
    }

    static void on_user_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
        auto& hook = *static_cast<UserHook*>(data);
        if (!hook.impl->probing) {
            hook.function(*hook.impl->self, static_cast<std::uint32_t>(address));
        }
    }

    static void on_exception(uc_engine*, std::uint32_t number, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        // Keeps the first exception's text. It is recorded after the kernel was reached too, so a
        // report can carry a fault beside Outcome::kernel.
        if (impl.fault.empty()) {
            impl.fault = "CPU exception " + std::to_string(number) + " at " + hex32(impl.pc());
        }
        impl.stop_with(impl.kernel_reached ? Outcome::kernel : Outcome::fault);
    }

    static std::uint64_t on_uart_read(uc_engine*, std::uint64_t offset, unsigned, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        // Unicorn gives the offset within the mapped page, while the UART model counts from the
        // first register, which may lie further into that page. The difference between the two
        // bases is taken off.
        const auto from_base = static_cast<std::uint32_t>(offset) - (uart::physical_base - uart::page_base);
        return impl.uart.load(from_base);
    }

    static void on_uart_write(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        const auto from_base = static_cast<std::uint32_t>(offset) - (uart::physical_base - uart::page_base);
        impl.uart.store(from_base, static_cast<std::uint32_t>(value));
    }

    // Read from RAM at the moment of asking, since these variables hold what the loader has stored
    // so far and their values change during the run.
    guard::BssWords bss_words() const {
        return {word_at(guard_layout->stream_lc), word_at(guard_layout->stream_lp), word_at(guard_layout->kernel_size)};
    }

    std::uint32_t access_pc(std::uint32_t index) const {
        constexpr std::uint32_t longest_block = 512;  // instructions; QEMU's blocks are shorter
        for (std::uint32_t pc = block_start, seen = 0; pc - block_start < 4 * longest_block; pc += 4) {
            // Only loading and storing instructions raise seen, because && leaves the second half
            // alone for the others. For index 2 the walk returns the address of the third such
            // instruction in the block.
            if (mips::is_data_access(word_at(pc)) && seen++ == index) {
                return pc;
            }
        }
        // Nothing matched within the bound, so the block's start is the nearest known place.
        return block_start;
    }

    static void on_memory(uc_engine*, uc_mem_type type, std::uint64_t address64, int size, std::int64_t, void* data) {
        auto& impl = *static_cast<Impl*>(data);
        // Counted before any early return, as access_pc needs the position among all accesses of
        // the block, including those that are not checked.
        const std::uint32_t index = impl.accesses_in_block++;
        // After the kernel takes over, memory is its own to use. A routine run through call() is
        // checked even if it reaches the kernel's address.
        if (impl.probing || (impl.kernel_reached && !impl.calling)) {
            return;
        }
        const guard::Phase phase = impl.calling        ? guard::Phase::call
                                   : impl.in_loader_run ? guard::Phase::loader
                                                        : guard::Phase::startup;
        const auto address = static_cast<std::uint32_t>(address64);
        const auto bytes = static_cast<std::uint32_t>(size);
        const bool store = type == UC_MEM_WRITE;
        if (store && phase == guard::Phase::loader) {
            // Both sides are compared as physical addresses, so stores through the uncached KSEG1
            // view count like those through KSEG0.
            const std::uint32_t at = physical(address);
            if (at >= physical(kernel_entry) && at < physical(kernel_entry) + layout::kernel_area_limit) {
                ++impl.kernel_area_stores;
                // Adds 1 for a store wider than one byte and 0 otherwise.
                impl.kernel_area_wide_stores += bytes > 1;
            }
        }
        // An empty result means the access is allowed. The variables are passed as a function, so
        // they are fetched only if the rules ask for them.
        const auto kind = impl.rules->check(phase, address, bytes, store, [&impl] { return impl.bss_words(); });
        if (kind) {
            if (impl.violations.size() < violations_kept) {
                // access_pc walks the block word by word, so it is called only for violations that
                // are kept.
                impl.violations.push_back({impl.access_pc(index), address, bytes, std::string(guard::kind_name(*kind))});
            }
            ++impl.violation_count;
        }
    }

    // The guard needs every region of the layout; an image without them runs unguarded.
    void set_up_guard() {
        if (!options.guard) {
            return;
        }
        // Only the load address is known so far. The table below fills the other fields by symbol
        // name.
        guard::Layout layout{load_address, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const std::pair<const char*, std::uint32_t*> names[] = {
            {"stream_start", &layout.stream_start}, {"image_end", &layout.image_end}, {"copy_end", &layout.copy_end},
            {"bss_start", &layout.bss_start},       {"bss_end", &layout.bss_end},     {"stack_top", &layout.stack_top},
            {"stream_lc", &layout.stream_lc},       {"stream_lp", &layout.stream_lp}, {"kernel_size", &layout.kernel_size},
        };
        for (const auto& [name, field] : names) {
            const auto value = find(name);
            // One missing symbol leaves rules empty and adds no hook, and run() then reports
            // guarded as false.
            if (!value) {
                return;
            }
            *field = *value;
        }
        // Without loader_run nothing would mark the end of start-up, and the loader would be
        // judged by start-up's rules. The constructor must therefore look this symbol up before it
        // calls set_up_guard.
        if (!loader_run_address) {
            return;
        }
        guard_layout = layout;
        rules.emplace(layout, options.ram_size);
        uc_hook handle;
        // A begin of 1 with an end of 0 is Unicorn's way of asking for a hook on the whole address
        // space.
        check(uc_hook_add(uc, &handle, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_memory), this,
                          1, 0),
              "memory hook");
        hooks.push_back(handle);
    }

    uc_hook add_hook_at(std::uint32_t address, void* callback, void* data) {
        uc_hook handle;
        // Begin and end are the same address, so the callback fires for that one instruction only.
        check(uc_hook_add(uc, &handle, UC_HOOK_CODE, callback, data, address, address), "code hook");
        hooks.push_back(handle);
        return handle;
    }

    // ---- set-up ------------------------------------------------------------------

    void open_engine() {
        check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc), "uc_open");
        // Has to come right after uc_open, since Unicorn refuses a change of CPU model once the
        // engine is initialised, and mapping memory initialises it.
        check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_34KF), "CPU model");
        check(uc_mem_map(uc, 0, options.ram_size, UC_PROT_ALL), "RAM");
        check(uc_mem_map(uc, rom::physical, rom::size, UC_PROT_ALL), "boot ROM");
        check(uc_mmio_map(uc, uart::page_base, uart::page_size, on_uart_read, this, on_uart_write, this), "UART");

        check(uc_mem_write(uc, rom::physical + (rom::probe - rom::base), rom::probe_code, sizeof rom::probe_code), "ROM");
        // The second word is a NOP for the branch's delay slot. Together they form the 8-byte
        // block that on_block recognises as a halt loop.
        const std::uint32_t halt_loop[2] = {rom::branch_to_self, 0};
        check(uc_mem_write(uc, rom::physical + (rom::halt - rom::base), halt_loop, sizeof halt_loop), "ROM");

        uc_hook handle;
        check(uc_hook_add(uc, &handle, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0), "block hook");
        hooks.push_back(handle);
        check(uc_hook_add(uc, &handle, UC_HOOK_INTR, reinterpret_cast<void*>(on_exception), this, 1, 0), "exception hook");
        hooks.push_back(handle);
        add_hook_at(kernel_entry, reinterpret_cast<void*>(on_kernel_entry), this);
    }

    void load_image(const std::string& path) {
        image = read_elf_file(path);
        // The first segment is the reference for relocation: the entry point and the other
        // segments keep their distance from it.
        const ElfSegment& first = image.segments.front();
        load_address = options.load_address.value_or(first.vaddr);
        if (load_address % 4 != 0) {
            throw LoadError(path + ": load address " + hex32(load_address) + " is not a multiple of 4");
        }
        // For a segment linked at 0x80400000 with its entry at 0x80400010, a load address of
        // 0x81000000 gives 0x81000010.
        entry = image.entry - first.vaddr + load_address;
        segment_size = first.memsz;
        // The difference is unsigned, so an entry point below the segment wraps to a large value
        // and is refused by the same comparison.
        if (image.entry - first.vaddr >= first.memsz) {
            throw LoadError(path + ": entry point " + hex32(image.entry) + " lies outside the loadable segment");
        }
        for (const ElfSegment& segment : image.segments) {
            const std::uint32_t at = segment.vaddr - first.vaddr + load_address;
            if (at < 0x80000000 || at >= 0xC0000000) {
                throw LoadError(path + ": segment address " + hex32(at) + " is not in KSEG0 or KSEG1");
            }
            // Added in 64 bits, so that a huge memsz cannot wrap round and pass the RAM check.
            const std::uint64_t end = std::uint64_t(physical(at)) + segment.memsz;
            if (end > options.ram_size) {
                throw LoadError(path + ": segment at " + hex32(at) + " of " + std::to_string(segment.memsz) +
                                " bytes does not fit in RAM");
            }
            write(at, segment.bytes.data(), segment.bytes.size());
            // The part of the segment that the file does not hold, such as .bss, is written as
            // zeros.
            std::string zeros(segment.memsz - segment.bytes.size(), '\0');
            write(at + segment.bytes.size(), zeros.data(), zeros.size());
        }
    }

    void load_symbols(const std::string& path) {
        const std::string candidate = symbol_path_for(path);
        // An image without a symbol file still runs. Lookups by name then find nothing, and the
        // features that depend on them stay off.
        if (!std::filesystem::exists(candidate)) {
            return;
        }
        ElfFile file = read_elf_file(candidate);
        // A stale symbol file would point every hook at the wrong instruction.
        const ElfSegment& linked = file.segments.front();
        const std::string& loaded = image.segments.front().bytes;
        if (linked.bytes.size() != loaded.size() || linked.bytes != loaded) {
            throw LoadError(candidate + ": its code differs from " + path + "'s; rebuild both");
        }
        symbol_file = candidate;
        symbols = std::move(file.symbols);
    }

    void add_instruction_hooks() {
        const std::string& bytes = image.segments.front().bytes;
        // Cut down to whole words, because the scan below reads four bytes at a time.
        code_size = static_cast<std::uint32_t>(bytes.size()) & ~3u;
        // Constants can have the same bit pattern as a CACHE or SYNC instruction, so the scan
        // stops where read-only data begins. This is why the symbols have to be loaded first.
        if (auto rodata = find("rodata_start"); rodata && *rodata >= layout::link_base) {
            code_size = std::min(code_size, (*rodata - layout::link_base) & ~3u);
        }
        for (std::uint32_t offset = 0; offset < code_size; offset += 4) {
            std::uint32_t word;
            std::memcpy(&word, bytes.data() + offset, sizeof word);
            if (mips::is_cache(word) || mips::is_sync(word) || mips::is_mtc0_compare(word)) {
                // The same instruction can run at the place the image was loaded and again at its
                // link address, so both get a hook.
                for (std::uint32_t base : {load_address, layout::link_base}) {
                    if (watched_addresses.insert(base + offset).second) {
                        add_hook_at(base + offset, reinterpret_cast<void*>(on_watched_instruction), this);
                    }
                }
            }
        }
    }

    // Start-up at both of its places; lzma_decode and the console routines at the link base,
    // each up to the next symbol; CACHE instructions of the rest of the loader.
    void set_up_phases() {
        // Pushed ahead of the named routines, so an address inside start-up counts as start-up
        // even if a routine's range covers it too.
        phase_ranges.push_back({load_address, load_address + layout::startup_size, &PhaseCounts::startup});
        phase_ranges.push_back({layout::link_base, layout::link_base + layout::startup_size, &PhaseCounts::startup});
        const std::uint32_t code_end = layout::link_base + code_size;
        // The end of the code closes the range of the last routine, which has no symbol after it.
        std::set<std::uint32_t> starts{code_end};
        for (const auto& [name, value] : symbols) {
            if (value >= layout::link_base && value < code_end) {
                starts.insert(value);
            }
        }
        const auto add_routine = [&](const char* name, std::uint64_t PhaseCounts::*phase) {
            const auto begin = find(name);
            // A routine that is missing or lies outside the scanned code gets no range, and its
            // instructions fall into another phase.
            if (!begin || !starts.count(*begin)) {
                return;
            }
            // A routine at 0x80400400 whose next symbol is 0x80400900 covers everything from the
            // first up to, but not including, the second. Any label inside a routine would end its
            // range early.
            phase_ranges.push_back({*begin, *starts.upper_bound(*begin), phase});
        };
        add_routine("lzma_decode", &PhaseCounts::decoding);
        for (const char* name : {"uart_put_char", "console_write", "lp_Print", "console_printf", "format_number"}) {
            add_routine(name, &PhaseCounts::console);
        }
        for (std::uint32_t address : watched_addresses) {
            const bool in_startup = address - load_address < layout::startup_size ||
                                    address - layout::link_base < layout::startup_size;
            // Start-up already has its ranges, and addresses outside the linked code belong to the
            // copy at the load address. The filter also keeps the offset into the segment's bytes
            // within bounds.
            if (in_startup || address < layout::link_base || address >= code_end) {
                continue;
            }
            std::uint32_t word;
            std::memcpy(&word, image.segments.front().bytes.data() + (address - layout::link_base), sizeof word);
            if (mips::is_cache(word)) {
                loader_cache_addresses.push_back(address);
            }
        }
    }

    void set_entry_registers() {
        for (unsigned number : {reg::at, reg::v0, reg::v1, reg::t0, reg::t1, reg::t2, reg::t3, reg::t4, reg::t5,
                                reg::t6, reg::t7, reg::t8, reg::t9}) {
            // Each register gets a value of its own, so whatever code leaves untouched or wrongly
            // relies on can be recognised afterwards.
            set_reg(number, entry::scratch + number);
        }
        for (unsigned i = 0; i < 4; ++i) {
            set_reg(reg::a0 + i, options.boot_args[i]);
        }
        for (unsigned i = 0; i < 8; ++i) {
            set_reg(reg::s0 + i, entry::s(i));
        }
        set_reg(reg::fp, entry::fp);
        set_reg(reg::gp, entry::gp);
        set_reg(reg::k0, entry::k0);
        set_reg(reg::k1, entry::k1);
        // With 128 MiB of RAM this is 0x88000000 - 0x100 = 0x87FFFF00.
        set_reg(reg::sp, 0x80000000 + options.ram_size - 0x100);  // high in RAM, as a boot loader leaves it
        // A loader that returns to its caller lands in the ROM's branch-to-self, which on_block
        // reports as halted.
        set_reg(reg::ra, entry::boot_loader_return);
    }

    void set_reset_state() {
        std::uint32_t status = entry::status;
        check(uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &status), "Status");
        // emulate() is given its start address separately. Setting the register as well makes pc()
        // and state() show the entry point before the first run.
        check(uc_reg_write(uc, UC_MIPS_REG_PC, &entry), "PC");
    }

    std::optional<std::uint32_t> find(std::string_view name) const {
        const auto found = symbols.find(std::string(name));
        if (found == symbols.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void write(std::uint32_t address, const void* bytes, std::size_t size) {
        // An empty write is dropped before its address is translated or Unicorn is asked, as
        // happens for a segment without a zeroed part.
        if (size != 0) {
            check(uc_mem_write(uc, physical(address), bytes, size), ("write at " + hex32(address)).c_str());
        }
    }

    // ---- running -----------------------------------------------------------------

    // Runs from pc until a hook stops the CPU or pc reaches until.
    void emulate(std::uint32_t from, std::uint32_t until) {
        // The two zeros mean no time limit and no instruction limit in Unicorn. on_block keeps the
        // limit instead, so the count and the outcome stay under the board's control.
        const uc_err error = uc_emu_start(uc, from, until, 0, 0);
        // A hook that already chose an outcome keeps it, and an engine error is recorded only when
        // none did.
        if (error != UC_ERR_OK && stop == Outcome::none) {
            fault = std::string(uc_strerror(error)) + " at " + hex32(pc());
            stop = kernel_reached ? Outcome::kernel : Outcome::fault;
        }
    }

    // Runs the boot ROM's MFC0 probe and puts every register back. Unicorn 2 nests
    // emulation, so this works from inside a hook too.
    Cp0 read_cp0() {
        Cp0 cp0;
        uc_context* context = nullptr;
        check(uc_context_alloc(uc, &context), "context");
        // The probe overwrites t0 to t4 and the program counter. The saved context brings them
        // back, so a caller in the middle of a run can go on undisturbed.
        check(uc_context_save(uc, context), "context save");
        probing = true;
        if (uc_emu_start(uc, rom::probe, rom::probe_end, 0, 0) == UC_ERR_OK) {
            // The fields are filled as Status, Cause, Compare, WatchLo and WatchHi, matching the
            // registers used in probe_code. If the probe fails, cp0 keeps its initial values.
            cp0 = {reg(reg::t4), reg(reg::t0), compare, reg(reg::t2), reg(reg::t3)};
        }
        probing = false;
        uc_context_restore(uc, context);
        uc_context_free(context);
        return cp0;
    }

    CpuState capture_state() {
        CpuState state;
        for (unsigned number = 0; number < reg::count; ++number) {
            state.gpr[number] = reg(number);
        }
        state.pc = pc();
        state.cp0 = read_cp0();
        return state;
    }

    KernelInfo kernel_info() const {
        KernelInfo info;
        const auto stream = find("stream_start");
        const std::string& bytes = image.segments.front().bytes;
        // The stream begins with a 13-byte LZMA-alone header. Unless it lies whole within the
        // image's bytes, info goes back with known left as it was.
        if (!stream || *stream < layout::link_base || *stream - layout::link_base + 13 > bytes.size()) {
            return info;
        }
        // The header holds one byte of properties and four of dictionary size, so the uncompressed
        // size starts at byte 5. Only the lower four of its eight bytes are read. They come from
        // the file's bytes, as the copy in RAM may have been overwritten.
        const std::uint32_t size_offset = *stream - layout::link_base + 5;
        info.known = true;
        std::memcpy(&info.size, bytes.data() + size_offset, sizeof info.size);
        // A size that would run past the end of RAM is still reported, but without a hash.
        if (info.size != 0 && std::uint64_t(physical(kernel_entry)) + info.size <= options.ram_size) {
            std::string kernel(info.size, '\0');
            read_raw(kernel_entry, kernel.data(), kernel.size());
            info.sha256 = sha256_hex(kernel);
        }
        return info;
    }
};

Board::Board(const std::string& image_path, Options options) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.self = this;
    impl.options = std::move(options);
    // Memory is mapped in pages of 4 KiB, so the size has to be a multiple of that, and the upper
    // bound keeps RAM clear of the devices above it.
    if (impl.options.ram_size == 0 || impl.options.ram_size > ram::max_size || impl.options.ram_size % 0x1000 != 0) {
        throw LoadError("board: RAM size " + hex32(impl.options.ram_size) + " must be whole pages below 0x1e000000");
    }
    impl.uart.stuck = impl.options.uart_stuck;
    impl.uart.on_byte = impl.options.on_console_byte;
    // The order of the following steps matters. The image needs mapped RAM, the symbols are
    // compared with the image, the instruction scan uses the symbols, and the phases use the
    // scan's code_size and watched addresses. The guard comes after loader_run has been looked up.
    impl.open_engine();
    impl.load_image(image_path);
    impl.load_symbols(image_path);
    impl.add_instruction_hooks();
    impl.set_up_phases();
    impl.loader_run_address = impl.find("loader_run");
    impl.console_printf_address = impl.find("console_printf");
    impl.set_up_guard();
    if (impl.console_printf_address) {
        impl.add_hook_at(*impl.console_printf_address, reinterpret_cast<void*>(Impl::on_console_printf), &impl);
    }
    impl.set_entry_registers();
    impl.set_reset_state();
}

Board::~Board() = default;

const Report& Board::run() {
    Impl& impl = *impl_;
    // The loader runs once per Board, and later calls return the report of that run.
    if (impl.ran) {
        return impl.report;
    }
    impl.ran = true;
    impl.stop = Outcome::none;
    impl.instruction_limit = impl.options.max_instructions;
    impl.track_stack = true;
    impl.emulate(impl.entry, never_reached);
    impl.track_stack = false;

    Report& report = impl.report;
    if (impl.kernel_reached) {
        // Registers and the kernel area as the kernel's first instruction finds them.
        report.registers = impl.capture_state();
        // Taken before the kernel may run, since the kernel could change its own image and with it
        // the hash.
        report.kernel = impl.kernel_info();
        report.instructions_to_kernel = impl.instructions;
        if (impl.options.run_kernel && impl.stop == Outcome::kernel) {
            // Cleared because stop_with and emulate keep an outcome that is already set, and
            // Outcome::none is what lets the second run record its own.
            impl.stop = Outcome::none;
            impl.emulate(kernel_entry, never_reached);
        }
        // However the kernel's own run ended, the loader had succeeded, so the outcome stays
        // kernel.
        impl.stop = Outcome::kernel;
    } else {
        // Unicorn returned without an error and no hook gave a reason. It is reported as a fault
        // rather than left as none.
        if (impl.stop == Outcome::none) {
            impl.stop = Outcome::fault;
            impl.fault = "the CPU stopped at " + hex32(impl.pc()) + " for no known reason";
        }
        report.registers = impl.capture_state();
        report.kernel = impl.kernel_info();
        report.instructions_to_kernel = impl.instructions;
    }
    report.outcome = impl.stop;
    report.fault = impl.fault;
    report.pc = report.registers.pc;
    report.console = impl.uart.bytes;
    report.uart = {impl.uart.lsr_loads, impl.uart.thr_stores};
    report.cache_events = impl.cache_events;
    const std::uint32_t startup_begin = impl.load_address;
    for (const CacheEvent& event : report.cache_events) {
        add(report.cache, event);
        // Only start-up's copy at the load address counts as start-up here, unlike in the phase
        // counts, which cover both copies.
        const bool in_startup = event.pc >= startup_begin && event.pc - startup_begin < layout::startup_size;
        add(in_startup ? report.cache_startup : report.cache_loader, event);
    }
    // Includes the kernel's own instructions if it was run, unlike instructions_to_kernel.
    report.instructions = impl.instructions;
    report.phases = impl.phases;
    report.guarded = impl.rules.has_value();
    report.kernel_area_stores = impl.kernel_area_stores;
    report.kernel_area_wide_stores = impl.kernel_area_wide_stores;
    report.violations = impl.violation_count;
    report.first_violations = impl.violations;
    report.console_printf_calls = impl.console_printf_calls;
    report.stack_low_water = impl.stack_low_water == std::numeric_limits<std::uint32_t>::max()
                                 ? report.registers.gpr[reg::sp]
                                 : impl.stack_low_water;
    return report;
}

const Report& Board::report() const { return impl_->report; }

CallResult Board::call(std::string_view symbol, std::initializer_list<std::uint32_t> args, CallOptions options) {
    return call(symbol_or_throw(symbol), args, options);
}

CallResult Board::call(std::uint32_t address, std::initializer_list<std::uint32_t> args, CallOptions options) {
    Impl& impl = *impl_;
    // Four is what o32 passes in registers. A routine with more arguments needs the caller to
    // write them to the stack's memory first and to choose stack_top to suit.
    if (args.size() > 4) {
        throw std::invalid_argument("board: call() takes at most four arguments");
    }
    // The routine runs at its link address, so the image must sit there.
    const std::string& bytes = impl.image.segments.front().bytes;
    // The code may not have been copied there yet, or an earlier run may have overwritten it. Only
    // the segment's file bytes are restored, so .bss keeps what earlier runs left in it.
    if (read(layout::link_base, bytes.size()) != bytes) {
        impl.write(layout::link_base, bytes.data(), bytes.size());
    }
    std::uint32_t stack_top = options.stack_top;
    if (stack_top == 0) {
        stack_top = impl.find("stack_top").value_or(layout::stack_top(impl.segment_size));
    }
    // Goes first, as it fills a0 to a3, sp and ra with the boot loader's values, which the lines
    // below replace for this call.
    impl.set_entry_registers();
    unsigned index = 0;
    for (std::uint32_t value : args) {
        impl.set_reg(reg::a0 + index++, value);
    }
    impl.set_reg(reg::sp, stack_top - layout::stack_pointer_gap);
    // The routine's return lands on the address that emulate() is told to stop at, and so ends the
    // call.
    impl.set_reg(reg::ra, rom::call_return);
    // o32 position-independent code expects its own address in t9.
    impl.set_reg(reg::t9, address);

    // The counters run on over the Board's whole life, so the call's share is found by subtracting
    // these starting values.
    const std::size_t console_before = impl.uart.bytes.size();
    const UartCounts uart_before{impl.uart.lsr_loads, impl.uart.thr_stores};
    const std::uint64_t instructions_before = impl.instructions;
    impl.stop = Outcome::none;
    impl.fault.clear();
    impl.instruction_limit = instructions_before + options.max_instructions;
    // A call is a run of its own: an earlier run's kernel does not colour its outcome.
    const bool kernel_reached_before = impl.kernel_reached;
    impl.kernel_reached = false;
    // The call's violations are its own; the run's are put back after it.
    const std::uint64_t run_violation_count = std::exchange(impl.violation_count, 0);
    // Also empties the list, which gives the call the full violations_kept places for its own
    // entries.
    std::vector<Violation> run_violations = std::exchange(impl.violations, {});
    impl.calling = true;
    impl.emulate(address, rom::call_return);
    impl.calling = false;
    // Puts back an earlier run's flag, or keeps it set if the call itself reached the kernel.
    impl.kernel_reached = impl.kernel_reached || kernel_reached_before;

    CallResult result;
    result.pc = impl.pc();
    result.outcome = impl.stop;
    result.fault = impl.fault;
    // A normal return is no outcome from any hook together with the CPU standing at call_return.
    // Anywhere else, the routine did not finish.
    if (result.outcome == Outcome::none && result.pc != rom::call_return) {
        result.outcome = Outcome::fault;
        result.fault = "the CPU stopped at " + hex32(result.pc) + " for no known reason";
    }
    result.v0 = impl.reg(reg::v0);
    result.console = impl.uart.bytes.substr(console_before);
    result.lsr_loads = impl.uart.lsr_loads - uart_before.lsr_loads;
    result.thr_stores = impl.uart.thr_stores - uart_before.thr_stores;
    result.instructions = impl.instructions - instructions_before;
    // Hands the call's count to the result and puts the run's count back in one step, and the next
    // line does the same for the list.
    result.violations = std::exchange(impl.violation_count, run_violation_count);
    result.first_violations = std::exchange(impl.violations, std::move(run_violations));
    impl.stop = Outcome::none;
    return result;
}

void Board::add_code_hook(std::uint32_t address, std::function<void(Board&, std::uint32_t)> hook) {
    Impl& impl = *impl_;
    // Each hook is allocated separately, because Unicorn keeps its address and a growing vector
    // would move elements stored in place.
    impl.user_hooks.push_back(std::make_unique<Impl::UserHook>(Impl::UserHook{&impl, std::move(hook)}));
    impl.add_hook_at(address, reinterpret_cast<void*>(Impl::on_user_hook), impl.user_hooks.back().get());
}

void Board::write(std::uint32_t address, const void* bytes, std::size_t size) { impl_->write(address, bytes, size); }
void Board::write(std::uint32_t address, std::string_view bytes) { impl_->write(address, bytes.data(), bytes.size()); }
void Board::write_word(std::uint32_t address, std::uint32_t value) { impl_->write(address, &value, sizeof value); }
void Board::fill(std::uint32_t address, std::size_t size, std::uint8_t value) {
    const std::string bytes(size, static_cast<char>(value));
    impl_->write(address, bytes.data(), bytes.size());
}

std::string Board::read(std::uint32_t address, std::size_t size) const {
    std::string bytes(size, '\0');
    // Unlike word_at, which gives 0, a failed read throws here.
    if (size != 0 && !impl_->read_raw(address, bytes.data(), size)) {
        throw std::out_of_range("board: cannot read " + std::to_string(size) + " bytes at " + hex32(address));
    }
    return bytes;
}

std::uint32_t Board::read_word(std::uint32_t address) const {
    std::uint32_t word;
    const std::string bytes = read(address, sizeof word);
    std::memcpy(&word, bytes.data(), sizeof word);
    return word;
}

std::uint32_t Board::reg(unsigned number) const { return impl_->reg(number); }
void Board::set_reg(unsigned number, std::uint32_t value) { impl_->set_reg(number, value); }
std::uint32_t Board::pc() const { return impl_->pc(); }
// Runs the coprocessor-0 probe on the engine and restores the registers after it, which also works
// from inside a code hook.
CpuState Board::state() const { return impl_->capture_state(); }

bool Board::has_symbols() const { return !impl_->symbol_file.empty(); }
std::optional<std::uint32_t> Board::symbol(std::string_view name) const { return impl_->find(name); }
std::uint32_t Board::symbol_or_throw(std::string_view name) const {
    if (auto value = impl_->find(name)) {
        return *value;
    }
    throw std::invalid_argument("board: no symbol " + std::string(name) +
                                (has_symbols() ? " in " + impl_->symbol_file : " (no symbol file beside the image)"));
}

std::uint32_t Board::entry_point() const { return impl_->entry; }
std::uint32_t Board::load_address() const { return impl_->load_address; }
// The address the segment was linked at, which differs from load_address() when the options moved
// the image.
std::uint32_t Board::segment_address() const { return impl_->image.segments.front().vaddr; }
// The bytes as they stand in the file, not the present contents of RAM.
const std::string& Board::segment() const { return impl_->image.segments.front().bytes; }
const std::string& Board::image_path() const { return impl_->image.path; }
const std::string& Board::symbol_path() const { return impl_->symbol_file; }

}  // namespace board
