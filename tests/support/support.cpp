// Shared test helpers: folders, files, child processes and image building.
#include "tests/support/support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {

// Gives the tests scratch folders, whole-file reads and writes, child processes and mkloader
// images. A temp_dir owns a folder for as long as it lives, and both image building and process
// capture keep their files in one. Both public run functions go through run_child, which forks,
// redirects the child's output into files and reads them back after the child ends. The image
// makers write their input, run mkloader on it and throw if it fails. The liblzma helpers need a
// freshly initialised coder and release it themselves.
std::string mkloader_path() { return TEST_MKLOADER; }
std::string board_run_path() { return TEST_BOARD_RUN; }
std::string build_dir() { return TEST_BUILD_DIR; }

temp_dir::temp_dir() {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "brisvel-test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // A test may have taken away the owner's rights on the folder, and remove_all needs them to
    // list and delete entries. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

run_result run_child(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment, bool drop_root) {
    // Output goes to files, not pipes: a child that prints a lot can't block on a full pipe while
    // the parent sits in waitpid.
    temp_dir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Opened before root is dropped, because mkdtemp makes the folder accessible to its owner
        // only.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int none = open("/dev/null", O_RDONLY);
        // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126 marks
        // failed set-up, 127 a failed exec.
        if (out < 0 || err < 0 || none < 0) _exit(126);
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [name, value] : environment)
            if (setenv(name.c_str(), value.c_str(), 1) != 0) _exit(126);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or gid.
        if (drop_root && geteuid() == 0) {
            const gid_t group = unprivileged_id;
            if (setgroups(1, &group) != 0 || setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0 ||
                getuid() != unprivileged_id || geteuid() != unprivileged_id)
                _exit(126);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run_result r;
    // Death by a signal maps to 128 plus its number, so a segmentation fault (11) gives 139 and
    // can't pass for an ordinary exit status 1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto text = [](const std::string& p) {
        const auto bytes = read_file(p);
        return std::string(bytes.begin(), bytes.end());
    };
    r.out = text(out_path);
    r.err = text(err_path);
    return r;
}

}  // namespace

run_result run(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& environment) {
    return run_child(argv, environment, false);
}

run_result run_unprivileged(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& environment) {
    return run_child(argv, environment, true);
}

std::string unprivileged_cannot_run_mkloader() {
    // The static initialiser runs the probe once per test process; later calls return the stored
    // reason.
    static const std::string reason = [] {
        const run_result r = run_unprivileged({mkloader_path(), "--help"});
        const std::string user = "user " + std::to_string(unprivileged_id);
        if (r.exit_code == 0) return std::string();
        if (r.exit_code == 126) return "this test process cannot switch to " + user;
        return user + " cannot run " + mkloader_path() + " (exit status " + std::to_string(r.exit_code) +
               "): the checkout lies in a folder that others cannot enter, or its build is closed to them";
    }();
    return reason;
}

void open_to_unprivileged(const std::filesystem::path& folder, bool writable) {
    namespace fs = std::filesystem;
    // For a folder, the execute bit is the right to enter it. Without root no chown is needed, as
    // the child then keeps the caller's own user.
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (writable && geteuid() == 0 && chown(folder.c_str(), unprivileged_id, unprivileged_id) != 0)
        throw std::runtime_error("cannot hand " + folder.string() + " to user " + std::to_string(unprivileged_id));
}

namespace {

image make_image(const temp_dir& dir, const std::string& input_flag, const std::vector<std::uint8_t>& input,
                 const std::vector<std::string>& flags, const std::string& name) {
    // File names derive from `name`, so two images in one folder need different names or the
    // second overwrites the first.
    const std::string input_path = dir.file(name + ".input");
    write_file(input_path, input);
    image img{dir.file(name + ".elf"), dir.file(name + ".sym.elf"), {}};
    std::vector<std::string> argv{mkloader_path(), input_flag, input_path, "-o", img.elf};
    argv.insert(argv.end(), flags.begin(), flags.end());
    img.build = run(argv);
    if (img.build.exit_code != 0) throw std::runtime_error("mkloader failed: " + img.build.err);
    return img;
}

}  // namespace

image make_kernel_image(const temp_dir& dir, const std::vector<std::uint8_t>& kernel,
                        const std::vector<std::string>& flags, const std::string& name) {
    return make_image(dir, "--kernel", kernel, flags, name);
}

image make_stream_image(const temp_dir& dir, const std::vector<std::uint8_t>& stream, const std::string& name) {
    return make_image(dir, "--stream", stream, {}, name);
}

bool lzma_run_to_end(lzma_stream& strm, const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output,
                     std::size_t capacity) {
    output.resize(capacity);
    strm.next_in = input.data();
    strm.avail_in = input.size();
    strm.next_out = output.data();
    strm.avail_out = output.size();
    // All input is supplied at once, so one LZMA_FINISH call suffices. If the output fills up
    // before the end, the result isn't LZMA_STREAM_END and the function returns false.
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    output.resize(strm.total_out);
    lzma_end(&strm);
    return ret == LZMA_STREAM_END;
}

std::vector<std::uint8_t> liblzma_decode_alone(const std::vector<std::uint8_t>& stream, std::size_t capacity) {
    lzma_stream decoder = LZMA_STREAM_INIT;
    // UINT64_MAX lifts the decoder's memory limit, so a large dictionary size in the header isn't
    // refused on that ground.
    if (lzma_alone_decoder(&decoder, UINT64_MAX) != LZMA_OK) throw std::runtime_error("liblzma refused the LZMA-alone decoder");
    std::vector<std::uint8_t> output;
    if (!lzma_run_to_end(decoder, stream, output, capacity)) output.clear();
    return output;
}

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    // The C++ standard fixes mt19937's sequence, so a seed gives the same bytes with every
    // library. Each byte is the low 8 bits of one draw.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

}  // namespace test_support
