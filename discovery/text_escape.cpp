/*
 * Escapes text for printing. utf8_sequence checks and decodes one UTF-8 sequence, text_char_unsafe
 * classifies the code point, and text_escape_part copies whole characters into a fixed buffer,
 * writing each byte of a rejected or unsafe sequence as \xHH. escape_for_terminal calls
 * text_escape_part repeatedly and joins the pieces, each call resuming at the pointer the last one
 * returned.
 */
#include "text_escape.h"

namespace
{

// Category Cf as Qt 6.4 (Unicode 14.0) gives it, checked against
// QChar::category over every code point.
const struct {
    uint32_t first, last;
} format_ranges[] = {
    {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
    {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
    {0x200b, 0x200f},   {0x202a, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x13438}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

// Scans the ranges in order and stops at the first one that begins above cp, so a code point lying
// between two ranges returns false without reading the rest.
bool is_format(uint32_t cp)
{
    for (const auto &r : format_ranges) {
        if (cp < r.first) return false; // the table is sorted
        if (cp <= r.last) return true;
    }
    return false;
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
        len = 2, min = 0x80, *code = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        len = 3, min = 0x800, *code = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        len = 4, min = 0x10000, *code = b & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xc0) != 0x80) return 0; // also stops at the terminator
        *code = (*code << 6) | (s[i] & 0x3f);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates: E0 80 80 decodes to 0,
    // which is below min 0x800, so 0 is returned and each of the three bytes is escaped on its
    // own.
    if (*code < min || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff)) return 0;
    return len;
}

} // namespace

bool text_char_unsafe(uint32_t cp)
{
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) return true;
    if (cp == 0x2028 || cp == 0x2029) return true;
    return is_format(cp);
}

const char *text_escape_part(const char *text, char *out, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    size_t n = 0;
    while (*s) {
        uint32_t code;
        int len = utf8_sequence(s, &code);
        // Escaping the backslash as well means every backslash in the output begins a \xHH escape.
        bool escaped = len == 0 || code == '\\' || text_char_unsafe(code);
        // An escaped sequence is escaped byte by byte.
        int bytes = len ? len : 1;
        size_t need = escaped ? 4 * (size_t)bytes : (size_t)bytes;
        // The >= keeps one byte for the terminator: a 4-byte unsafe sequence needs 16 + 1 = 17,
        // which is TEXT_ESCAPE_ROOM. A character that does not fit ends the call whole and is left
        // for the next call.
        if (n + need >= size) break;
        for (int i = 0; i < bytes; i++) {
            if (escaped) {
                out[n++] = '\\';
                out[n++] = 'x';
                out[n++] = hex[s[i] >> 4];
                out[n++] = hex[s[i] & 0xf];
            } else {
                out[n++] = static_cast<char>(s[i]);
            }
        }
        s += bytes;
    }
    if (size > 0) out[n] = '\0';
    return reinterpret_cast<const char *>(s);
}

std::string escape_for_terminal(const char *text)
{
    std::string out;
    // At 64 bytes, each call takes at least one character, so text always advances and the loop
    // ends.
    char part[64];
    while (*text) {
        text = text_escape_part(text, part, sizeof part);
        out += part;
    }
    return out;
}
