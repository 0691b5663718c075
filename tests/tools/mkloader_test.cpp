// mkloader: the file form of the images it writes (checked with readelf), the link layout
// they follow, the stream they carry, and its refusals of bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "startup/layout.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace test_support;

// Runs mkloader and checks its output from two sides: readelf's tables, split into fields by
// readelf_rows, and the raw bytes of the file. Many image tests start from built, which makes an
// image of a fixed pseudo-random kernel and reads the image size from the LOAD row; file offsets
// then follow from that size and 0x1000, where the image begins. The stream is located through the
// stream_start symbol or by searching for its header, and liblzma decodes it back to the kernel.
// Refusal tests call run directly, because the image helpers throw on a nonzero exit.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t w;
    // memcpy allows unaligned offsets such as 1 and 5 in the stream header. The bytes are taken in
    // host order, so the expected values need a little-endian host.
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

// The rows of one readelf table whose first field matches `first` (e.g. "\\[ ?\\d\\]").
std::vector<std::vector<std::string>> readelf_rows(const std::string& file, const std::string& option,
                                                   const std::string& first) {
    const run_result r = run({READELF, "-W", option, file});
    // An ASSERT needs a function returning void, so a failure is only recorded here and the rows
    // may come back empty.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.out);
    // `first` has to match at the start of the line, after blanks, which drops titles and column
    // headings.
    const std::regex start("^\\s*" + first);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, start)) continue;
        // Section rows start with "[ n]": join the bracket so that fields split on blanks.
        line = std::regex_replace(line, std::regex("\\[\\s*(\\d+)\\]"), "[$1]");
        // Empty columns vanish and flags such as "R E" become two fields, so rows of one table can
        // differ in length.
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}

// Eight digits, the form readelf uses for ELF32 addresses and symbol values.
std::string hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Six digits, the form readelf uses for section offsets and sizes.
std::string hex6(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%06x", v);
    return text;
}

// liblzma's reading of an LZMA-alone stream, room for the largest kernel.
std::vector<std::uint8_t> liblzma_decode(const std::vector<std::uint8_t>& stream) {
    return liblzma_decode_alone(stream, 64 << 20);
}

// The members depend on their order: the folder and the kernel must exist before the image is
// made, and the image before its file is read. Destruction runs backwards, so the folder goes
// last.
struct built {
    temp_dir dir;
    std::vector<std::uint8_t> kernel = random_bytes(3000, 7);
    image img = make_kernel_image(dir, kernel);
    std::vector<std::uint8_t> file = read_file(img.elf);
    std::uint32_t image_size = 0;
    built() {
        const auto rows = readelf_rows(img.elf, "-l", "LOAD");
        // Field 4 of a LOAD row is the size in the file, after type, offset and the two addresses.
        // Without such a row the size stays 0 and the tests report the failure.
        image_size = rows.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(rows[0][4], nullptr, 16));
    }
};

TEST(ImageFile, HeaderAndSegmentAreThoseOfTheLoadAddress) {
    built b;
    const run_result h = run({READELF, "-W", "-h", b.img.elf});
    ASSERT_EQ(h.exit_code, 0);
    for (const char* line : {"Class:\\s+ELF32", "Data:\\s+2's complement, little endian", "Type:\\s+EXEC",
                             "Machine:\\s+MIPS R3000", "OS/ABI:\\s+UNIX - System V", "Entry point address:\\s+0x80001000",
                             "Start of program headers:\\s+52 ", "Flags:\\s+0x0\\n", "Number of program headers:\\s+1\\n",
                             "Number of section headers:\\s+5\\n", "Section header string table index:\\s+4\\n"})
        EXPECT_TRUE(std::regex_search(h.out, std::regex(line))) << line << "\n" << h.out;

    // The image size as the linker made it: the size of .text in the linked loader. readelf
    // shows FileSiz and MemSiz as 0x and at least five hex digits.
    const auto linked_text = readelf_rows(b.img.symbols, "-S", "\\[\\s*1\\]");
    ASSERT_EQ(linked_text.size(), 1u);
    ASSERT_EQ(linked_text[0][1], ".text");
    char size_field[16];
    std::snprintf(size_field, sizeof size_field, "0x%05lx", std::stoul(linked_text[0][5], nullptr, 16));

    const auto load = readelf_rows(b.img.elf, "-l", "(LOAD|DYNAMIC|NOTE|INTERP|GNU_|MIPS_)");
    ASSERT_EQ(load.size(), 1u);
    const std::vector<std::string> expected{"LOAD", "0x001000", "0x80001000", "0x80001000", size_field, size_field,
                                            "R",    "E",        "0x1000"};
    EXPECT_EQ(load[0], expected);
    EXPECT_GT(b.image_size, b.kernel.size() / 2);
}

TEST(ImageFile, SectionsComeInTheirFixedOrderWithTheImageAsText) {
    built b;
    // 96 is six symbols of 16 bytes and 81 the length of the symbol names. An image of 0x2000
    // bytes puts .symtab at 0x3000, .strtab at 0x3060 and .shstrtab at 0x30b1.
    const std::uint32_t symtab = 0x1000 + b.image_size, strtab = symtab + 96, shstrtab = strtab + 81;
    const std::vector<std::vector<std::string>> expected{
        {"[0]", "NULL", "00000000", "000000", "000000", "00", "0", "0", "0"},
        {"[1]", ".text", "PROGBITS", "80001000", "001000", hex6(b.image_size), "00", "AX", "0", "0", "1"},
        {"[2]", ".symtab", "SYMTAB", "00000000", hex6(symtab), "000060", "10", "3", "2", "4"},
        {"[3]", ".strtab", "STRTAB", "00000000", hex6(strtab), "000051", "00", "0", "0", "1"},
        {"[4]", ".shstrtab", "STRTAB", "00000000", hex6(shstrtab), "000021", "00", "0", "0", "1"},
    };
    EXPECT_EQ(readelf_rows(b.img.elf, "-S", "\\[\\s*\\d+\\]"), expected);

    // The section header table follows the string tables at the next multiple of 4.
    const std::uint32_t headers = (shstrtab + 33 + 3) & ~3u;
    // Offset 0x20 of an ELF32 header holds the file offset of the section header table.
    EXPECT_EQ(word_at(b.file, 0x20), headers);
    // Five section headers of 40 bytes each end the file, with nothing behind them.
    EXPECT_EQ(b.file.size(), headers + 5 * 40);
    // The 52-byte ELF header and one 32-byte program header end at 0x54; from there to the image
    // everything must be zero.
    for (std::size_t i = 0x54; i < 0x1000; ++i) ASSERT_EQ(b.file[i], 0) << "offset " << i;
    const std::string names(b.file.begin() + shstrtab, b.file.begin() + shstrtab + 33);
    // The explicit length is needed because a string made from the literal alone would stop at its
    // first NUL.
    EXPECT_EQ(names, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
    const std::string symbols(b.file.begin() + strtab, b.file.begin() + strtab + 81);
    EXPECT_EQ(symbols, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                   "_binary_loader_bin_end\0", 81));
}

TEST(ImageFile, SymbolsBoundTheImage) {
    built b;
    // The two local symbols come first, which agrees with the 2 in .symtab's info column.
    // _binary_loader_bin_size is absolute: its value is the size itself, not an address.
    const std::vector<std::vector<std::string>> expected{
        {"0:", "00000000", "0", "NOTYPE", "LOCAL", "DEFAULT", "UND"},
        {"1:", "80001000", "0", "SECTION", "LOCAL", "DEFAULT", "1", ".text"},
        {"2:", "80001000", "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "startup"},
        {"3:", hex8(b.image_size), "0", "NOTYPE", "GLOBAL", "DEFAULT", "ABS", "_binary_loader_bin_size"},
        {"4:", "80001000", "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "_binary_loader_bin_start"},
        {"5:", hex8(0x80001000 + b.image_size), "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "_binary_loader_bin_end"},
    };
    EXPECT_EQ(readelf_rows(b.img.elf, "-s", "\\d+:"), expected);
}

TEST(ImageFile, CarriesTheLinkedImageWithStartupFirstAndTheStreamLast) {
    built b;
    const auto sym = read_file(b.img.symbols);
    // The symbol file is the linked loader; its .text is the image, linked at the link base.
    const auto text = readelf_rows(b.img.symbols, "-S", "\\[\\s*1\\]");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0][1], ".text");
    EXPECT_EQ(text[0][3], "82000000");
    // Field 4 of a section row is its file offset and field 5 its size; the two files hold the
    // image at different offsets.
    const std::size_t sym_offset = std::stoul(text[0][4], nullptr, 16);
    // This has to stop the test on a mismatch, since the comparison below reads image_size bytes
    // from both files.
    ASSERT_EQ(std::stoul(text[0][5], nullptr, 16), b.image_size);
    EXPECT_TRUE(std::equal(b.file.begin() + 0x1000, b.file.begin() + 0x1000 + b.image_size, sym.begin() + sym_offset));

    // First byte: start-up's first instruction, mtc0 zero, WatchLo.
    EXPECT_EQ(word_at(b.file, 0x1000), 0x40809000u);

    // Last bytes: the stream, which liblzma decodes to the kernel given.
    const auto syms = readelf_rows(b.img.symbols, "-s", "\\d+:");
    std::uint32_t stream_start = 0;
    // The name is the last field of a symbol row; 0 afterwards means that the symbol was not
    // found.
    for (const auto& row : syms)
        if (row.back() == "stream_start") stream_start = static_cast<std::uint32_t>(std::stoul(row[1], nullptr, 16));
    ASSERT_NE(stream_start, 0u);
    EXPECT_EQ(stream_start % 4, 0u);
    // stream_start is a link address: less the link base it is an offset in the image, and 0x1000
    // more makes it one in the file.
    const std::vector<std::uint8_t> stream(b.file.begin() + 0x1000 + (stream_start - layout::link_base),
                                           b.file.begin() + 0x1000 + b.image_size);
    // The header is 13 bytes: one of properties, four of dictionary size and eight of unpacked
    // size.
    ASSERT_GE(stream.size(), 13u);
    // The byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 2) * 9 + 1 = 109.
    EXPECT_EQ(stream[0], 0x6D) << "lc 1, lp 2, pb 2";
    EXPECT_EQ(word_at(stream, 1), 2u << 20);
    EXPECT_EQ(word_at(stream, 5), b.kernel.size());
    // The upper half of the 64-bit size, whose lower half is the word at 5.
    EXPECT_EQ(word_at(stream, 9), 0u);
    EXPECT_EQ(liblzma_decode(stream), b.kernel);
}

TEST(ImageFile, LinkLayoutFollowsTheImageSize) {
    built b;
    std::map<std::string, std::uint32_t> value;
    for (const auto& row : readelf_rows(b.img.symbols, "-s", "\\d+:"))
        if (row.size() == 8) value[row[7]] = static_cast<std::uint32_t>(std::stoul(row[1], nullptr, 16));
    const std::uint32_t n = b.image_size;
    EXPECT_EQ(value["image_end"], layout::image_end(n));
    // The image end is rounded up to 32 bytes before 0x80000 is added: with n = 0x1234 the rounded
    // offset is 0x1240.
    EXPECT_EQ(value["copy_end"], ((layout::link_base + n + 31) & ~31u) + 0x80000);
    const char* words[] = {"stream_remaining", "stream_cursor", "stream_lc",   "stream_lp",
                           "stream_pb",        "probability_table", "kernel_size", "kernel_load_address"};
    // The array's order is the order in memory: eight words, one every 4 bytes, from copy_end on.
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(value[words[i]], value["copy_end"] + 4 * i) << words[i];
    // 32 bytes step over those eight words, and the stack top lies 0x2000 bytes above them.
    EXPECT_EQ(value["stack_top"], value["copy_end"] + 32 + 0x2000);
    EXPECT_EQ(value["startup"], layout::link_base);
    EXPECT_EQ(value["loader_run"] - value["startup"] >= 0x100, true);
}

// The read-only data: the eleven texts in their order, each starting 4-aligned with zero
// bytes between them, and the stream right behind the last one.
TEST(ImageFile, ReadOnlyTextsComeInOrderEachFourAligned) {
    built b;
    std::map<std::string, std::uint32_t> value;
    for (const auto& row : readelf_rows(b.img.symbols, "-s", "\\d+:"))
        if (row.size() == 8) value[row[7]] = static_cast<std::uint32_t>(std::stoul(row[1], nullptr, 16));
    // Both symbols are link addresses, turned here into offsets within the image.
    const std::uint32_t begin = value["rodata_start"] - layout::link_base;
    const std::uint32_t end = value["stream_start"] - layout::link_base;
    const std::vector<std::string> texts{
        "", "fatal error in lp_Print!", "\n\nBrisvel kernel loader for MIPS based SoC\n",
        "Self-relocating LZMA kernel loader, MIPS32r2 little-endian\n", "Incorrect LZMA stream properties!\n",
        "\nSystem halted!\n", "Decompressing kernel... ", "done!\n", "failed, ", "data error!\n",
        "Starting kernel at %08x...\n\n"};
    std::string expected;
    for (const auto& t : texts) {
        expected += t;
        // This adds one to four bytes: "done!\n" has 6 characters and gets 2 zeros, while the 24
        // of the lp_Print message get 4, so a text always keeps its NUL.
        expected.append(4 - t.size() % 4, '\0');  // its NUL, then zeros up to a multiple of 4
    }
    const std::string actual(b.file.begin() + 0x1000 + begin, b.file.begin() + 0x1000 + end);
    EXPECT_EQ(begin % 4, 0u);
    // The lengths are compared too, so a stray byte between the last text and the stream fails as
    // well.
    EXPECT_EQ(actual, expected);
}

TEST(ImageFile, CoderSettingsReachTheHeader) {
    temp_dir dir;
    const auto kernel = random_bytes(500, 3);
    // The settings differ from the defaults seen in the 0x6D header, so a flag that was ignored
    // would show.
    const auto img = make_kernel_image(dir, kernel, {"--lc", "0", "--lp", "4", "--pb", "3", "--dict", "65536"});
    const auto file = read_file(img.elf);
    const auto rows = readelf_rows(img.elf, "-l", "LOAD");
    const std::uint32_t size = static_cast<std::uint32_t>(std::stoul(rows[0][4], nullptr, 16));
    // Find the header by decoding: the stream is the image's tail, starting 4-aligned.
    bool found = false;
    for (std::uint32_t at = 0x1000; at + 13 < 0x1000 + size && !found; at += 4) {
        // The properties byte is (3 * 5 + 4) * 9 + 0 = 171. All three fields must match before
        // decoding, because liblzma_decode records a test failure for data that is not a stream.
        if (file[at] != (3 * 5 + 4) * 9 + 0 || word_at(file, at + 1) != 65536 || word_at(file, at + 5) != 500) continue;
        found = liblzma_decode({file.begin() + at, file.begin() + 0x1000 + size}) == kernel;
    }
    EXPECT_TRUE(found);
    // mkloader also has to report the settings on its standard output.
    EXPECT_NE(img.build.out.find("lc 0 lp 4 pb 3"), std::string::npos) << img.build.out;
}

TEST(ImageFile, StreamIsEmbeddedByteForByteWithAWarningForHeadersTheLoaderRefuses) {
    struct header_case {
        const char* name;
        std::uint8_t properties;
        std::uint64_t size;
        bool warns;
    };
    // 0x5D is (2 * 5 + 0) * 9 + 3, so lc 3, lp 0, pb 2. The largest valid byte is (4 * 5 + 4) * 9
    // + 8 = 224, which makes 225 the first invalid one. All ones is the format's mark for an
    // unknown size, and the last two cases sit on either side of the limit.
    const header_case cases[] = {
        {"accepted", 0x5D, 100, false},         {"properties 225", 225, 100, true},
        {"size 0", 0x5D, 0, true},              {"size unknown", 0x5D, ~0ull, true},
        {"size over the limit", 0x5D, 0x01FFF001, true}, {"size at the limit", 0x5D, 0x01FFF000, false},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        // After the properties comes the dictionary size in little-endian order, 0x00100000 or 1
        // MiB; the loop adds the eight size bytes, lowest first.
        std::vector<std::uint8_t> stream{c.properties, 0, 0, 0x10, 0};
        for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(c.size >> (8 * i)));
        // The tail is arbitrary and never decoded in this test, which compares only bytes and
        // warnings.
        const auto tail = random_bytes(37, 1);
        stream.insert(stream.end(), tail.begin(), tail.end());
        // make_stream_image throws on a nonzero exit, so a warning must still leave mkloader
        // successful.
        const auto img = make_stream_image(dir, stream);
        const auto file = read_file(img.elf);
        const auto rows = readelf_rows(img.elf, "-l", "LOAD");
        const std::size_t size = std::stoul(rows[0][4], nullptr, 16);
        // The stream has to be the very end of the image, so it is compared backwards from there.
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), file.begin() + 0x1000 + size - stream.size())) << c.name;
        EXPECT_EQ(img.build.err.find("warning") != std::string::npos, c.warns) << c.name << ": " << img.build.err;
    }
}

// Each refusal names the file, exits non-zero and leaves no output behind.
TEST(Mkloader, RefusesBadInputWithoutLeavingOutput) {
    temp_dir dir;
    write_file(dir.file("empty"), {});
    // Twelve bytes, one short of a complete header.
    write_file(dir.file("short.lzma"), std::vector<std::uint8_t>(12, 0x5D));
    write_file(dir.file("kernel"), random_bytes(100, 2));
    {
        // One byte over the limit, the smallest kernel that must be refused.
        std::vector<std::uint8_t> big(layout::kernel_area_limit + 1, 0);
        write_file(dir.file("big"), big);
        // A stream whose image could not sit below the link base when loaded at 0x80001000.
        big.resize(layout::kernel_area_limit);
        // The header itself is acceptable, with properties 0x5D and an unpacked size of 16, which
        // leaves the stream's length as the reason for refusal.
        big[0] = 0x5D;
        big[5] = 0x10;
        write_file(dir.file("huge.lzma"), big);
    }
    struct refusal {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::string out = dir.file("out.elf");
    // `message` is a part of the error text that tells this refusal from the others, so a case
    // cannot pass by failing for another reason.
    const refusal cases[] = {
        {"missing kernel", {"--kernel", dir.file("none"), "-o", out}, "none"},
        {"empty kernel", {"--kernel", dir.file("empty"), "-o", out}, "empty"},
        {"kernel over the limit", {"--kernel", dir.file("big"), "-o", out}, "0x01fff000"},
        {"stream under 13 bytes", {"--stream", dir.file("short.lzma"), "-o", out}, "13-byte header"},
        {"image over the copy area", {"--stream", dir.file("huge.lzma"), "-o", out}, "overlap the copy area"},
        {"output folder missing", {"--kernel", dir.file("kernel"), "-o", dir.file("nowhere/out.elf")}, "nowhere"},
        {"lc + lp over 4", {"--kernel", dir.file("kernel"), "-o", out, "--lc", "3", "--lp", "2"}, "lc + lp"},
        {"lc over 8", {"--kernel", dir.file("kernel"), "-o", out, "--lc", "9"}, "lc must be"},
        {"both inputs", {"--kernel", dir.file("kernel"), "--stream", dir.file("kernel"), "-o", out}, "exactly one"},
        {"no output", {"--kernel", dir.file("kernel")}, "-o"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{mkloader_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const run_result r = run(argv);
        EXPECT_NE(r.exit_code, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // The folder is shared by all cases and searched after each. A name containing "out"
        // counts as a leftover, so no input file may be called that.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find("out"), std::string::npos) << c.name << " left " << name;
        }
    }
}

// Root writes into read-only folders: as root, mkloader runs as an unprivileged user.
TEST(Mkloader, ReadOnlyFolderLeavesNothing) {
    if (const std::string why = unprivileged_cannot_run_mkloader(); !why.empty()) GTEST_SKIP() << why;
    temp_dir dir;
    open_to_unprivileged(dir.path);
    write_file(dir.file("kernel"), random_bytes(100, 2));
    chmod(dir.file("kernel").c_str(), 0644);
    std::filesystem::create_directory(dir.path / "ro");
    chmod(dir.file("ro").c_str(), 0555);
    const run_result r =
        run_unprivileged({mkloader_path(), "--kernel", dir.file("kernel"), "-o", dir.file("ro/out.elf")});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / "ro"));
}

}  // namespace

namespace {

// Input that cannot be read and folders that cannot take the output, as root too: nothing
// creates files in /proc. Each ends in a message naming the path, exit status 1 (not a
// crash) and no output.
TEST(Mkloader, UnreadableInputAndUnwritableOutputAreRefused) {
    temp_dir dir;
    write_file(dir.file("kernel"), random_bytes(100, 2));
    std::filesystem::create_directory(dir.path / "folder");
    struct refusal {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::string output;
    };
    const std::string out = dir.file("out.elf");
    // On Linux a folder can be opened for reading but not read, so these inputs get past the open
    // and fail at the read.
    const refusal cases[] = {
        {"kernel is a folder", {"--kernel", dir.file("folder"), "-o", out}, dir.file("folder") + ": cannot read", out},
        {"stream is a folder", {"--stream", dir.file("folder"), "-o", out}, dir.file("folder") + ": cannot read", out},
        {"output below /proc", {"--kernel", dir.file("kernel"), "-o", "/proc/brisvel-out.elf"},
         "/proc/brisvel-out.elf: cannot write", "/proc/brisvel-out.elf"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{mkloader_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const run_result r = run(argv);
        // run reports a signal as 128 or more, so an exact 1 tells a refusal from a crash.
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(c.output)) << c.name;
        // replace_extension turns out.elf into out.sym.elf, the name of the symbol file.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.output).replace_extension(".sym.elf"))) << c.name;
    }
}

// The largest kernel the kernel area holds is taken, and its size reaches the header.
TEST(Mkloader, KernelOfExactlyTheKernelAreaLimitIsAccepted) {
    temp_dir dir;
    // Zeros compress to very little, so the kernel can be at its limit while the image stays small
    // enough for the copy area.
    const image img = make_kernel_image(dir, std::vector<std::uint8_t>(layout::kernel_area_limit, 0));
    ASSERT_EQ(img.build.exit_code, 0) << img.build.err;
    const std::vector<std::uint8_t> file = read_file(img.elf);
    const std::vector<std::uint8_t> symbols = read_file(img.symbols);
    ASSERT_FALSE(symbols.empty());
    // The stream's size field: the file's image starts at offset 0x1000 and its stream at stream_start.
    const run_result nm = run({READELF, "-W", "-s", img.symbols});
    std::string stream_value;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        // Eight fields mean that the row has a name; the value is kept as text so that an absent
        // symbol differs from one at 0.
        if (row.size() == 8 && row[7] == "stream_start") stream_value = row[1];
    }
    ASSERT_FALSE(stream_value.empty()) << nm.out;
    const std::uint32_t stream = static_cast<std::uint32_t>(std::stoul(stream_value, nullptr, 16));
    // The 5 steps over the properties byte and the dictionary size. A stream 0x2000 bytes into the
    // image has its size field at 0x3005 in the file.
    const std::size_t size_at = 0x1000 + (stream - layout::link_base) + 5;
    // Both halves of the size are read below, so all 8 bytes must lie within the file.
    ASSERT_LT(size_at + 8, file.size());
    EXPECT_EQ(word_at(file, size_at), layout::kernel_area_limit);
    EXPECT_EQ(word_at(file, size_at + 4), 0u);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// What lies at a path, to compare before and after a run: nothing, a folder with the names
// in it, or a file with its bytes.
std::string state_of(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) return "absent";
    if (fs::is_directory(status)) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string text = "folder:";
        for (const auto& name : names) text += " " + name;
        return text;
    }
    const std::vector<std::uint8_t> bytes = read_file(path.string());
    return "file: " + std::string(bytes.begin(), bytes.end());
}

std::string symbol_file_of(const std::string& output) {
    return fs::path(output).replace_extension(".sym.elf").string();
}

// One failing run of `mkloader FLAG INPUT -o OUTPUT`. In `input`, `output` and `message`,
// "in/" stands for the folder of inputs shared by all cases and "out/" for the case's own
// folder; other paths stand as they are.
struct failure_case {
    const char* name;
    const char* flag;
    std::string input;
    std::string output;
    std::string message;        // names the file or the limit
    bool needs_permission_bits;  // root ignores them: run as an unprivileged user
};

void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

const failure_case failure_cases[] = {
    {"input_missing", "--kernel", "in/none", "out/old.elf", "in/none: cannot read", false},
    {"input_without_read_permission", "--kernel", "in/locked", "out/old.elf",
     "in/locked: cannot read: Permission denied", true},
    {"input_fails_to_read", "--kernel", "/proc/self/mem", "out/old.elf", "/proc/self/mem: cannot read", false},
    {"input_is_a_folder", "--kernel", "in/folder", "out/old.elf", "in/folder: cannot read: it is a folder", false},
    {"stream_is_a_folder", "--stream", "in/folder", "out/old.elf", "in/folder: cannot read: it is a folder", false},
    {"output_folder_missing", "--kernel", "in/kernel", "out/nowhere/out.elf", "out/nowhere does not exist", false},
    {"output_folder_is_a_file", "--kernel", "in/kernel", "out/a-file/out.elf", "out/a-file is not a folder", false},
    {"output_folder_read_only", "--kernel", "in/kernel", "out/read-only/out.elf",
     "out/read-only/out.elf: cannot write: Permission denied", true},
    {"output_folder_takes_no_files", "--kernel", "in/kernel", "/proc/brisvel-out.elf",
     "/proc/brisvel-out.elf: cannot write", false},
    // The symbol file goes in first: it must come out again, an older one back in its place.
    {"output_is_a_folder", "--kernel", "in/kernel", "out/folder.elf", "out/folder.elf: cannot write: it is a folder",
     false},
    {"output_is_a_folder_beside_a_symbol_file", "--kernel", "in/kernel", "out/image.elf",
     "out/image.elf: cannot write: it is a folder", false},
    {"symbol_file_is_a_folder", "--kernel", "in/kernel", "out/pair.elf",
     "out/pair.sym.elf: cannot write: it is a folder", false},
    {"stream_over_the_kernel_area", "--stream", "in/huge.lzma", "out/old.elf",
     "in/huge.lzma: linking the loader around this stream failed", false},
    {"stream_shorter_than_its_header", "--stream", "in/short.lzma", "out/old.elf",
     "in/short.lzma: the stream is 12 bytes, shorter than its 13-byte header", false},
    {"kernel_empty", "--kernel", "in/empty", "out/old.elf", "in/empty: the kernel is empty", false},
};

class MkloaderFailure : public ::testing::TestWithParam<failure_case> {
protected:
    static void SetUpTestSuite() {
        inputs = std::make_unique<temp_dir>();
        open_to_unprivileged(inputs->path);
        write_file(inputs->file("kernel"), random_bytes(100, 2));
        chmod(inputs->file("kernel").c_str(), 0644);
        write_file(inputs->file("empty"), {});
        write_file(inputs->file("short.lzma"), std::vector<std::uint8_t>(12, 0x5D));
        write_file(inputs->file("locked"), random_bytes(100, 2));
        chmod(inputs->file("locked").c_str(), 0);
        fs::create_directory(inputs->path / "folder");
        // The stream alone fills the kernel area: the link finds no room for the code. A
        // header, then zeros as a sparse file, which every test process makes afresh.
        std::vector<std::uint8_t> header(13, 0);
        header[0] = 0x5D;
        header[5] = 0x10;
        write_file(inputs->file("huge.lzma"), header);
        fs::resize_file(inputs->file("huge.lzma"), layout::kernel_area_limit);
    }
    static void TearDownTestSuite() { inputs.reset(); }
    static inline std::unique_ptr<temp_dir> inputs;
};

// The case's folder: an empty folder for TMPDIR and the outputs of an earlier run, which
// a failure must leave as they are. The unprivileged user can enter it and write to TMPDIR.
void make_earlier_outputs(const temp_dir& dir) {
    open_to_unprivileged(dir.path);
    fs::create_directory(dir.path / "tmp");
    open_to_unprivileged(dir.path / "tmp", true);
    const std::string image = "earlier image", symbols = "earlier symbols";
    write_file(dir.file("old.elf"), {image.begin(), image.end()});
    write_file(dir.file("old.sym.elf"), {symbols.begin(), symbols.end()});
    fs::create_directory(dir.path / "folder.elf");
    fs::create_directory(dir.path / "image.elf");
    write_file(dir.file("image.sym.elf"), {symbols.begin(), symbols.end()});
    write_file(dir.file("pair.elf"), {image.begin(), image.end()});
    fs::create_directory(dir.path / "pair.sym.elf");
    write_file(dir.file("a-file"), {image.begin(), image.end()});
    fs::create_directory(dir.path / "read-only");
    chmod(dir.file("read-only").c_str(), 0555);
}

TEST_P(MkloaderFailure, ExitsOneNamingTheFileAndLeavesNothingBehind) {
    const failure_case& c = GetParam();
    if (c.needs_permission_bits) {
        if (const std::string why = unprivileged_cannot_run_mkloader(); !why.empty()) GTEST_SKIP() << why;
    }
    temp_dir dir;
    make_earlier_outputs(dir);
    const auto expand = [&](const std::string& text) {
        if (text.starts_with("in/")) return inputs->file(text.substr(3));
        if (text.starts_with("out/")) return dir.file(text.substr(4));
        return text;
    };
    const std::string output = expand(c.output);
    const std::string before = state_of(dir.path), output_before = state_of(output),
                      symbols_before = state_of(symbol_file_of(output));

    const std::vector<std::string> argv{mkloader_path(), c.flag, expand(c.input), "-o", output};
    const std::vector<std::pair<std::string, std::string>> environment{{"TMPDIR", dir.file("tmp")}};
    const run_result r = c.needs_permission_bits ? run_unprivileged(argv, environment) : run(argv, environment);

    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(expand(c.message)), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state_of(dir.path / "tmp"), "folder:") << "left in TMPDIR";
    EXPECT_EQ(state_of(output), output_before);
    EXPECT_EQ(state_of(symbol_file_of(output)), symbols_before);
    EXPECT_EQ(state_of(dir.path), before) << "nothing staged is left beside the outputs";
}

INSTANTIATE_TEST_SUITE_P(Cases, MkloaderFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that succeeds leaves the new pair and nothing else, over an earlier pair as well:
// both files are those of a run into an empty folder.
TEST(Mkloader, SuccessReplacesThePairAndLeavesNothingElse) {
    temp_dir dir, reference;
    fs::create_directory(dir.path / "tmp");
    write_file(dir.file("first"), random_bytes(3000, 4));
    write_file(dir.file("second"), random_bytes(2000, 5));
    const std::string out = dir.file("out.elf");
    for (const char* kernel : {"first", "second"}) {
        const run_result r = run({mkloader_path(), "--kernel", dir.file(kernel), "-o", out}, {{"TMPDIR", dir.file("tmp")}});
        ASSERT_EQ(r.exit_code, 0) << kernel << ": " << r.err;
        EXPECT_EQ(state_of(dir.path), "folder: first out.elf out.sym.elf second tmp") << kernel;
        EXPECT_EQ(state_of(dir.path / "tmp"), "folder:") << kernel;
    }
    const image expected = make_kernel_image(reference, read_file(dir.file("second")));
    EXPECT_EQ(read_file(out), read_file(expected.elf));
    EXPECT_EQ(read_file(dir.file("out.sym.elf")), read_file(expected.symbols));
}

}  // namespace

namespace {

// The usage goes to standard output when asked for, with exit status 0, and to standard
// error after a usage error, with exit status 2.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* problem;  // the line before the usage on standard error, if any
};

void PrintTo(const usage_case& c, std::ostream* out) { *out << c.name; }

const usage_case usage_cases[] = {
    {"help", {"--help"}, 0, ""},
    {"h", {"-h"}, 0, ""},
    {"help_after_options", {"--kernel", "vmlinux.bin", "-o", "out.elf", "--help"}, 0, ""},
    {"no_arguments", {}, 2, "mkloader: give exactly one of --kernel and --stream\n"},
    {"unknown_option", {"--frobnicate", "1"}, 2, "mkloader: unknown option --frobnicate\n"},
    {"missing_value", {"--kernel"}, 2, "mkloader: --kernel needs a value\n"},
    {"not_a_number", {"--kernel", "vmlinux.bin", "-o", "out.elf", "--lc", "one"}, 2,
     "mkloader: --lc takes a number, not 'one'\n"},
};

class MkloaderUsage : public ::testing::TestWithParam<usage_case> {};

TEST_P(MkloaderUsage, PrintsTheUsageWhereItBelongs) {
    const usage_case& c = GetParam();
    std::vector<std::string> argv{mkloader_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const run_result r = run(argv);
    const std::string usage = "usage: mkloader --kernel FILE -o OUT.elf [--lc N --lp N --pb N --dict BYTES]\n"
                              "       mkloader --stream FILE -o OUT.elf\n";
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(r.out, c.status == 0 ? usage : "");
    EXPECT_EQ(r.err, c.status == 0 ? "" : c.problem + usage);
}

INSTANTIATE_TEST_SUITE_P(Cases, MkloaderUsage, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
