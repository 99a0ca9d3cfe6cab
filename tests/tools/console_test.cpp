// The console caller over the engine and a stand-in socket layer.
#include <gtest/gtest.h>

#include <string>

#include "device_wire.h"
#include "fake_sock.h"

int locator_console_main(int argc, char **argv);

namespace
{

int run_console(const char *seconds)
{
    char name[] = "locator-console";
    std::string arg = seconds;
    char *argv[] = {name, &arg[0], nullptr};
    return locator_console_main(2, argv);
}

// The worker is still busy with an answer when the time is up: the record it
// then publishes is printed, not lost with the ring.
TEST(Console, RecordPublishedWhileTheWorkerEndsIsPrinted)
{
    fake_sock_reset();
    fake_sock_deliver(device_response("Wemp Panel Lobby (00:11:22:33:44:55)", "10.0.0.5"), 1400);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_console("1"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "10.0.0.5\t00:11:22:33:44:55\tPanel\tLobby \n");
}

TEST(Console, NoInterfaceIsSaidOnStandardError)
{
    fake_sock_reset(0, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_console("5"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Discovery not running: no network interface\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fake_sock_sent().empty()) << "no query without a socket";
    EXPECT_EQ(fake_sock_close_calls(), 1);
}

TEST(Console, NetworkTextsArePrintedEscaped)
{
    fake_sock_reset();
    // A right-to-left override in the name, as some hosts would send it.
    fake_sock_deliver(device_response("Wemp Panel ab\xe2\x80\xae"
                                      "cd (00:11:22:33:44:56)",
                                      "10.0.0.6"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_console("1"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "10.0.0.6\t00:11:22:33:44:56\tPanel\tab\\xe2\\x80\\xaecd \n");
}

// SECONDS is decimal digits, 0 to 86400. Whatever else strtod or a shell
// would take is refused before anything starts.
TEST(Console, SecondsOtherThanDecimalDigitsUpTo86400AreRefused)
{
    const char *refused[] = {
        "1e3", "0x2", " 1",  "1 ",  "1e-400", "",      "-1",  "86401",
        "+5",  "1.5", "inf", "nan", "-0",     "1,000", "\t2", "99999999999999999999"};
    for (const char *text : refused) {
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        fake_sock_reset();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_console(text), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "usage: locator-console SECONDS (whole seconds, 0 to 86400)\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(fake_sock_init_calls(), 0) << "refused before the engine starts";
    }
    // Taken: the engine starts (and, with no interface here, says so).
    const char *taken[] = {"0", "007", "86400"};
    for (const char *text : taken) {
        SCOPED_TRACE(text);
        fake_sock_reset(0, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_console(text), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Discovery not running: no network interface\n");
    }
}

} // namespace
