// The limit on lines a sender can trigger, and the write that never waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics.h"
#include "platform.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

struct limit_step {
    uint64_t at_ms;
    bool lost; // a line let through is then not written
    bool passes;
    uint32_t others; // what a line let through stands for besides itself
};

struct limit_case {
    const char *name;
    std::vector<limit_step> steps;
};

TEST(DiagLimit, OneLinePerSecondNamesTheLinesHeldBackOrLost)
{
    const limit_case cases[] = {
        {"the first line passes, at any clock value",
         {{0, false, true, 0}, {1000, false, true, 0}}},
        {"lines within the second are held and counted by the next",
         {{5000, false, true, 0},
          {5001, false, false, 0},
          {5500, false, false, 0},
          {5999, false, false, 0},
          {6000, false, true, 3},
          {6001, false, false, 0},
          {9000, false, true, 1}}},
        {"a quiet spell starts the count again",
         {{100, false, true, 0},
          {200, false, false, 0},
          {1100, false, true, 1},
          {60000, false, true, 0}}},
        {"a line lost on the way is carried with what it stood for",
         {{100, false, true, 0},
          {150, false, false, 0},
          {1100, true, true, 1},
          {1200, false, false, 0},
          {2100, false, true, 3}}},
        {"the interval counts from the line let through, not from the held ones",
         {{0, false, true, 0}, {999, false, false, 0}, {1998, false, true, 1}}},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        diag_limit limit{};
        for (size_t i = 0; i < c.steps.size(); i++) {
            const limit_step &s = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.at_ms);
            uint32_t others = 12345;
            bool passes = diag_limit_pass(&limit, s.at_ms, &others);
            EXPECT_EQ(passes, s.passes);
            if (!passes) continue;
            EXPECT_EQ(others, s.others);
            if (s.lost) diag_limit_lost(&limit, others);
        }
    }
}

TEST(DiagLimit, CountStopsAtItsLargestValueInsteadOfWrapping)
{
    diag_limit limit{};
    uint32_t others = 0;
    ASSERT_TRUE(diag_limit_pass(&limit, 0, &others));
    limit.held = UINT32_MAX - 1;
    EXPECT_FALSE(diag_limit_pass(&limit, 1, &others));
    EXPECT_FALSE(diag_limit_pass(&limit, 2, &others));
    diag_limit_lost(&limit, 7);
    ASSERT_TRUE(diag_limit_pass(&limit, 5000, &others));
    EXPECT_EQ(others, UINT32_MAX);
}

#ifndef _WIN32

// Standard output replaced by a pipe for the test's span; the read end is
// the test's.
class StdoutPipe : public testing::Test
{
protected:
    int read_end = -1;
    int saved = -1;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        read_end = fds[0];
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
        close(fds[1]);
        diag_forget();
    }

    void TearDown() override
    {
        dup2(saved, STDOUT_FILENO);
        close(saved);
        if (read_end >= 0) close(read_end);
    }

    // Fills the pipe through a description of its own, so that standard
    // output's stays blocking as a caller's would be.
    void fill()
    {
        int writer =
            open(("/proc/self/fd/" + std::to_string(STDOUT_FILENO)).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        char block[4096] = {};
        while (write(writer, block, sizeof block) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        while (write(writer, block, 1) > 0) {
        }
        close(writer);
        ASSERT_EQ(fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK, 0);
    }

    std::string drain()
    {
        std::string got;
        int flags = fcntl(read_end, F_GETFL);
        fcntl(read_end, F_SETFL, flags | O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        while ((n = read(read_end, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        fcntl(read_end, F_SETFL, flags);
        return got;
    }

    // Runs f on a thread of its own and says whether it came back within a
    // generous bound; a call that waits for a reader would not.
    template <typename F> bool returns_without_a_reader(F f)
    {
        auto done = std::async(std::launch::async, f);
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
        drain(); // free the stuck writer, so that the test can end
        done.wait();
        return false;
    }
};

TEST_F(StdoutPipe, FullPipeTakesNothingAndTheCallReturnsAtOnce)
{
    fill();
    int rc = 0;
    EXPECT_TRUE(returns_without_a_reader(
        [&] { rc = plat_write_nowait(PLAT_STDOUT, "dns_message_dec_body failed!\n", 29); }));
    EXPECT_EQ(rc, PLAT_WRITE_WOULD_WAIT);
    std::string left = drain();
    EXPECT_EQ(left.find('d'), std::string::npos) << "no part of the line went in";
}

TEST_F(StdoutPipe, ReaderGoneFailsTheWriteWithoutEndingTheProcess)
{
    plat_ignore_broken_pipe();
    close(read_end);
    read_end = -1;
    EXPECT_EQ(plat_write_nowait(PLAT_STDOUT, "x\n", 2), PLAT_WRITE_FAILED);
    diag_dec_body_failed(); // the same, through the engine's line
}

// A line that meets a full pipe is dropped, and the next line that gets out
// counts it with those held back meanwhile.
TEST_F(StdoutPipe, LineDroppedAtAFullPipeIsCountedByTheNextLine)
{
    fill();
    EXPECT_TRUE(returns_without_a_reader([] { diag_dec_body_failed(); }));
    drain();

    std::string got;
    unsigned calls = 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        diag_dec_body_failed();
        got = drain();
        if (got.empty()) calls++;
    }
    EXPECT_EQ(got,
              "dns_message_dec_body failed! (" + std::to_string(calls) + " more suppressed)\n");
}

TEST_F(StdoutPipe, NetworkTextInTheMacLineIsEscaped)
{
    diag_mac_length_invalid("ab\x1b[2J\xe2\x80\xae");
    EXPECT_EQ(drain(), "convert_mac: string length not valid for mac: ab\\x1b[2J\\xe2\\x80\\xae\n");
    // The same message within the second: held back, not printed.
    diag_mac_length_invalid("cd");
    EXPECT_EQ(drain(), "");
}

TEST_F(StdoutPipe, SetUpLinesAreNeverHeldBack)
{
    for (int i = 0; i < 3; i++)
        diag_linef("mdns_sock_init failed, port 5353 already opened? rc: %d", -6);
    diag_line("please stop the Bonjour service");
    EXPECT_EQ(drain(), "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
                       "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
                       "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
                       "please stop the Bonjour service\n");
}

#endif

} // namespace
