// The one escaper for network texts on their way to a terminal.
#include "text_escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diagnostics.h"
#include "mdns_device.h"

namespace
{

struct EscapeCase {
    const char *what;
    const char *in;
    const char *out;
};

// Split literals keep a hexadecimal escape from running into the next
// character; one case a line reads best.
// clang-format off
const EscapeCase cases[] = {
    {"plain ASCII passes", "Lobby Display ", "Lobby Display "},
    {"UTF-8 passes", "K\xc3\xbc" "che \xe2\x82\xac", "K\xc3\xbc" "che \xe2\x82\xac"},
    {"four-byte UTF-8 passes", "\xf0\x9f\x93\xa1", "\xf0\x9f\x93\xa1"},
    {"escape sequence is defused", "\x1b[2J", "\\x1b[2J"},
    {"tab and newline cannot break a line", "a\tb\nc", "a\\x09b\\x0ac"},
    {"DEL", "\x7f", "\\x7f"},
    {"C1 CSI as UTF-8", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
    {"bare C1 byte is not UTF-8", "\x9b" "31m", "\\x9b31m"},
    {"backslash is escaped so output stays unambiguous", "a\\x1b", "a\\x5cx1b"},
    {"overlong encoding", "\xc0\xaf", "\\xc0\\xaf"},
    // The same '/' in three and four bytes: lead bytes that may start a
    // character, but not this short a one.
    {"overlong three-byte encoding", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
    {"overlong four-byte encoding", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"sequence cut by the end", "ab\xe2\x82", "ab\\xe2\\x82"},
    {"empty", "", ""},
    // What the window replaces: format characters and the separators.
    {"right-to-left override turns the text round", "ab\xe2\x80\xae" "cd", "ab\\xe2\\x80\\xaecd"},
    {"right-to-left isolate", "\xe2\x81\xa7" "x", "\\xe2\\x81\\xa7x"},
    {"zero-width space hides a difference", "Lob\xe2\x80\x8b" "by", "Lob\\xe2\\x80\\x8bby"},
    {"byte order mark", "\xef\xbb\xbf" "x", "\\xef\\xbb\\xbfx"},
    {"soft hyphen", "a\xc2\xad" "b", "a\\xc2\\xadb"},
    {"Arabic letter mark", "\xd8\x9c", "\\xd8\\x9c"},
    {"tag character, four bytes", "\xf3\xa0\x81\x81", "\\xf3\\xa0\\x81\\x81"},
    {"line separator", "a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},
    {"paragraph separator", "a\xe2\x80\xa9" "b", "a\\xe2\\x80\\xa9b"},
    // Their neighbours are ordinary text.
    {"hyphen next to the zero-width characters", "\xe2\x80\x90", "\xe2\x80\x90"},
    {"narrow no-break space next to the overrides", "\xe2\x80\xaf", "\xe2\x80\xaf"},
    {"replacement character", "\xef\xbf\xbd", "\xef\xbf\xbd"},
};
// clang-format on

TEST(EscapeForTerminal, NothingUnsafeFromTheNetworkReachesTheTerminalRaw)
{
    for (const EscapeCase &c : cases)
        EXPECT_EQ(escape_for_terminal(c.in), c.out) << c.what;
}

TEST(EscapeForTerminal, LongTextIsEscapedWhole)
{
    std::string in, want;
    for (int i = 0; i < 100; i++) {
        in += "a\xe2\x80\xae\xc3\xbc";
        want += "a\\xe2\\x80\\xae\xc3\xbc";
    }
    EXPECT_EQ(escape_for_terminal(in.c_str()), want);
}

// A part ends before a character that does not fit whole, and the next part
// starts with it.
TEST(TextEscapePart, StopsBeforeACharacterThatDoesNotFitWhole)
{
    const char *text = "abcde\xe2\x80\xae"
                       "f";
    char out[TEXT_ESCAPE_ROOM];
    const char *rest = text_escape_part(text, out, sizeof out);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(rest, text + 5) << "the override is left whole for the next part";
    rest = text_escape_part(rest, out, sizeof out);
    EXPECT_STREQ(out, "\\xe2\\x80\\xaef");
    EXPECT_EQ(*rest, '\0');
}

// convert_mac prints a MAC text of the wrong length, and it came from the
// network: the same escaper, the window's rules included.
TEST(EscapeForTerminal, ConvertMacMessageIsEscapedTheSameWay)
{
    const char *texts[] = {"K\xc3\xbc"
                           "che\xe2\x80\xae"
                           "cd",
                           "\x1b[2J\xe2\x80\xa8", "0123456789abcdef0123\xe2\x81\xa6"};
    for (const char *text : texts) {
        uint32_t hi = 0, lo = 0;
        diag_forget(); // one such line a second; each text here gets its own
        testing::internal::CaptureStdout();
        EXPECT_EQ(convert_mac(text, &hi, &lo), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "convert_mac: string length not valid for mac: " + escape_for_terminal(text) +
                      "\n");
    }
    EXPECT_EQ(escape_for_terminal("ab\xe2\x80\xae"
                                  "cd"),
              "ab\\xe2\\x80\\xaecd");
}

} // namespace
