// The engine core over a stand-in socket layer: the query it sends, what it
// publishes into the ring, and how it starts and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics.h"
#include "discovery.h"
#include "dns_message.h"
#include "fake_sock.h"
#include "device_wire.h"
#include "mdns_engine.h"

// The engine's seam in this test build: the nth time a start reaches
// `refused_step`, that step fails.
namespace
{
// Read by mdns_seam_refuse on every start step; refuse() sets both values and clears the counters.
mdns_seam_step refused_step;
// The call counter is pre-incremented, so it is at least 1 and never equals 0; 0 therefore refuses
// no step.
int refused_nth; // 0: nothing fails
// One call counter per step, indexed by the step's enum value, so a step may be refused on its
// first, second or later call.
int step_calls[3];
} // namespace

// Counts every step's call, not just the refused one's, and answers true on one call only. For
// example, after refuse(MDNS_SEAM_MESSAGE, 2) the first message call counts 1 and passes, and the
// second counts 2 and is refused. The ring and thread calls are counted too but never match.
bool mdns_seam_refuse(mdns_seam_step step)
{
    return ++step_calls[step] == refused_nth && step == refused_step;
}

namespace
{

using namespace std::chrono_literals;

// Must run before the start it is meant to affect, because clearing the counters is what makes nth
// count from that start's first call.
void refuse(mdns_seam_step step, int nth)
{
    refused_step = step;
    refused_nth = nth;
    // Without this, counts from an earlier test would carry over and the nth call would come
    // sooner or not at all.
    std::memset(step_calls, 0, sizeof step_calls);
}

// Counts the callbacks the engine makes; its own address is also the callback data that
// count_callback expects.
std::atomic<int> callbacks{0};
// Nonzero only in NoCallbackRunsAfterStopReturns, where a slow callback widens the window in which
// a stop could overlap one.
std::atomic<int> callback_delay_ms{0};

int count_callback(void *data)
{
    // Fails the test if a callback arrives with data from a refused second start (&other) instead
    // of the first start's data.
    EXPECT_EQ(data, &callbacks);
    if (int ms = callback_delay_ms.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    callbacks++;
    return 0;
}

// Puts the two low bytes of n into the last two MAC octets, so each test device has a distinct
// MAC. For example, n = 300 gives "...:01:2c".
std::string wemp_instance(int n)
{
    char text[64];
    snprintf(text, sizeof text, "Wemp Panel Lobby Display (00:11:22:33:%02x:%02x)", n >> 8,
             n & 0xff);
    return text;
}

// Builds the same MAC as wemp_instance(n): 17 characters plus the terminator fit in 18 bytes.
std::string mac_of(int n)
{
    char text[18];
    snprintf(text, sizeof text, "00:11:22:33:%02x:%02x", n >> 8, n & 0xff);
    return text;
}

// Turns a free-running counter into a slot. For example, with capacity 4 the mask is 3, so index 5
// lands in slot 1, and 0xFFFFFFFD lands in slot 1 before the wrap.
const device_record &slot_of(uint32_t index)
{
    return mdns_ring_base[index & mdns_ring_mask];
}

// Waits for the exact value with acquire loads, so the slot contents written before the index are
// visible. It gives up after 10 s and returns false; a counter that runs past the value also ends
// in a timeout.
bool wait_for_write_index(uint32_t value)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    while (mdns_ring_write.load(std::memory_order_acquire) != value) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Each test starts from a fresh socket layer, fresh diagnostics, no refused step and zero
// callbacks.
class Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake_sock_reset();
        diag_forget(); // every test sees its first line
        // Step 0 is never reached, because the counters start at 1 after the increment, so every
        // start step succeeds unless a test calls refuse again.
        refuse(MDNS_SEAM_RING, 0);
        callbacks = 0;
        callback_delay_ms = 0;
    }
    // Stops the engine even when an assertion ended the test early; a second stop after a test's
    // own stop is harmless.
    void TearDown() override { mdns_stop(); }

    void start(int32_t queue_len = 30)
    {
        ASSERT_EQ(mdns_start(count_callback, &callbacks, queue_len), 0);
    }
};

// The capacity for a queue length is rounded up to a power of two, with 2 as the floor. For
// example, 30 gives 32 and 33 gives 64, while zero or negative lengths still give 2, and 0 means
// refused.
TEST(EngineRing, CapacityIsTheNextPowerOfTwoAtLeastTwo)
{
    const struct {
        int32_t queue_len;
        uint32_t capacity;
    } cases[] = {{-5, 2},
                 {0, 2},
                 {1, 2},
                 {2, 2},
                 {3, 4},
                 {30, 32},
                 {32, 32},
                 {33, 64},
                 {MDNS_QUEUE_MAX, uint32_t(MDNS_QUEUE_MAX)},
                 // Above the largest length the capacity would not fit: refused.
                 {MDNS_QUEUE_MAX + 1, 0},
                 {INT32_MAX, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(mdns_ring_capacity_for(c.queue_len), c.capacity) << c.queue_len;
}

TEST_F(Engine, StartSetsCapacityAndMask)
{
    // Starts and stops in turn with different lengths; each start resets both counters to 0 and
    // sets the mask to capacity minus 1.
    for (int32_t len : {0, 3, 30, 33}) {
        start(len);
        uint32_t capacity = mdns_ring_capacity_for(len);
        EXPECT_EQ(mdns_ring_capacity, capacity);
        EXPECT_EQ(mdns_ring_mask, capacity - 1);
        EXPECT_EQ(mdns_ring_write.load(), 0u);
        EXPECT_EQ(mdns_ring_read.load(), 0u);
        mdns_stop();
    }
}

TEST_F(Engine, QueueLengthWhoseCapacityWouldOverflowFailsTheStart)
{
    // The length is refused before any socket is set up, so there is no socket init call and no
    // worker thread.
    EXPECT_EQ(mdns_start(count_callback, &callbacks, MDNS_QUEUE_MAX + 1), -1);
    EXPECT_FALSE(mdns_thread_handle.joinable());
    EXPECT_EQ(fake_sock_init_calls(), 0);
}

TEST_F(Engine, QueryIsTheExact34BytesOncePerCall)
{
    // 12 header bytes, 18 bytes for the name (6 + 5 + 7) and 4 for type and class make 34.
    const bytes query = {
        0x00, 0x00,                            // id 0
        0x00, 0x00,                            // flags: a query
        0x00, 0x01,                            // one question
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // no other records
        5,    '_',  'h',  't',  't',  'p',     // _http
        4,    '_',  't',  'c',  'p',           // _tcp
        5,    'l',  'o',  'c',  'a',  'l',  0, // local
        0x00, 0x0c,                            // PTR
        0x00, 0x01,                            // IN, multicast replies asked for
    };
    start();
    // Gives a running worker time to send on its own; the check that follows shows that only
    // mdns_send_query sends.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(fake_sock_sent().empty()) << "nothing goes out without a call";

    EXPECT_EQ(mdns_send_query(), 0);
    EXPECT_EQ(mdns_send_query(), 0);
    std::vector<bytes> sent = fake_sock_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], query);
    EXPECT_EQ(sent[1], query);
}

TEST_F(Engine, QueryWithoutAStartSendsNothing)
{
    EXPECT_EQ(mdns_send_query(), -1);
    EXPECT_TRUE(fake_sock_sent().empty());
}

TEST_F(Engine, QueryOnlyDatagramPublishesNothing)
{
    start();
    ASSERT_EQ(mdns_send_query(), 0);
    // A message with a question and no answer records gives the engine nothing to publish and
    // nothing to announce.
    fake_sock_deliver(fake_sock_sent().at(0)); // our own query, looped back
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(mdns_ring_write.load(), 0u);
    EXPECT_EQ(callbacks.load(), 0);
}

TEST_F(Engine, UndecodableDatagramIsReportedOnceAndDropped)
{
    start();
    bytes datagram = device_response(wemp_instance(1), "10.0.0.1");
    // Cutting 10 bytes leaves the final A record short, so decoding fails. The engine prints one
    // line and publishes no record.
    datagram.resize(datagram.size() - 10); // the last record runs past the end

    testing::internal::CaptureStdout();
    fake_sock_deliver(datagram);
    ASSERT_TRUE(fake_sock_wait_idle());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "dns_message_dec_body failed!\n");
    EXPECT_EQ(mdns_ring_write.load(), 0u);
    EXPECT_EQ(callbacks.load(), 0);
}

TEST_F(Engine, DevicesArePublishedInOrderEachWithOneCallback)
{
    start();
    fake_sock_deliver(device_response(wemp_instance(1), "10.0.0.1"));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(mdns_ring_write.load(), 1u);
    EXPECT_EQ(callbacks.load(), 1);

    fake_sock_deliver(device_response("Pembrox Sensor Hall (aa:bb:cc:dd:ee:ff)", "10.0.0.2"));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(mdns_ring_write.load(), 2u);
    EXPECT_EQ(callbacks.load(), 2);

    EXPECT_STREQ(slot_of(0).ip, "10.0.0.1");
    EXPECT_STREQ(slot_of(0).mac, mac_of(1).c_str());
    EXPECT_STREQ(slot_of(0).type, "Panel");
    // The test devices are split like this: the second word becomes the type, and the words up to
    // the parenthesis become the name, keeping their trailing space.
    EXPECT_STREQ(slot_of(0).name, "Lobby Display ");
    EXPECT_STREQ(slot_of(1).ip, "10.0.0.2");
    EXPECT_STREQ(slot_of(1).mac, "aa:bb:cc:dd:ee:ff");
    EXPECT_STREQ(slot_of(1).type, "Sensor");
    EXPECT_STREQ(slot_of(1).name, "Hall ");
}

// One answer of three devices into a ring of two: each device waits for a
// slot of its own, and each gets its own address and callback.
TEST_F(Engine, EveryDeviceOfOneAnswerIsPublishedInTurn)
{
    start(2);
    fake_sock_deliver(devices_response({{wemp_instance(1), "10.0.0.1"},
                                        {"Kal-Tren Cam Gate (00:11:22:33:00:02)", "10.0.0.2"},
                                        {wemp_instance(3), "10.0.0.3"}}));
    // With capacity 2 only two of the three devices fit, so the worker holds the third until a
    // slot is handed back.
    ASSERT_TRUE(wait_for_write_index(2));
    EXPECT_EQ(callbacks.load(), 2);
    EXPECT_STREQ(slot_of(0).ip, "10.0.0.1");
    EXPECT_STREQ(slot_of(0).mac, mac_of(1).c_str());
    EXPECT_STREQ(slot_of(1).ip, "10.0.0.2");
    EXPECT_STREQ(slot_of(1).type, "Cam");
    EXPECT_STREQ(slot_of(1).name, "Gate ");

    // Handing back index 0 frees slot 0. This is done without mdns_ring_freed, so the worker has
    // to see the free slot without being woken.
    mdns_ring_read.store(1, std::memory_order_release);
    ASSERT_TRUE(wait_for_write_index(3));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(callbacks.load(), 3);
    EXPECT_STREQ(slot_of(2).ip, "10.0.0.3");
    EXPECT_STREQ(slot_of(2).mac, mac_of(3).c_str());
    // The third record, at index 2, goes to slot 2 & 1 = 0, so slot 1 must still hold the second
    // device.
    EXPECT_STREQ(slot_of(1).ip, "10.0.0.2") << "the slot not yet taken was not touched";
}

// The callback runs once for what the worker published before it would
// wait for more, and when half the ring is new; never per record of a burst.
TEST_F(Engine, CallbackRunsOncePerBatchAndAtHalfTheRing)
{
    // fake_sock_deliver_together hands the whole burst over at once. For example, with queue
    // length 8 (capacity 8, half is 4) six records give one callback at the fourth and one at the
    // end. 300 records in a ring of 4096 never reach half, which is 2048.
    const struct {
        int32_t queue_len;
        int answers;
        int callbacks;
    } cases[] = {
        {30, 1, 1},     // a lone answer is handed on at once
        {30, 10, 1},    // a burst in one go
        {8, 6, 2},      // at the fourth (half of 8), then at the end
        {4096, 300, 1}, // far below half of a large ring
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        start(c.queue_len);
        std::vector<bytes> burst;
        for (int i = 0; i < c.answers; i++)
            burst.push_back(device_response(wemp_instance(i), "10.0.0.1"));
        fake_sock_deliver_together(burst);
        ASSERT_TRUE(fake_sock_wait_idle());
        EXPECT_EQ(mdns_ring_write.load(), uint32_t(c.answers));
        EXPECT_EQ(callbacks.load(), c.callbacks);
        mdns_stop();
        // The stop adds no callback: every record was already announced, so a stop that announced
        // again would push the count past the expected value.
        EXPECT_EQ(callbacks.load(), c.callbacks) << "nothing left to announce at the stop";
        callbacks = 0;
    }
}

// A worker that waits for a slot has told the consumer of every record
// first, or both would wait for ever.
TEST_F(Engine, FullRingIsAnnouncedBeforeTheWorkerWaits)
{
    start(4);
    std::vector<bytes> burst;
    for (int i = 0; i < 7; i++)
        burst.push_back(device_response(wemp_instance(i), "10.0.0.1"));
    fake_sock_deliver_together(burst);
    ASSERT_TRUE(wait_for_write_index(4));
    uint32_t read = 0;
    auto until = std::chrono::steady_clock::now() + 10s;
    int heard = 0;
    // The consumer takes records only when told, as the window does.
    while (read < 7u && std::chrono::steady_clock::now() < until) {
        // This consumer reads only after a new callback, so if the worker waited on a full ring
        // without announcing first, the loop would idle until the 10 s bound and read would stay
        // below 7.
        if (callbacks.load() == heard) {
            std::this_thread::yield();
            continue;
        }
        heard = callbacks.load();
        for (uint32_t w = mdns_ring_write.load(std::memory_order_acquire); read != w;) {
            // Each hand-back is followed by mdns_ring_freed, so a worker waiting for a slot is
            // woken at once.
            mdns_ring_read.store(++read, std::memory_order_release);
            mdns_ring_freed();
        }
    }
    EXPECT_EQ(read, 7u);
}

TEST_F(Engine, FullRingOverwritesNothingAndHoldsTheRestUntilDrained)
{
    start(30);
    ASSERT_EQ(mdns_ring_capacity, 32u);
    const int total = 40;
    for (int i = 0; i < total; i++)
        fake_sock_deliver(device_response(wemp_instance(i), "10.0.0.1"));

    // Forty records go into 32 slots: the first 32 fill the ring, and the 200 ms pause shows that
    // none of the other 8 overwrites an unread slot.
    ASSERT_TRUE(wait_for_write_index(32));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(mdns_ring_write.load(), 32u) << "a 33rd record must wait for a free slot";
    for (uint32_t i = 0; i < 32; i++)
        EXPECT_STREQ(slot_of(i).mac, mac_of(int(i)).c_str()) << i;

    // Drain as the user interface does; the held records follow in order.
    uint32_t read = 0;
    auto until = std::chrono::steady_clock::now() + 10s;
    // Reads past index 31 wrap to slot 0 again, so records 32 to 39 must appear there in delivery
    // order after being held.
    while (read < uint32_t(total) && std::chrono::steady_clock::now() < until) {
        if (read == mdns_ring_write.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        EXPECT_STREQ(slot_of(read).mac, mac_of(int(read)).c_str()) << read;
        mdns_ring_read.store(++read, std::memory_order_release);
        mdns_ring_freed();
    }
    EXPECT_EQ(read, uint32_t(total));
    EXPECT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(mdns_ring_write.load(), uint32_t(total));
}

// The worker that waits for a slot is woken by the consumer's hand-back: a
// wake-up that got lost would cost it its whole wait for every record, and
// this stream of single slots would take far longer than the bound.
TEST_F(Engine, WorkerWaitingForASlotGoesOnWhenTheConsumerHandsOneBack)
{
    start(2);
    const int total = 1000;
    for (int i = 0; i < total; i++)
        fake_sock_deliver(device_response(wemp_instance(i), "10.0.0.1"));
    uint32_t read = 0;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (read < uint32_t(total) && std::chrono::steady_clock::now() < until) {
        // Yields instead of sleeping, so the 10 s bound for 1000 records through two slots is only
        // met if each hand-back wakes the worker at once.
        if (read == mdns_ring_write.load(std::memory_order_acquire)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_STREQ(slot_of(read).mac, mac_of(read).c_str()) << read;
        mdns_ring_read.store(++read, std::memory_order_release);
        mdns_ring_freed();
    }
    EXPECT_EQ(read, uint32_t(total));
}

TEST_F(Engine, CountersWrapWithoutGapOrRepeat)
{
    start(4);
    // Both counters start three below 2^32. 0xFFFFFFFD & 3 gives slot 1, and seven records later
    // the counter reads 0xFFFFFFFD + 7, which wraps to 4.
    const uint32_t first = 0xFFFFFFFDu; // three records before the wrap
    mdns_ring_write.store(first);
    mdns_ring_read.store(first);

    uint32_t read = first;
    for (int i = 0; i < 7; i++) {
        fake_sock_deliver(device_response(wemp_instance(i), "10.0.0.1"));
        ASSERT_TRUE(fake_sock_wait_idle());
        // The read counter keeps pace one record at a time, so the ring of 4 never fills across
        // the wrap.
        ASSERT_EQ(mdns_ring_write.load(), first + uint32_t(i) + 1);
        EXPECT_STREQ(slot_of(read).mac, mac_of(i).c_str()) << "record " << i;
        mdns_ring_read.store(++read, std::memory_order_release);
    }
    EXPECT_EQ(read, 4u); // passed 2^32
}

TEST_F(Engine, PublishedRecordCarriesNoTextOfAnEarlierRecord)
{
    start(2);
    // Fill slot 0 with a long name, then let the ring come round to it again.
    fake_sock_deliver(
        device_response("Wemp LongType12 Name567890 (00:11:22:33:44:55)", "10.0.0.1"));
    // With capacity 2 the long record takes slot 0 and this one takes slot 1.
    fake_sock_deliver(device_response("Wemp P N (00:11:22:33:44:66)", "10.0.0.2"));
    ASSERT_TRUE(wait_for_write_index(2));
    // Frees both slots, so the third record at index 2 reuses slot 0, which still holds the longer
    // "LongType12" text.
    mdns_ring_read.store(2, std::memory_order_release);
    fake_sock_deliver(device_response("Wemp Q M (00:11:22:33:44:77)", "10.0.0.3"));
    ASSERT_TRUE(wait_for_write_index(3));

    const device_record &r = slot_of(2);
    EXPECT_STREQ(r.type, "Q");
    EXPECT_STREQ(r.name, "M ");
    const char zero[sizeof r.name] = {};
    // Checks that every byte after "Q" and its terminator is zero, and likewise after "M " and its
    // terminator (3 bytes); a copy that only wrote the new text would leave the old characters
    // behind.
    EXPECT_EQ(std::memcmp(r.type + 2, zero, sizeof r.type - 2), 0) << "stale bytes after the text";
    EXPECT_EQ(std::memcmp(r.name + 3, zero, sizeof r.name - 3), 0);
}

TEST_F(Engine, FailedStartPrintsTwoLinesStartsNoThreadAndStopReleases)
{
    // The socket set-up fails with -6, the value the printed line reports; the start returns -1
    // and leaves both messages unmade.
    fake_sock_reset(-6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mdns_start(count_callback, &callbacks, 30), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
                   "please stop the Bonjour service\n");
    EXPECT_FALSE(mdns_thread_handle.joinable());
    EXPECT_EQ(mdns_tx_msg, nullptr);
    EXPECT_EQ(mdns_rx_msg, nullptr);

    // No worker exists, so the stop has nothing to wait for (a time bound
    // here would fail on a busy machine, not on a fault).
    mdns_stop();
    EXPECT_EQ(fake_sock_close_calls(), 1);
    // The stop closes the sockets once and frees the ring even though no worker ever ran.
    EXPECT_EQ(mdns_ring_base, nullptr);
    EXPECT_EQ(mdns_send_query(), -1) << "a failed start never sends";
    EXPECT_TRUE(fake_sock_sent().empty());
}

TEST_F(Engine, StopWhileWaitingReturnsPromptly)
{
    start();
    std::this_thread::sleep_for(50ms);
    auto t0 = std::chrono::steady_clock::now();
    mdns_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s); // about 100 ms
    EXPECT_FALSE(mdns_thread_handle.joinable());
    EXPECT_EQ(fake_sock_close_calls(), 1);
}

TEST_F(Engine, StopWhileTheRingIsFullReturnsPromptly)
{
    start(2);
    // Capacity 2 and four records leave the worker waiting for a slot when the stop comes; the
    // stop must end that wait within the 1 s bound.
    for (int i = 0; i < 4; i++)
        fake_sock_deliver(device_response(wemp_instance(i), "10.0.0.1"));
    ASSERT_TRUE(wait_for_write_index(2));
    auto t0 = std::chrono::steady_clock::now();
    mdns_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(Engine, NoCallbackRunsAfterStopReturns)
{
    start(2);
    // Each callback now sleeps 20 ms, so one is likely still running when mdns_stop is called, and
    // the stop must wait for it.
    callback_delay_ms = 20;
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding; i++) {
            fake_sock_deliver(device_response(wemp_instance(i & 0xff), "10.0.0.1"));
            // Moving read up to write keeps slots free, so the worker never waits on a full ring
            // and stays busy calling back.
            mdns_ring_read.store(mdns_ring_write.load()); // keep the ring free
            std::this_thread::sleep_for(5ms);
        }
    });
    // Stopped while records go on arriving, or it proves nothing.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (callbacks.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(callbacks.load(), 3) << "no record arrived before the stop";
    // Records keep arriving after this call because the feeder runs on; the count must not change
    // while they do.
    mdns_stop();
    int after_stop = callbacks.load();
    // Callbacks are 20 ms apart, so a worker left running would add several during this 200 ms
    // pause.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(callbacks.load(), after_stop);
    feeding = false;
    feeder.join();
}

// The header: after a refused start the caller does nothing for it and
// stops the earlier run once. Following that leaves the first run whole.
TEST_F(Engine, SecondStartBeforeStopIsRefusedAndLeavesTheFirstRunning)
{
    start(4);
    fake_sock_deliver(device_response(wemp_instance(1), "10.0.0.1"));
    ASSERT_TRUE(fake_sock_wait_idle());
    device_record *ring = mdns_ring_base;
    int other = 0;
    // -2 means refused because a run is already active; the ring, its capacity of 4, the waiting
    // record and the first run's sockets stay untouched.
    EXPECT_EQ(mdns_start(count_callback, &other, 64), -2);
    EXPECT_EQ(mdns_ring_base, ring);
    EXPECT_EQ(mdns_ring_capacity, 4u);
    EXPECT_EQ(mdns_ring_write.load(), 1u) << "the waiting record stays";
    // One socket init and no close show that the refused start set up no sockets and closed none.
    EXPECT_EQ(fake_sock_init_calls(), 1);
    EXPECT_EQ(fake_sock_close_calls(), 0);
    fake_sock_deliver(device_response(wemp_instance(2), "10.0.0.2"));
    ASSERT_TRUE(fake_sock_wait_idle());
    // Had the refused start's &other been kept, count_callback would fail the test instead of
    // counting here.
    EXPECT_EQ(callbacks.load(), 2) << "with the first run's callback data";
    EXPECT_STREQ(slot_of(0).mac, mac_of(1).c_str());
    EXPECT_STREQ(slot_of(1).mac, mac_of(2).c_str());
    EXPECT_EQ(mdns_send_query(), 0);
}

TEST_F(Engine, StartsAgainAfterAStop)
{
    // After each stop both counters start again from 0, so each round's single record brings the
    // write index to 1.
    for (int round = 0; round < 3; round++) {
        start();
        fake_sock_deliver(device_response(wemp_instance(round), "10.0.0.9"));
        ASSERT_TRUE(fake_sock_wait_idle());
        EXPECT_EQ(mdns_ring_write.load(), 1u) << round;
        mdns_stop();
    }
}

TEST_F(Engine, LargeRingHoldsEveryRecordOfABurstWithoutAConsumer)
{
    start(4096);
    ASSERT_EQ(mdns_ring_capacity, 4096u);
    // Three records more than the capacity: 4096 fill the ring and the last three wait until the
    // single hand-back below frees the whole ring.
    const int total = 4096 + 3;
    for (int i = 0; i < total; i++)
        fake_sock_deliver(device_response(wemp_instance(i), "10.0.0.1"));
    ASSERT_TRUE(wait_for_write_index(4096));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mdns_ring_write.load(), 4096u);
    for (uint32_t i = 0; i < 4096; i++)
        ASSERT_STREQ(slot_of(i).mac, mac_of(int(i)).c_str()) << i;
    // One store frees all 4096 slots, and the three held records then bring the write index to
    // 4099.
    mdns_ring_read.store(4096, std::memory_order_release);
    EXPECT_TRUE(wait_for_write_index(uint32_t(total)));
}

TEST_F(Engine, StopIsSafeInEveryState)
{
    // A stop is harmless before any start, twice in a row, and after a completed run; each leaves
    // no ring and no joinable worker.
    mdns_stop(); // never started
    mdns_stop();
    EXPECT_EQ(mdns_ring_base, nullptr);
    start();
    mdns_stop();
    mdns_stop(); // twice
    EXPECT_EQ(mdns_ring_base, nullptr);
    EXPECT_FALSE(mdns_thread_handle.joinable());
}

// ---------------------------------------------------------------------------
// A start whose message or worker cannot be made

struct FailedStepCase {
    const char *name;
    mdns_seam_step step;
    int nth;
};

// Lets Google Test print the case's name in failure output instead of its raw bytes.
void PrintTo(const FailedStepCase &c, std::ostream *os)
{
    *os << c.name;
}

// Inherits the Engine fixture's set-up, so each parameter starts from a clean engine before
// refusing its step.
class EngineFailedStep : public Engine, public ::testing::WithParamInterface<FailedStepCase>
{
};

TEST_P(EngineFailedStep, StartFailsHoldingNothingButTheRingAndStopIsSafe)
{
    refuse(GetParam().step, GetParam().nth);
    EXPECT_EQ(mdns_start(count_callback, &callbacks, 30), -1);
    EXPECT_FALSE(mdns_thread_handle.joinable());
    EXPECT_EQ(mdns_tx_msg, nullptr);
    EXPECT_EQ(mdns_rx_msg, nullptr);
    EXPECT_EQ(mdns_send_query(), -1);
    EXPECT_TRUE(fake_sock_sent().empty());
    // A refused ring step ends the start before any socket exists, so socket init is never called.
    if (GetParam().step == MDNS_SEAM_RING) {
        EXPECT_EQ(mdns_ring_base, nullptr);
        EXPECT_EQ(fake_sock_init_calls(), 0) << "no socket without a ring";
    }
    // In every case the stop frees the ring and calls the socket close exactly once, including the
    // ring case, where no socket was set up.
    mdns_stop();
    EXPECT_EQ(mdns_ring_base, nullptr);
    EXPECT_EQ(fake_sock_close_calls(), 1);
    mdns_stop();
}

TEST_P(EngineFailedStep, RestartAfterTheFailedStartCompletesIt)
{
    refuse(GetParam().step, GetParam().nth);
    ASSERT_EQ(mdns_start(count_callback, &callbacks, 30), -1);
    // A start refused at its ring step keeps nothing, so a restart has nothing to complete and
    // sets up no socket.
    if (GetParam().step == MDNS_SEAM_RING) {
        // Without a ring there was no start to try again.
        EXPECT_EQ(mdns_restart(), -1);
        EXPECT_EQ(fake_sock_init_calls(), 0);
        return;
    }
    // For a refused message or thread step the counters are not reset, so the restart's calls pass
    // and the start completes with the callback and data given to the failed start.
    ASSERT_EQ(mdns_restart(), 0);
    EXPECT_TRUE(mdns_thread_handle.joinable());
    EXPECT_EQ(mdns_send_query(), 0);
    fake_sock_deliver(device_response(wemp_instance(7), "10.0.0.7"));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_STREQ(slot_of(0).mac, mac_of(7).c_str());
}

// "SecondMessage" fails the second message made in one start, while the first message succeeds.
const FailedStepCase failed_steps[] = {
    {"Ring", MDNS_SEAM_RING, 1},
    {"FirstMessage", MDNS_SEAM_MESSAGE, 1},
    {"SecondMessage", MDNS_SEAM_MESSAGE, 2},
    {"Thread", MDNS_SEAM_THREAD, 1},
};

// Names each instance after its case, for example Steps/EngineFailedStep.StartFails.../Thread.
INSTANTIATE_TEST_SUITE_P(Steps, EngineFailedStep, ::testing::ValuesIn(failed_steps),
                         [](const ::testing::TestParamInfo<FailedStepCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Restart

TEST_F(Engine, RestartWithoutAStartDoesNothing)
{
    EXPECT_EQ(mdns_restart(), -1);
    EXPECT_EQ(fake_sock_init_calls(), 0);
    EXPECT_FALSE(mdns_thread_handle.joinable());
}

TEST_F(Engine, RestartSetsTheSocketsUpAgainWhileNoWorkerWaitsOnThem)
{
    start();
    // Sleeps of 0 to 40 ms vary how long the worker has been waiting when each restart comes.
    for (int i = 0; i < 5; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * i)); // the worker waits
        ASSERT_EQ(mdns_restart(), 0);
    }
    // One set-up from the start plus one per restart makes 6. Each restart closes the set-up
    // before it, which makes 5 closes.
    EXPECT_EQ(fake_sock_init_calls(), 6);
    EXPECT_EQ(fake_sock_close_calls(), 5);
    // The socket layer counts set-up changes made while the worker was waiting on the sockets;
    // this must stay 0.
    EXPECT_EQ(fake_sock_changes_while_waited_on(), 0);
    EXPECT_TRUE(mdns_thread_handle.joinable());
}

TEST_F(Engine, RestartKeepsTheRingAndTheRecordsWaitingInIt)
{
    start(4);
    for (int i = 0; i < 3; i++)
        fake_sock_deliver(device_response(wemp_instance(i), "10.0.0.1"));
    ASSERT_TRUE(wait_for_write_index(3));
    device_record *ring = mdns_ring_base;
    ASSERT_EQ(mdns_restart(), 0);
    EXPECT_EQ(mdns_ring_base, ring);
    EXPECT_EQ(mdns_ring_write.load(), 3u);
    EXPECT_EQ(mdns_ring_read.load(), 0u);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_STREQ(slot_of(i).mac, mac_of(int(i)).c_str()) << i;
    fake_sock_deliver(device_response(wemp_instance(3), "10.0.0.1"));
    ASSERT_TRUE(wait_for_write_index(4));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_STREQ(slot_of(3).mac, mac_of(3).c_str());
    // The three were announced before the restart (at the latest when the
    // worker ended), the fourth after it.
    EXPECT_GE(callbacks.load(), 2);
    // The three earlier records may be announced once or twice around the restart, and the fourth
    // once, so the count falls between 2 and 4.
    EXPECT_LE(callbacks.load(), 4);
}

TEST_F(Engine, RestartAfterAFailedSetUpIsTheStartTriedAgain)
{
    fake_sock_reset(-6);
    testing::internal::CaptureStdout();
    ASSERT_EQ(mdns_start(count_callback, &callbacks, 30), -1);
    // A failed start keeps its ring and callback, so the restart tries the socket set-up again; it
    // fails again and prints the same two lines again.
    EXPECT_EQ(mdns_restart(), -1) << "the port is still held";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
              "please stop the Bonjour service\n"
              "mdns_sock_init failed, port 5353 already opened? rc: -6\n"
              "please stop the Bonjour service\n");
    EXPECT_FALSE(mdns_thread_handle.joinable());
    EXPECT_EQ(mdns_send_query(), -1);

    // From here the socket set-up succeeds, so the next restart completes the start with one
    // socket.
    fake_sock_set_init(0); // released
    ASSERT_EQ(mdns_restart(), 0);
    // The socket count reflects the set-up this restart just made.
    EXPECT_EQ(mdns_socket_count(), 1);
    EXPECT_EQ(mdns_send_query(), 0);
    EXPECT_EQ(fake_sock_sent().size(), 1u);
    fake_sock_deliver(device_response(wemp_instance(1), "10.0.0.1"));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(callbacks.load(), 1);
}

TEST_F(Engine, RunningEngineWhoseNewSetUpFailsStopsAndCanBeRestartedAgain)
{
    start();
    // The running engine's next set-up will fail with -7.
    fake_sock_set_init(-7);
    testing::internal::CaptureStdout();
    // The failed set-up stops the worker and disables sending, but the ring stays, so a later
    // restart can resume the run.
    EXPECT_EQ(mdns_restart(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(mdns_thread_handle.joinable());
    EXPECT_EQ(mdns_send_query(), -1);

    fake_sock_set_init(0);
    ASSERT_EQ(mdns_restart(), 0);
    fake_sock_deliver(device_response(wemp_instance(1), "10.0.0.1"));
    ASSERT_TRUE(fake_sock_wait_idle());
    EXPECT_EQ(callbacks.load(), 1);
}

// A start that failed at the sockets keeps its ring, its waiting records and
// its callback for the restart: a second start is refused as before a stop,
// whether the first failed at once or a running engine's new set-up failed.
TEST_F(Engine, SecondStartAfterAFailedStartIsRefusedAndKeepsTheRing)
{
    // Covers both routes into a failed state: a start that failed at once, and a running engine
    // whose restart failed with one record waiting.
    for (bool ran_first : {false, true}) {
        SCOPED_TRACE(ran_first ? "running engine whose set-up failed" : "failed start");
        fake_sock_reset();
        callbacks = 0;
        uint32_t waiting = 0;
        testing::internal::CaptureStdout();
        // waiting records whether an unread record is left in the ring, so the later checks know
        // which index the new record takes.
        if (ran_first) {
            start(4);
            fake_sock_deliver(device_response(wemp_instance(1), "10.0.0.1"));
            ASSERT_TRUE(fake_sock_wait_idle());
            waiting = 1;
            fake_sock_set_init(-6);
            ASSERT_EQ(mdns_restart(), -1);
        } else {
            fake_sock_set_init(-6);
            ASSERT_EQ(mdns_start(count_callback, &callbacks, 4), -1);
        }
        testing::internal::GetCapturedStdout();
        device_record *ring = mdns_ring_base;
        ASSERT_NE(ring, nullptr);

        // The second start is refused with -2, so this address never reaches count_callback; if it
        // did, the callback would fail the test.
        int other = 0; // the callback fails the test if handed this
        EXPECT_EQ(mdns_start(count_callback, &other, 64), -2);
        EXPECT_EQ(mdns_ring_base, ring);
        EXPECT_EQ(mdns_ring_capacity, 4u);
        EXPECT_EQ(mdns_ring_write.load(), waiting) << "the waiting record stays";
        if (waiting) {
            EXPECT_STREQ(slot_of(0).mac, mac_of(1).c_str());
        }

        fake_sock_set_init(0);
        ASSERT_EQ(mdns_restart(), 0);
        fake_sock_deliver(device_response(wemp_instance(2), "10.0.0.2"));
        ASSERT_TRUE(fake_sock_wait_idle());
        // The count is one more than the waiting records, showing the first start's callback and
        // data survived both the failure and the refused start.
        EXPECT_EQ(callbacks.load(), (int)waiting + 1) << "with the first start's callback data";
        EXPECT_STREQ(slot_of(waiting).mac, mac_of(2).c_str());
        mdns_stop();
    }
}

TEST_F(Engine, SocketCountIsThatOfTheLatestSetUp)
{
    // The second argument is the number of sockets a set-up makes; 0 gives a start that runs with
    // no socket.
    fake_sock_reset(0, 0);
    start();
    EXPECT_EQ(mdns_socket_count(), 0) << "running, with no interface";
    EXPECT_TRUE(mdns_thread_handle.joinable());
    // The restart now makes two sockets, and the count follows this latest set-up rather than the
    // earlier one.
    fake_sock_set_init(0, 2);
    ASSERT_EQ(mdns_restart(), 0);
    EXPECT_EQ(mdns_socket_count(), 2);
    mdns_stop();
    // A stop leaves no sockets, so the count falls back to 0.
    EXPECT_EQ(mdns_socket_count(), 0);
}

} // namespace
