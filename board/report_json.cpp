// Report to JSON: the field names are the interface the tests and scripts read.
#include "board/report_json.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace board {
namespace {

std::string to_hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The bytes are taken as unsigned: where char is signed, 0xFF would shift to a negative index.
    // Each byte gives two digits, so 0x0A becomes 0a.
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// With a count of 0 there is no address to show, so low and high become null; the keys stay, and
// readers need not test for them.
void put_op(nlohmann::json& out, const std::string& name, const CacheOpSummary& op) {
    out[name] = op.count;
    out[name + "_low"] = op.count ? nlohmann::json(hex32(op.low)) : nlohmann::json(nullptr);
    out[name + "_high"] = op.count ? nlohmann::json(hex32(op.high)) : nlohmann::json(nullptr);
}

nlohmann::json cache_json(const CacheSummary& summary) {
    nlohmann::json out = nlohmann::json::object();
    put_op(out, "writeback_inv_d", summary.writeback_inv_d);
    put_op(out, "invalidate_i", summary.invalidate_i);
    out["sync"] = summary.sync;
    out["other"] = summary.other;
    return out;
}

}  // namespace

nlohmann::json report_to_json(const Report& report) {
    nlohmann::json out = nlohmann::json::object();
    out["outcome"] = std::string(outcome_name(report.outcome));
    // The one key that depends on the outcome: readers must expect it to be absent unless the
    // outcome is a fault.
    if (report.outcome == Outcome::fault) {
        out["fault"] = report.fault;
    }
    out["pc"] = hex32(report.pc);
    // Written as hex because the console may send bytes that are not valid UTF-8, and dump throws
    // on such strings.
    out["console_hex"] = to_hex(report.console);

    // The order here does not reach the output, since nlohmann::json sorts object keys by name.
    static constexpr std::pair<const char*, unsigned> registers[] = {
        {"a0", reg::a0}, {"a1", reg::a1}, {"a2", reg::a2}, {"a3", reg::a3}, {"t9", reg::t9}, {"sp", reg::sp},
        {"ra", reg::ra}, {"s0", reg::s0}, {"s1", reg::s1}, {"s2", reg::s2}, {"s3", reg::s3}, {"s4", reg::s4},
        {"s5", reg::s5}, {"s6", reg::s6}, {"s7", reg::s7}, {"fp", reg::fp}, {"gp", reg::gp}, {"k0", reg::k0},
        {"k1", reg::k1},
    };
    // The assignment returns the stored element, so gpr refers to the object inside out and the
    // loop fills it in place.
    nlohmann::json& gpr = out["registers"] = nlohmann::json::object();
    for (const auto& [name, number] : registers) {
        gpr[name] = hex32(report.registers.gpr[number]);
    }
    const Cp0& cp0 = report.registers.cp0;
    out["cp0"] = {{"status", hex32(cp0.status)},   {"cause", hex32(cp0.cause)},     {"compare", hex32(cp0.compare)},
                  {"watchlo", hex32(cp0.watchlo)}, {"watchhi", hex32(cp0.watchhi)}};
    out["uart"] = {{"lsr_loads", report.uart.lsr_loads}, {"thr_stores", report.uart.thr_stores}};

    // The totals lie directly in this object, with the startup and loader summaries nested beside
    // them under their own keys.
    nlohmann::json cache = cache_json(report.cache);
    cache["startup"] = cache_json(report.cache_startup);
    cache["loader"] = cache_json(report.cache_loader);
    out["cache"] = cache;

    // An empty digest is written as null, so that it cannot be mistaken for a hash.
    out["kernel"] = {{"size", report.kernel.size},
                     {"sha256", report.kernel.sha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(report.kernel.sha256)}};
    out["instructions"] = report.instructions;
    out["instructions_to_kernel"] = report.instructions_to_kernel;
    const PhaseCounts& phases = report.phases;
    out["phases"] = {{"startup", phases.startup}, {"decoding", phases.decoding},
                     {"cache_maintenance", phases.cache_maintenance}, {"console", phases.console},
                     {"other", phases.other}, {"kernel", phases.kernel}};
    out["console_printf_calls"] = report.console_printf_calls;
    out["stack_low_water"] = hex32(report.stack_low_water);
    out["kernel_area_stores"] = {{"count", report.kernel_area_stores}, {"wider_than_byte", report.kernel_area_wide_stores}};
    out["guarded"] = report.guarded;
    out["violations"] = report.violations;
    // Set to an array before the loop, so that a run without violations gives an empty list rather
    // than null.
    nlohmann::json& first = out["first_violations"] = nlohmann::json::array();
    for (const Violation& violation : report.first_violations) {
        first.push_back({{"pc", hex32(violation.pc)},
                         {"address", hex32(violation.address)},
                         {"size", violation.size},
                         {"kind", violation.kind}});
    }
    return out;
}

void write_report_file(const std::string& path, const Report& report) {
    // Built before the file is opened, so an exception from dump leaves no temporary file behind.
    const std::string text = report_to_json(report).dump(2) + "\n";
    // Placed beside the target so that the rename stays within one file system; the process id
    // keeps runs at the same time from writing to one temporary file.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes the buffered text out before the stream is tested, so that an error such as a
        // full disk shows here. The inner block then closes the file ahead of the rename.
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            throw std::runtime_error("cannot write the report " + temporary);
        }
    }
    std::error_code error;
    // On POSIX this replaces an existing report in one step: a reader finds the old report or the
    // complete new one. The error_code form allows the temporary file to be removed before
    // throwing.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write the report " + path + ": " + error.message());
    }
}

}  // namespace board
