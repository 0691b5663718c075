// Helpers shared by the tests: temporary folders, files, running host programs, and
// building loader images with mkloader.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Paths of the build, fixed when the tests are configured.
std::string mkloader_path();
std::string board_run_path();
std::string build_dir();

// A fresh folder under the system's temporary folder, removed with its contents.
struct temp_dir {
    std::filesystem::path path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program with its arguments (no shell), capturing what it prints. `environment`
// sets variables for the program on top of the tests' own (e.g. {{"TMPDIR", folder}}).
run_result run(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& environment = {});

// An image made by mkloader: the file, its symbol file and what mkloader printed.
struct image {
    std::string elf;
    std::string symbols;
    run_result build;
};

// mkloader --kernel: `kernel` compressed with the given extra flags (e.g. {"--lc", "0"}).
image make_kernel_image(const temp_dir& dir, const std::vector<std::uint8_t>& kernel,
                        const std::vector<std::string>& flags = {}, const std::string& name = "image");
// mkloader --stream: `stream` embedded byte for byte.
image make_stream_image(const temp_dir& dir, const std::vector<std::uint8_t>& stream,
                        const std::string& name = "image");

// Runs a liblzma coder already set up in `strm` over all of `input` and ends it. The
// output holds what it produced (at most `capacity` bytes); false unless the coder
// reached its end.
bool lzma_run_to_end(lzma_stream& strm, const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                     std::size_t capacity);

// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace test_support
