// console_write on the host: the bytes that reach uart_put_char for each chunk, and that
// no byte outside the chunk (or, for the NUL chunk and empty lengths, none) is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/unit/console/recording_console.hpp"

using namespace std::string_literals;

namespace {

// Two pages, the second unreadable: a chunk placed at the end of the first page faults
// on any read past its last byte.
class guarded_page {
public:
    guarded_page() {
        page_size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* pages = mmap(nullptr, 2 * page_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        base_ = static_cast<char*>(pages);
        mprotect(base_ + page_size_, page_size_, PROT_NONE);
    }
    ~guarded_page() { munmap(base_, 2 * page_size_); }
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;

    // The first `count` bytes of `bytes`, ending right at the unreadable page.
    const char* place(const std::string& bytes, std::size_t count) {
        char* start = base_ + page_size_ - count;
        std::memcpy(start, bytes.data(), count);
        return start;
    }

private:
    std::size_t page_size_ = 0;
    char* base_ = nullptr;
};

struct write_case {
    const char* name;
    std::string chunk;
    std::int32_t length;
    std::string sent;
};

// gtest names a failing case by its name, not by its bytes.
void PrintTo(const write_case& example, std::ostream* out) { *out << example.name; }

const write_case write_cases[] = {
    {"lf_gets_cr", "ab\nc"s, 4, "ab\n\rc"s},
    {"cr_lf", "\r\n"s, 2, "\r\n\r"s},
    {"lf_lf", "\n\n"s, 2, "\n\r\n\r"s},
    {"one_byte_nul_chunk", "\0"s, 1, ""s},
    {"two_nul_bytes", "\0\0"s, 2, "\0\0"s},
    {"nul_after_text", "x\0"s, 2, "x\0"s},
    {"high_bytes_and_lf", "\x80\xFF\n"s, 3, "\x80\xFF\n\r"s},
    {"only_inside_length", "abcdef"s, 3, "abc"s},
    {"one_byte_0x80", "\x80"s, 1, "\x80"s},
    {"one_byte_lf", "\n"s, 1, "\n\r"s},
    {"one_byte_cr", "\r"s, 1, "\r"s},
    {"tab_and_controls_untouched", "\t\x01\x7F"s, 3, "\t\x01\x7F"s},
    {"length_zero", "abc"s, 0, ""s},
    {"length_minus_one", "abc"s, -1, ""s},
    {"length_top_bit_set", "abc"s, INT32_MIN, ""s},
    {"length_0x80000001", "abc"s, static_cast<std::int32_t>(0x80000001u), ""s},
};

class console_write_bytes : public console_test::console_fixture,
                            public ::testing::WithParamInterface<write_case> {};

TEST_P(console_write_bytes, sends_exactly_these_bytes_for_any_context) {
    const write_case& example = GetParam();
    guarded_page page;
    const std::size_t readable = example.length > 0 ? static_cast<std::size_t>(example.length) : 0;
    const char* chunk = page.place(example.chunk, readable);
    for (const std::uint32_t context : {0u, 1u, 0xFFFFFFFFu}) {
        console_test::recorded() = console_test::recording{};
        console_write(context, chunk, example.length);
        EXPECT_EQ(line(), example.sent) << "context " << context;
    }
}

INSTANTIATE_TEST_SUITE_P(table, console_write_bytes, ::testing::ValuesIn(write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class console_message : public console_test::console_fixture {};

// A whole message of the main routine: one run, then the closing chunk that sends nothing.
TEST_F(console_message, done_goes_out_as_one_chunk_with_its_cr) {
    lp_Print("done!\n", nullptr);
    EXPECT_EQ(line(), "done!\n\r"s);
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0].length, 6);
    EXPECT_EQ(writes()[1].length, 1);
    EXPECT_EQ(writes()[1].chunk[0], '\0');
}

}  // namespace
