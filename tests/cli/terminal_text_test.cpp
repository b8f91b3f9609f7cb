// What a terminal is shown of a name or a description: control characters
// escaped as ls -b shows them, every other byte as it is.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct escape_case {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const escape_case& c, std::ostream* os) { *os << c.name; }

class escapes : public ::testing::TestWithParam<escape_case> {};

TEST_P(escapes, show_control_characters_and_keep_the_rest)
{
    EXPECT_EQ(escape_control_characters(GetParam().text), GetParam().shown);
}

// Escapes are three octal digits, so 0x1b becomes \033. The bytes 0x80 to 0x9f are escaped when
// they stand alone but kept inside a longer UTF-8 character: 0x82 survives in the complete e2 82
// ac and becomes \202 in the cut-short e2 82. The explicit length 4 keeps the NUL from ending the
// text, and the split literals stop \x9b from taking in the digits 31.
INSTANTIATE_TEST_SUITE_P(
    texts, escapes,
    ::testing::Values(escape_case{"plain_text", "Side A: C:\\GAMES (1983)", "Side A: C:\\GAMES (1983)"},
                      escape_case{"an_escape_sequence", "a\x1b[2Jb", "a\\033[2Jb"},
                      escape_case{"letters_for_the_usual_ones", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
                      escape_case{"nul_and_del", std::string("x\0y\x7f", 4), "x\\000y\\177"},
                      escape_case{"utf8_letters_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbc", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbc"},
                      escape_case{"c1_control_in_utf8", "a\xc2\x9b" "31mb", "a\\302\\23331mb"},
                      escape_case{"c1_control_as_a_lone_byte", "a\x9b" "31mb", "a\\23331mb"},
                      escape_case{"other_lone_high_bytes_kept", "\xe9t\xe9", "\xe9t\xe9"},
                      escape_case{"a_sequence_cut_short", "\xe2\x82", "\xe2\\202"}),
    [](const auto& info) { return std::string(info.param.name); });

// A temporary file is not a terminal, so the escape byte must come through unchanged.
TEST(shown, leaves_the_bytes_for_a_stream_that_is_no_terminal)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(shown("a\x1b[2Jb", file), "a\x1b[2Jb");
    std::fclose(file);
}

}  // namespace
