// The emulated board: a MIPS32 34K-family CPU on the Unicorn engine with RAM from
// physical 0, a 16550-style UART at physical 0x1E000C00 and a boot-loader stand-in.
//
// Usage:
//   board::Options options;                 // load address, boot args, bounds, RAM size
//   board::Board b("build/loader.elf", options);   // throws board::LoadError
//   b.write(layout::bss_start(size), garbage);      // optional pre-fill before the run
//   b.add_code_hook(address, [](board::Board& b, std::uint32_t pc) { b.reg(board::reg::t0); });
//   const board::Report& r = b.run();       // runs to "kernel", "halted" or "timeout"
//                                           // ("fault": an exception the CPU cannot take)
//   r.console, r.cache_events, r.registers.gpr[board::reg::a0], b.read(0x80001000, 16)
//   r.violations, r.first_violations        // the memory guard: accesses the layout forbids
//
//   board::Board b(path);                   // routines on the real instruction set:
//   b.write(0x80100000, "text");            // the image is copied to its link base,
//   board::CallResult c = b.call("console_write", {0, 0x80100000, 4});
//   c.v0, c.console, c.lsr_loads, c.thr_stores, c.outcome
//
// Addresses are virtual: KSEG0 (0x8...) and KSEG1 (0xA...) reach RAM from physical 0.
// Symbols come from the image's X.sym.elf beside X.elf; without it the board still boots.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// General-purpose register numbers, for CpuState::gpr and Board::reg.
namespace reg {
constexpr unsigned zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7;
constexpr unsigned t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15;
constexpr unsigned s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21, s6 = 22, s7 = 23;
constexpr unsigned t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31;
constexpr unsigned count = 32;
}  // namespace reg

// What the boot-loader stand-in leaves in the registers at entry.
namespace entry {
constexpr std::array<std::uint32_t, 4> default_boot_args = {0x0A0A0A0A, 0x1A1A1A1A, 0x2A2A2A2A, 0x3A3A3A3A};
constexpr std::uint32_t status = 0x00400004;  // BEV and ERL, as after reset
constexpr std::uint32_t fp = 0xF0F0F0F0;
constexpr std::uint32_t gp = 0x6A6A6A6A;
constexpr std::uint32_t k0 = 0x4B4B0000;
constexpr std::uint32_t k1 = 0x4B4B1111;
constexpr std::uint32_t scratch = 0xDEAD0000;  // at, v0, v1, t0..t9 get this plus their number
constexpr std::uint32_t s(unsigned i) { return 0x50000000 + i * 0x01111111; }  // s0..s7
// Returning to the boot loader lands in a branch-to-self in the boot ROM: "halted" there.
constexpr std::uint32_t boot_loader_return = 0xBFC00400;
}  // namespace entry

namespace ram {
constexpr std::uint32_t default_size = 64u << 20;
constexpr std::uint32_t max_size = 0x1E000000;  // the SoC's registers start there
}  // namespace ram

constexpr std::uint64_t default_max_instructions = 8'000'000'000ull;

enum class Outcome : std::uint8_t { none, kernel, halted, timeout, fault };
std::string_view outcome_name(Outcome outcome);

struct Options {
    std::optional<std::uint32_t> load_address;  // default: the segment's own address
    std::array<std::uint32_t, 4> boot_args = entry::default_boot_args;
    bool run_kernel = false;  // keep running after the kernel's first instruction
    bool uart_stuck = false;  // LSR reports 0x20 but never 0x40
    std::uint64_t max_instructions = default_max_instructions;
    std::uint32_t ram_size = ram::default_size;
    // Checks every load and store of the loader against its link layout (needs the symbol
    // file). Each access costs a call into the board: on a 460M-instruction boot, 70 to 136M
    // instructions/s with it and 90 to 104M/s without, on a shared machine (no clear cost).
    // Benchmarks may switch it off.
    bool guard = true;
    // Called with each byte stored to THR, as it is stored (board-run streams them).
    std::function<void(std::uint8_t)> on_console_byte;
};

// An image file that cannot be booted: missing, truncated, not MIPS32 LE, no PT_LOAD...
// The message names the file.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Coprocessor 0 as the emulated CPU reads it, except compare: Unicorn keeps no Compare
// register, so it is the last value an MTC0 Compare in the loaded code wrote (0 before).
// The CPU masks read-only bits of what the code writes (Status in particular).
struct Cp0 {
    std::uint32_t status = 0, cause = 0, compare = 0, watchlo = 0, watchhi = 0;
};

struct CpuState {
    std::array<std::uint32_t, reg::count> gpr{};
    std::uint32_t pc = 0;
    Cp0 cp0;
};

enum class CacheKind : std::uint8_t { writeback_inv_d, invalidate_i, sync, other };

// One CACHE or SYNC executed, in program order. For SYNC, op and address are 0.
struct CacheEvent {
    CacheKind kind;
    std::uint32_t op;       // the CACHE instruction's op field, bits 20..16
    std::uint32_t address;  // effective address: base register + signed offset
    std::uint32_t pc;
    bool operator==(const CacheEvent&) const = default;
};

struct CacheOpSummary {
    std::uint64_t count = 0;
    std::uint32_t low = 0, high = 0;  // lowest and highest line address; valid when count > 0
};

struct CacheSummary {
    CacheOpSummary writeback_inv_d, invalidate_i;
    std::uint64_t sync = 0;
    std::uint64_t other = 0;  // CACHE with any other op
};

struct UartCounts {
    std::uint64_t lsr_loads = 0;
    std::uint64_t thr_stores = 0;
};

struct KernelInfo {
    bool known = false;        // a symbol file gave the stream's place
    std::uint32_t size = 0;    // low 32 bits of the stream header's size
    std::string sha256;        // hex, of size bytes at 0x80001000; empty when not known or too big
};

// A load or store the loader had no business making, as the memory guard saw it.
// kind: "store" or "load" outside the regions of its phase, "device" for any device
// access but a store to THR or a load of LSR.
struct Violation {
    std::uint32_t pc = 0;
    std::uint32_t address = 0;  // as the code gave it (virtual)
    std::uint32_t size = 0;
    std::string kind;
    bool operator==(const Violation&) const = default;
};

constexpr std::size_t violations_kept = 16;

// Instructions by the part of the boot that ran them. Start-up counts at both of its
// places; decoding is lzma_decode; console the five console routines; cache maintenance
// the loader's blocks that hold CACHE instructions; other the rest of the loader; kernel
// whatever runs from the kernel's first instruction on.
struct PhaseCounts {
    std::uint64_t startup = 0, decoding = 0, cache_maintenance = 0, console = 0, other = 0, kernel = 0;
};

struct Report {
    Outcome outcome = Outcome::none;
    std::string fault;      // for Outcome::fault: what the CPU ran into
    std::uint32_t pc = 0;
    std::string console;    // every byte stored to THR
    CpuState registers;     // at the outcome (for "kernel": at its first instruction)
    UartCounts uart;
    std::vector<CacheEvent> cache_events;
    CacheSummary cache, cache_startup, cache_loader;  // all, pc inside start-up, the rest
    KernelInfo kernel;
    std::uint64_t instructions = 0;            // executed in the whole run
    std::uint64_t instructions_to_kernel = 0;  // executed before the kernel's first one
    PhaseCounts phases;                        // instructions, split by phase (needs the symbol file)
    std::uint64_t console_printf_calls = 0;
    std::uint32_t stack_low_water = 0;
    // Stores into the kernel area from loader_run up to the kernel (needs the guard's hook):
    // the decoder writes each output byte with one byte store.
    std::uint64_t kernel_area_stores = 0, kernel_area_wide_stores = 0;
    bool guarded = false;             // the memory guard watched the loader
    std::uint64_t violations = 0;     // counted until the kernel's first instruction
    std::vector<Violation> first_violations;  // the first violations_kept of them
};

struct CallResult {
    Outcome outcome = Outcome::none;  // none: the routine returned
    std::string fault;
    std::uint32_t v0 = 0;
    std::string console;  // bytes stored to THR during the call
    std::uint64_t lsr_loads = 0, thr_stores = 0, instructions = 0;
    std::uint32_t pc = 0;  // where it stopped
    std::uint64_t violations = 0;  // the memory guard's rules for a call: see Board::call
    std::vector<Violation> first_violations;
};

struct CallOptions {
    std::uint32_t stack_top = 0;  // 0: the image's stack_top symbol (or below the image's copy)
    std::uint64_t max_instructions = 200'000'000;
};

class Board {
public:
    explicit Board(const std::string& image_path, Options options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Runs from the entry to an outcome; once per board.
    const Report& run();
    const Report& report() const;

    // Runs one routine of the loader at its link address: a0..a3 = args, a fresh stack,
    // ra = a return address that ends the call, the other registers as at entry and
    // coprocessor 0 as it is. The image is copied to the link base first. The memory guard
    // checks only what no routine may do whatever its arguments: store into the copy area,
    // load behind the image's end, touch a device register but THR (stored) and LSR (loaded).
    CallResult call(std::string_view symbol, std::initializer_list<std::uint32_t> args = {},
                    CallOptions options = {});
    CallResult call(std::uint32_t address, std::initializer_list<std::uint32_t> args = {},
                    CallOptions options = {});

    // Called before the instruction at address runs (each time it runs); may read registers.
    void add_code_hook(std::uint32_t address, std::function<void(Board&, std::uint32_t pc)> hook);

    void write(std::uint32_t address, const void* bytes, std::size_t size);
    void write(std::uint32_t address, std::string_view bytes);
    void write_word(std::uint32_t address, std::uint32_t value);
    void fill(std::uint32_t address, std::size_t size, std::uint8_t value);
    std::string read(std::uint32_t address, std::size_t size) const;
    std::uint32_t read_word(std::uint32_t address) const;

    std::uint32_t reg(unsigned number) const;  // also from inside a hook
    void set_reg(unsigned number, std::uint32_t value);
    std::uint32_t pc() const;
    CpuState state() const;  // registers and coprocessor 0 now; also from inside a hook

    // Symbols of the X.sym.elf beside the image (link addresses); empty without it.
    bool has_symbols() const;
    std::optional<std::uint32_t> symbol(std::string_view name) const;
    std::uint32_t symbol_or_throw(std::string_view name) const;

    std::uint32_t entry_point() const;    // where the run starts
    std::uint32_t load_address() const;   // where the segment was placed
    std::uint32_t segment_address() const;  // the segment's own p_vaddr
    const std::string& segment() const;   // the segment's file bytes
    const std::string& image_path() const;
    const std::string& symbol_path() const;  // empty when there is no symbol file

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// "X.elf" -> "X.sym.elf"; any other name gets ".sym.elf" appended.
std::string symbol_path_for(const std::string& image_path);

std::string hex32(std::uint32_t value);  // "0x%08x"

}  // namespace board
