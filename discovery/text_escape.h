// Network texts on their way to a terminal or the window: what counts as
// unsafe, and the escaper that every printed network text goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether a code point could drive a terminal or disguise a text: control
// characters (C0, DEL, C1), format characters (general category Cf, of
// Unicode 14.0 as Qt 6.4 has them: bidirectional overrides, zero-width
// characters and the like) and the line and paragraph separators
// U+2028 and U+2029. The window replaces the same by U+FFFD.
bool text_char_unsafe(uint32_t cp);

// Room that the longest escaped character needs, its terminator included.
constexpr size_t TEXT_ESCAPE_ROOM = 17;

// Escapes the start of text into out (size bytes, at least TEXT_ESCAPE_ROOM):
// as many whole characters as fit, terminated. Valid UTF-8 passes unchanged
// except that every unsafe character, the backslash and each byte that is
// not part of a well-formed UTF-8 sequence are written as \xHH per byte.
// Returns where the rest of text begins (its terminator once all is done).
const char *text_escape_part(const char *text, char *out, size_t size);

// The whole of text escaped as above.
std::string escape_for_terminal(const char *text);
