/*
 * Builds a printable copy of a NUL-terminated byte string. utf8_sequence checks one sequence at a
 * time and decodes its code point, and is_control picks out C0, DEL and C1 code points.
 * escape_for_terminal walks the string, copies accepted sequences whole and hands every other byte
 * to put_escaped, which writes it as a lowercase \xHH escape.
 */
#include "text_escape.h"

#include <cstdint>

namespace {

void put_escaped(std::string &out, uint8_t byte)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    // The high nibble comes first, so byte 0x1b becomes "\x1b".
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

// Length of the well-formed UTF-8 sequence at s (RFC 3629 section 4), or 0.
// Sets *code to the code point.
int utf8_sequence(const uint8_t *s, uint32_t *code)
{
    uint8_t b = s[0];
    int len;
    uint32_t min;
    if (b < 0x80) {
        *code = b;
        return 1;
    } else if (b >= 0xc2 && b <= 0xdf) {
        // Lead bytes 0xc0 and 0xc1 fall to the final else, since they could only start overlong
        // two-byte forms.
        len = 2, min = 0x80, *code = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        len = 3, min = 0x800, *code = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        len = 4, min = 0x10000, *code = b & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xc0) != 0x80) return 0;  // also stops at the terminator
        *code = (*code << 6) | (s[i] & 0x3f);
    }
    // This rejects overlong forms, values above U+10FFFF and surrogates; e0 80 80 decodes to 0,
    // below 0x800, and returns 0.
    if (*code < min || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff)) return 0;
    return len;
}

bool is_control(uint32_t code)
{
    return code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f);
}

} // namespace

std::string escape_for_terminal(const char *text)
{
    std::string out;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    while (*s) {
        uint32_t code;
        int len = utf8_sequence(s, &code);
        if (len == 0 || is_control(code) || code == '\\') {
            // An escaped sequence is escaped byte by byte.
            int n = len ? len : 1;
            for (int i = 0; i < n; i++)
                put_escaped(out, s[i]);
            s += n;
        } else {
            out.append(reinterpret_cast<const char *>(s), len);
            s += len;
        }
    }
    return out;
}
