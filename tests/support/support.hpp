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

// Root reads and writes despite permission bits. Tests of those bits run their program as
// this user and group (nobody, nogroup) when they run as root.
constexpr unsigned unprivileged_id = 65534;

// Like run(), but as root the child drops its supplementary groups, its gid and its uid to
// unprivileged_id before exec. Run as another user, it runs the program as that user.
run_result run_unprivileged(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& environment = {});

// Empty when run_unprivileged can start this build's mkloader; otherwise why not, for a
// test's skip message.
std::string unprivileged_cannot_run_mkloader();

// Lets run_unprivileged's user into the folder: open to others for reading and entering,
// and, when `writable` and running as root, owned by that user so that it can write there.
void open_to_unprivileged(const std::filesystem::path& folder, bool writable = false);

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

// liblzma's decoding of a whole LZMA-alone stream into at most `capacity` bytes; empty
// unless it reached the stream's end.
std::vector<std::uint8_t> liblzma_decode_alone(const std::vector<std::uint8_t>& stream, std::size_t capacity);

// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace test_support
