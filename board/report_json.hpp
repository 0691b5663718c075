// The board's report as one JSON object (board-run --report and the tests share it):
// addresses and register values as "0x%08x" strings, counts as numbers.
#pragma once

#include "board/board.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace board {

nlohmann::json report_to_json(const Report& report);

// Writes the JSON to path through a temporary file beside it and a rename, so a reader
// never sees half a report. Throws std::runtime_error naming the path on failure.
void write_report_file(const std::string& path, const Report& report);

}  // namespace board
