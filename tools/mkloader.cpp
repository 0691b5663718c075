// mkloader: wraps a raw kernel image (compressed here) or a ready LZMA-alone stream into
// the loader's ELF file. The loader is linked anew around each stream, since the stream's
// length moves the copy end, the BSS, the stack and the probability table.
//
//   mkloader --kernel FILE -o OUT.elf [--lc N --lp N --pb N --dict BYTES]
//   mkloader --stream FILE -o OUT.elf
//   mkloader --help
//
// Writes OUT.elf and, beside it, OUT.sym.elf: the linked loader with its full symbol table.
// Exit status: 0 written (or the usage asked for), 1 refused or failed with nothing written,
// 2 usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "startup/layout.hpp"
#include "tools/elf_image.hpp"
#include "tools/lzma_alone.hpp"

namespace {

namespace fs = std::filesystem;

struct arguments {
    std::string kernel;
    std::string stream;
    std::string output;
    lzma_alone::coder_settings coder;
    bool coder_given = false;
    bool help = false;
};

constexpr const char* usage_text =
    "usage: mkloader --kernel FILE -o OUT.elf [--lc N --lp N --pb N --dict BYTES]\n"
    "       mkloader --stream FILE -o OUT.elf\n";

// Thrown rather than exiting on the spot, so that the temporary folder and any staged
// output are removed on the way out to main.
struct usage_error {
    std::string problem;
};
struct failure {
    std::string message;
};

[[noreturn]] void usage(const std::string& problem) { throw usage_error{problem}; }

[[noreturn]] void fail(const std::string& message) { throw failure{message}; }

// Pads to at least eight digits, and larger values simply grow. The longest result, 18 characters
// and the terminator, fits the buffer.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// Base 0 accepts decimal, 0x and leading-zero octal forms, so 0x200000 and 2097152 are the same
// dictionary size. errno is cleared first because strtoull leaves it alone on success; the end
// checks reject empty text and trailing characters such as "2M".
std::uint32_t parse_number(const std::string& flag, const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull)
        usage(flag + " takes a number, not '" + text + "'");
    return static_cast<std::uint32_t>(value);
}

arguments parse(int argc, char** argv) {
    arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "-h" || flag == "--help") {
            args.help = true;
            return args;
        }
        if (i + 1 >= argc) usage(flag + " needs a value");
        const char* value = argv[++i];
        if (flag == "--kernel") args.kernel = value;
        else if (flag == "--stream") args.stream = value;
        else if (flag == "-o") args.output = value;
        else if (flag == "--lc") args.coder.lc = parse_number(flag, value), args.coder_given = true;
        else if (flag == "--lp") args.coder.lp = parse_number(flag, value), args.coder_given = true;
        else if (flag == "--pb") args.coder.pb = parse_number(flag, value), args.coder_given = true;
        else if (flag == "--dict") args.coder.dictionary_size = parse_number(flag, value), args.coder_given = true;
        else usage("unknown option " + flag);
    }
    if (args.kernel.empty() == args.stream.empty()) usage("give exactly one of --kernel and --stream");
    if (args.output.empty()) usage("give the output file with -o");
    if (!args.stream.empty() && args.coder_given) usage("--lc, --lp, --pb and --dict go with --kernel only");
    if (args.coder.lc > 8 || args.coder.lp > 4 || args.coder.pb > 4)
        usage("lc must be 0..8, lp and pb 0..4");
    return args;
}

// The whole file; a folder or a read error is refused naming `path` as the user gave it.
std::vector<std::uint8_t> read_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path + ": cannot read: " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        fail(path + ": cannot read: it is a folder");
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            fail(path + ": cannot read: " + std::strerror(error));
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    return bytes;
}

// Writes all of `bytes` to `fd` and closes it.
void write_all(int fd, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            fail(path + ": cannot write: " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) fail(path + ": cannot write: " + std::strerror(errno));
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path + ": cannot write: " + std::strerror(errno));
    write_all(fd, path, bytes);
}

// Turns "out.elf" into "out.sym.elf" and "out.bin" into "out.bin.sym.elf". A name that is nothing
// but ".elf" has no stem to keep and also just gets the suffix appended.
std::string symbol_file_for(const std::string& output) {
    const std::string suffix = ".elf";
    if (output.size() > suffix.size() && output.compare(output.size() - suffix.size(), suffix.size(), suffix) == 0)
        return output.substr(0, output.size() - suffix.size()) + ".sym.elf";
    return output + ".sym.elf";
}

// Runs the cross linker in `directory`, where the stream read from `source` lies as stream.bin.
void link_loader(const fs::path& directory, const std::string& source) {
    const std::string log = (directory / "link.log").string();
    const pid_t child = fork();
    if (child < 0) fail(std::string("cannot start the linker: ") + std::strerror(errno));
    if (child == 0) {
        if (chdir(directory.c_str()) != 0 || !std::freopen(log.c_str(), "w", stderr)) _exit(127);
        const char* argv[] = {MKLOADER_LD,        "-T",          MKLOADER_SCRIPT, "-o",
                              "loader.sym.elf",   "--whole-archive", MKLOADER_LOADER_LIBRARY,
                              MKLOADER_CONSOLE_LIBRARY, "--no-whole-archive", "-b", "binary", "stream.bin",
                              nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fail(source + ": linking the loader around this stream failed:\n" + text);
    }
}

struct temporary_directory {
    fs::path path;
    temporary_directory() {
        // mkdtemp replaces the X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "mkloader.XXXXXX").string();
        if (!mkdtemp(pattern.data())) fail(std::string("cannot make a temporary directory: ") + std::strerror(errno));
        path = pattern;
    }
    ~temporary_directory() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// One output file on its way into place. The new file is staged beside the target under a
// unique name. Moving it in first moves what lay at the target aside under another unique
// name, from where it can be put back until both files of the pair are in. Whatever of the
// two is still beside the target at the end is removed: the staged file after a failure,
// the previous file after success.
struct output_file {
    std::string target;
    std::string staged;    // the new file, until it is at the target
    std::string previous;  // what lay at the target, while it may still be put back
    bool placed = false;   // the new file is at the target

    explicit output_file(std::string path) : target(std::move(path)) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() {
        if (!staged.empty()) std::remove(staged.c_str());
        if (!previous.empty()) std::remove(previous.c_str());
    }
};

std::string cannot_write(const std::string& path, int error) {
    std::error_code ignored;
    if ((error == EISDIR || error == ENOTDIR) && fs::is_directory(path, ignored))
        return path + ": cannot write: it is a folder";
    return path + ": cannot write: " + std::strerror(error);
}

// Creates an empty file of a unique name beside `path` and returns it open; -1 with
// `problem` set if it cannot.
int make_beside(const std::string& path, std::string& name, std::string& problem) {
    name = path + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        problem = cannot_write(path, errno);
        name.clear();
    }
    return fd;
}

void stage(output_file& file, const std::vector<std::uint8_t>& bytes) {
    std::string problem;
    const int fd = make_beside(file.target, file.staged, problem);
    if (fd < 0) fail(problem);
    fchmod(fd, 0644);
    write_all(fd, file.target, bytes);
}

// Moves what lies at the target aside, then the staged file in. False with `problem` set
// when either move fails.
bool move_in(output_file& file, std::string& problem) {
    const int fd = make_beside(file.target, file.previous, problem);
    if (fd < 0) return false;
    close(fd);
    if (std::rename(file.target.c_str(), file.previous.c_str()) != 0) {
        const int error = errno;
        std::remove(file.previous.c_str());
        file.previous.clear();
        if (error != ENOENT) {
            problem = cannot_write(file.target, error);
            return false;
        }
    }
    if (std::rename(file.staged.c_str(), file.target.c_str()) != 0) {
        problem = cannot_write(file.target, errno);
        return false;
    }
    file.staged.clear();
    file.placed = true;
    return true;
}

// Returns the target to what it held before move_in, whether or not the new file got in.
void put_back(output_file& file, std::string& problem) {
    if (file.previous.empty()) {
        if (file.placed) std::remove(file.target.c_str());
    } else if (std::rename(file.previous.c_str(), file.target.c_str()) == 0) {
        file.previous.clear();
    } else {
        problem += "; the previous " + file.target + " is left at " + file.previous;
        file.previous.clear();  // the only copy of it: not to be removed
    }
    file.placed = false;
}

// Afterwards both targets hold the new files or, when a move fails, both hold what they
// held before: never one file of this run beside one of an earlier run.
void install(output_file& first, output_file& second) {
    std::string problem;
    if (move_in(first, problem) && move_in(second, problem)) return;
    put_back(second, problem);
    put_back(first, problem);
    fail(problem);
}

std::uint32_t symbol(const elf_image::linked_loader& loader, const std::string& name) {
    const auto it = loader.symbols.find(name);
    if (it == loader.symbols.end()) fail("the linked loader lacks the symbol " + name);
    return it->second;
}

// Apart from stream_start, the addresses are computed from the image size through layout rather
// than read from symbols. They describe the linked file because main has already compared the main
// ones with its symbols.
void print_map(const std::string& output, const elf_image::linked_loader& loader, const lzma_alone::header& h) {
    const auto image_size = static_cast<std::uint32_t>(loader.image.size());
    const std::uint32_t stream_start = symbol(loader, "stream_start");
    std::printf("%s: image 0x%08x bytes, loaded at 0x%08x, linked at 0x%08x\n", output.c_str(), image_size,
                layout::load_address, layout::link_base);
    std::printf("  code + texts     0x%08x..0x%08x\n", layout::link_base, stream_start);
    std::printf("  stream           0x%08x..0x%08x (0x%08x bytes)\n", stream_start, layout::image_end(image_size),
                layout::image_end(image_size) - stream_start);
    std::printf("  copy end         0x%08x\n", layout::copy_end(image_size));
    std::printf("  bss              0x%08x..0x%08x\n", layout::bss_start(image_size), layout::bss_end(image_size));
    std::printf("  stack top        0x%08x (sp 0x%08x at loader_run)\n", layout::stack_top(image_size),
                layout::initial_stack_pointer(image_size));
    // A --stream input may carry an invalid properties byte, for which main only warns; such a
    // byte has no lc, lp and pb to show.
    if (h.properties < lzma_alone::properties_limit) {
        // Undoes the header's packing: 109 gives lc 109 % 9 = 1, lp 12 % 5 = 2 and, by dividing by
        // 45, pb 2.
        const std::uint32_t lc = h.properties % 9, lp = h.properties / 9 % 5;
        std::printf("  table end        0x%08x (lc %u lp %u pb %u)\n",
                    layout::probability_table_end(image_size, lc, lp), lc, lp, h.properties / 45);
    }
    std::printf("  kernel size      %s bytes at 0x%08x\n", hex(h.uncompressed_size).c_str(),
                layout::kernel_load_address);
}

// Makes the image and its symbol file for `args`.
void build(const arguments& args) {
    const fs::path out_dir = fs::path(args.output).parent_path();
    std::error_code error_code;
    if (!out_dir.empty() && !fs::is_directory(out_dir, error_code))
        fail(args.output + ": " +
             (fs::exists(out_dir, error_code) ? out_dir.string() + " is not a folder"
                                              : "folder " + out_dir.string() + " does not exist"));

    std::vector<std::uint8_t> stream;
    if (!args.kernel.empty()) {
        const std::vector<std::uint8_t> kernel = read_file(args.kernel);
        if (kernel.empty()) fail(args.kernel + ": the kernel is empty");
        if (kernel.size() > layout::kernel_area_limit)
            fail(args.kernel + ": the kernel is " + hex(kernel.size()) + " bytes, over the kernel area's limit of " +
                 hex(layout::kernel_area_limit));
        std::string error;
        if (!lzma_alone::compress(kernel, args.coder, stream, error)) fail(args.kernel + ": " + error);
    } else {
        stream = read_file(args.stream);
        if (stream.size() < lzma_alone::header_size)
            fail(args.stream + ": the stream is " + std::to_string(stream.size()) +
                 " bytes, shorter than its 13-byte header");
    }
    const lzma_alone::header h = lzma_alone::read_header(stream);
    const std::string source = args.kernel.empty() ? args.stream : args.kernel;
    if (const std::string reason = lzma_alone::refusal_reason(h, layout::kernel_area_limit); !reason.empty())
        std::fprintf(stderr, "mkloader: warning: %s: %s; the loader will refuse this stream\n", source.c_str(),
                     reason.c_str());

    temporary_directory work;
    write_file((work.path / "stream.bin").string(), stream);
    link_loader(work.path, source);
    const std::vector<std::uint8_t> linked = read_file((work.path / "loader.sym.elf").string());

    elf_image::linked_loader loader;
    std::string error;
    if (!elf_image::read_linked(linked, loader, error)) fail("the linked loader: " + error);
    const auto image_size = static_cast<std::uint32_t>(loader.image.size());
    if (loader.link_address != layout::link_base || symbol(loader, "startup") != layout::link_base ||
        symbol(loader, "image_end") != layout::image_end(image_size) ||
        symbol(loader, "copy_end") != layout::copy_end(image_size) ||
        symbol(loader, "stack_top") != layout::stack_top(image_size))
        fail("the linked loader does not follow the link layout");
    const std::uint32_t stream_offset = symbol(loader, "stream_start") - layout::link_base;
    if (image_size - stream_offset != stream.size() ||
        !std::equal(stream.begin(), stream.end(), loader.image.begin() + stream_offset))
        fail("the linked image does not end with the stream");
    if (image_size > layout::kernel_area_limit)
        fail(source + ": the image is " + hex(image_size) + " bytes; loaded at " + hex(layout::load_address) +
             " it would overlap the copy area (limit " + hex(layout::kernel_area_limit) + ")");

    output_file image(args.output), symbols(symbol_file_for(args.output));
    stage(image, elf_image::build_file(loader.image, layout::load_address));
    stage(symbols, linked);
    install(symbols, image);
    print_map(args.output, loader, h);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const arguments args = parse(argc, argv);
        if (args.help) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        build(args);
        return 0;
    } catch (const usage_error& error) {
        std::fprintf(stderr, "mkloader: %s\n%s", error.problem.c_str(), usage_text);
        return 2;
    } catch (const failure& error) {
        std::fprintf(stderr, "mkloader: %s\n", error.message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mkloader: %s\n", error.what());
        return 1;
    }
}
