#pragma once

#include <string>

// A copy of text that is safe to print on a terminal: valid UTF-8 passes
// unchanged, except that control characters (C0, DEL, C1), the backslash
// and every byte that is not part of a well-formed UTF-8 sequence are
// written as \xHH.
std::string escape_for_terminal(const char *text);
