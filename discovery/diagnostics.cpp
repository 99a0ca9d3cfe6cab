#include "diagnostics.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "text_escape.h"

namespace
{

std::atomic<int> sink{PLAT_STDOUT};

// One per message a sender can trigger; the worker alone touches them.
diag_limit dec_body_limit;
diag_limit mac_length_limit;

const char mac_length_prefix[] = "convert_mac: string length not valid for mac: ";

plat_stream current_sink()
{
    return static_cast<plat_stream>(sink.load(std::memory_order_relaxed));
}

// A line goes out in one write or not at all, so that a line is never
// split by another thread's output.
int put_line(plat_stream stream, const char *line)
{
    return plat_write_nowait(stream, line, std::strlen(line));
}

// The message's text, a note of how many more it stands for, the line
// break; at most PLAT_WRITE_MAX bytes.
void put_limited(diag_limit *limit, const char *text)
{
    uint32_t others = 0;
    if (!diag_limit_pass(limit, plat_monotonic_ms(), &others)) return;
    char line[PLAT_WRITE_MAX];
    if (others == 0)
        std::snprintf(line, sizeof line, "%s\n", text);
    else
        std::snprintf(line, sizeof line, "%s (%lu more suppressed)\n", text,
                      static_cast<unsigned long>(others));
    if (put_line(current_sink(), line) < 0) diag_limit_lost(limit, others);
}

} // namespace

void diag_set_sink(plat_stream stream)
{
    sink.store(stream, std::memory_order_relaxed);
}

void diag_line(const char *text)
{
    diag_linef("%s", text);
}

void diag_linef(const char *format, ...)
{
    char line[PLAT_WRITE_MAX];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::strlen(line);
    line[len] = '\n';
    line[len + 1] = '\0';
    put_line(current_sink(), line);
}

void diag_error(const char *text)
{
    const char *why = std::strerror(errno);
    char line[PLAT_WRITE_MAX];
    std::snprintf(line, sizeof line, "%s: %s\n", text, why);
    put_line(PLAT_STDERR, line);
}

bool diag_limit_pass(diag_limit *limit, uint64_t now_ms, uint32_t *others)
{
    if (limit->passed_any && now_ms - limit->last_ms < DIAG_INTERVAL_MS) {
        if (limit->held != UINT32_MAX) limit->held++;
        return false;
    }
    *others = limit->held;
    limit->held = 0;
    limit->last_ms = now_ms;
    limit->passed_any = true;
    return true;
}

void diag_limit_lost(diag_limit *limit, uint32_t others)
{
    uint64_t held = uint64_t(limit->held) + others + 1;
    limit->held = held > UINT32_MAX ? UINT32_MAX : uint32_t(held);
}

void diag_dec_body_failed(void)
{
    put_limited(&dec_body_limit, "dns_message_dec_body failed!");
}

// The text came from the network: nothing in it may drive a terminal. A
// MAC text is short; anything past the line's room is left out.
void diag_mac_length_invalid(const char *text)
{
    char line[PLAT_WRITE_MAX - 40];
    std::memcpy(line, mac_length_prefix, sizeof mac_length_prefix);
    const size_t used = sizeof mac_length_prefix - 1;
    text_escape_part(text, line + used, sizeof line - used);
    put_limited(&mac_length_limit, line);
}

void diag_forget(void)
{
    dec_body_limit = diag_limit{};
    mac_length_limit = diag_limit{};
}
