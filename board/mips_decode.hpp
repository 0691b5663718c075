// Decoding of the few MIPS32 instructions the board looks for in loaded code: CACHE and
// SYNC (recorded) and the unconditional branch-to-self that means the CPU has halted.
#pragma once

#include <cstdint>

namespace board::mips {

constexpr std::uint32_t opcode(std::uint32_t word) { return word >> 26; }
constexpr std::uint32_t rs(std::uint32_t word) { return (word >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t word) { return (word >> 16) & 31; }
constexpr std::int32_t offset16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

constexpr std::uint32_t op_special = 0x00;
constexpr std::uint32_t op_regimm = 0x01;
constexpr std::uint32_t op_j = 0x02;
constexpr std::uint32_t op_beq = 0x04;
constexpr std::uint32_t op_beql = 0x14;
constexpr std::uint32_t op_first_memory = 0x20;  // loads, stores, CACHE and PREF from here up
constexpr std::uint32_t op_cache = 0x2F;
constexpr std::uint32_t regimm_bgez = 0x01;
constexpr std::uint32_t regimm_bgezal = 0x11;
constexpr std::uint32_t funct_sync = 0x0F;

constexpr std::uint32_t cache_hit_writeback_inv_d = 0x15;
constexpr std::uint32_t cache_hit_invalidate_i = 0x10;

// CACHE op, offset(base): opcode 0x2F, base in rs, op in bits 20..16.
constexpr bool is_cache(std::uint32_t word) { return opcode(word) == op_cache; }
constexpr std::uint32_t cache_op(std::uint32_t word) { return rt(word); }

// SYNC stype: SPECIAL with rs, rt and rd zero and function 0x0F.
constexpr bool is_sync(std::uint32_t word) { return (word & 0xFFFFF83F) == funct_sync; }

// MTC0 rt, Compare (register 11, select 0); rt holds the value.
constexpr std::uint32_t cp0_compare = 11;
constexpr bool is_mtc0_compare(std::uint32_t word) { return (word & 0xFFE0FFFF) == (0x40800000 | (cp0_compare << 11)); }

// An instruction that makes one data access: the integer and FPU loads and stores, LL
// and SC (CACHE and PREF make none on the board's CPU).
constexpr bool is_data_access(std::uint32_t word) {
    const std::uint32_t op = opcode(word);
    return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2E) || op == 0x30 || op == 0x31 || op == 0x35 ||
           op == 0x38 || op == 0x39 || op == 0x3D;
}

// Where an unconditional PC-relative branch or a J at pc goes; 1 (never an instruction
// address) when the word is neither.
constexpr std::uint32_t unconditional_target(std::uint32_t word, std::uint32_t pc) {
    const std::uint32_t relative = pc + 4 + (static_cast<std::uint32_t>(offset16(word)) << 2);
    switch (opcode(word)) {
    case op_beq:
    case op_beql:
        return rs(word) == rt(word) ? relative : 1;
    case op_regimm:
        return rs(word) == 0 && (rt(word) == regimm_bgez || rt(word) == regimm_bgezal) ? relative : 1;
    case op_j:
        return ((pc + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
    default:
        return 1;
    }
}

// The CPU can never leave a branch-to-self whose delay slot touches no memory.
constexpr bool is_halt_loop(std::uint32_t branch, std::uint32_t delay_slot, std::uint32_t pc) {
    return unconditional_target(branch, pc) == pc && opcode(delay_slot) < op_first_memory &&
           unconditional_target(delay_slot, pc + 4) == 1;
}

static_assert(is_halt_loop(0x1000FFFF, 0x00000000, 0x80001000));  // b . ; nop
static_assert(is_halt_loop(0x08000400, 0x00000000, 0x80001000));  // j . ; nop
static_assert(!is_halt_loop(0x1000FFFE, 0x00000000, 0x80001000));  // b to the word before
static_assert(!is_halt_loop(0x1000FFFF, 0xAD000000, 0x80001000));  // sw in the delay slot
static_assert(!is_halt_loop(0x1420FFFF, 0x00000000, 0x80001000));  // bne at, zero, .
static_assert(is_cache(0xBD150000) && cache_op(0xBD150000) == cache_hit_writeback_inv_d);
static_assert(is_mtc0_compare(0x40885800) && !is_mtc0_compare(0x40885801) && !is_mtc0_compare(0x40086800));
static_assert(is_sync(0x0000000F) && !is_sync(0x0000000C));
static_assert(is_data_access(0x8D090000) && is_data_access(0xA1000000) && !is_data_access(0xBD150000));  // lw, sb, cache

}  // namespace board::mips
