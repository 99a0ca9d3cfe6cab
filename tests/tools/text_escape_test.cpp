#include "text_escape.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char *what;
    const char *in;
    const char *out;
};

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
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"sequence cut by the end", "ab\xe2\x82", "ab\\xe2\\x82"},
    {"empty", "", ""},
};

TEST(EscapeForTerminal, NothingFromTheNetworkReachesTheTerminalRaw)
{
    for (const EscapeCase &c : cases)
        EXPECT_EQ(escape_for_terminal(c.in), c.out) << c.what;
}

} // namespace
