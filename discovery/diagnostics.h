// The engine's diagnostic lines: which stream they go to, and the limit on
// the lines that network traffic can trigger. No line is ever waited for: a
// stream that cannot take one at once loses it, and the loss is counted.
#pragma once

#include <cstdint>

#include "platform.h"

// Where the engine's own lines go (standard output unless a caller chooses
// otherwise). The error printer's lines always go to standard error.
void diag_set_sink(plat_stream sink);

// A line of the engine's set-up (text without the line break): to the sink,
// never limited.
void diag_line(const char *text);
void diag_linef(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The error printer: text, ": " and the description of errno, as perror
// writes it, on standard error.
void diag_error(const char *text);

// One line per interval for one kind of message; the lines held back meanwhile
// are counted and named by the next line that gets out.
constexpr uint64_t DIAG_INTERVAL_MS = 1000;

struct diag_limit {
    uint64_t last_ms; // when the last line was let through
    uint32_t held;    // lines since then that did not get out
    bool passed_any;  // whether last_ms means anything yet
};

// Whether a line may go out at now_ms. If so, *others is the number of
// earlier lines it also stands for, and the count starts again.
bool diag_limit_pass(diag_limit *limit, uint64_t now_ms, uint32_t *others);
// A line let through that could not be written: it and the lines it stood
// for are carried into the next one.
void diag_limit_lost(diag_limit *limit, uint32_t others);

// Lines that a sender can trigger; worker thread only.
void diag_dec_body_failed(void);
void diag_mac_length_invalid(const char *text);

// Forgets what the limits have let through (a test starts from a clean state).
void diag_forget(void);
