/*
 * Replaces the discovery engine's C interface for window tests. mdns_start allocates a ring of
 * device_record slots exposed through the mdns_ring_* globals, and engine_double::publish fills
 * slots as a worker thread would, then calls the registered callback. Tests set the start and
 * restart results beforehand, then read call counts and the space-separated call log. reset frees
 * any ring and clears the counters between tests.
 */
#include "engine_double.h"

#include <cstdio>
#include <cstring>
#include <vector>

device_record *mdns_ring_base = nullptr;
uint32_t mdns_ring_capacity = 0;
uint32_t mdns_ring_mask = 0;
std::atomic<uint32_t> mdns_ring_write{0};
std::atomic<uint32_t> mdns_ring_read{0};

namespace
{

std::vector<device_record> ring;
mdns_callback_fn callback = nullptr;
void *callbackData = nullptr;
int startResult = 0;
int restartResult = 0;
int socketCount = 1;
int32_t queueLength = 0;
std::atomic<int> starts{0};
std::atomic<int> queries{0};
std::atomic<int> stops{0};
std::atomic<int> restarts{0};
std::atomic<bool> isRunning{false};
std::string callLog;

void logCall(const char *name)
{
    if (!callLog.empty()) callLog += ' ';
    callLog += name;
}

template <size_t N> void copyText(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

} // namespace

int mdns_start(mdns_callback_fn cb, void *data, int32_t queue_len)
{
    ++starts;
    logCall("start");
    queueLength = queue_len;
    // As the engine: the ring exists from here to mdns_stop, even after a
    // failed start, so that a restart can bring it to life.
    uint32_t capacity = 2;
    while (capacity < static_cast<uint32_t>(queue_len))
        capacity <<= 1;
    ring.assign(capacity, device_record{});
    mdns_ring_base = ring.data();
    mdns_ring_capacity = capacity;
    mdns_ring_mask = capacity - 1;
    mdns_ring_write.store(0);
    mdns_ring_read.store(0);
    callback = cb;
    callbackData = data;
    isRunning = startResult == 0;
    return startResult;
}

int mdns_restart(void)
{
    ++restarts;
    logCall("restart");
    isRunning = restartResult == 0;
    return restartResult;
}

int mdns_socket_count(void)
{
    return socketCount;
}

int mdns_send_query(void)
{
    ++queries;
    logCall("query");
    return isRunning ? 0 : -1;
}

void mdns_stop(void)
{
    ++stops;
    logCall("stop");
    isRunning = false;
    callback = nullptr;
    callbackData = nullptr;
    // shrink_to_fit releases the storage, matching the null base pointer set below.
    ring.clear();
    ring.shrink_to_fit();
    mdns_ring_base = nullptr;
    mdns_ring_capacity = 0;
    mdns_ring_mask = 0;
    mdns_ring_write.store(0);
    mdns_ring_read.store(0);
}

void mdns_ring_freed(void)
{
    // No worker waits here: a publisher that finds the ring full is told so.
}

namespace engine_double
{

void reset()
{
    // Frees a ring a test left running; the stop this logs and counts is cleared just below.
    if (mdns_ring_base) mdns_stop();
    startResult = 0;
    restartResult = 0;
    socketCount = 1;
    queueLength = 0;
    starts = 0;
    queries = 0;
    stops = 0;
    restarts = 0;
    callLog.clear();
}

void setStartResult(int rc)
{
    startResult = rc;
}
void setRestartResult(int rc)
{
    restartResult = rc;
}
void setSocketCount(int count)
{
    socketCount = count;
}
int restartCalls()
{
    return restarts;
}
std::string calls()
{
    return callLog;
}
int startCalls()
{
    return starts;
}
int queryCalls()
{
    return queries;
}
int stopCalls()
{
    return stops;
}
bool running()
{
    return isRunning;
}
int32_t requestedQueueLength()
{
    return queueLength;
}

bool publishRecord(const device_record &record, bool notify)
{
    if (!isRunning) return false;
    const uint32_t write = mdns_ring_write.load(std::memory_order_relaxed);
    // write - read in unsigned arithmetic is the number of unread records, even after either index
    // wraps. For example, write 2 and read 4294967295 gives 3. The ring is full when this equals
    // the capacity.
    if (write - mdns_ring_read.load(std::memory_order_acquire) >= mdns_ring_capacity) return false;
    mdns_ring_base[write & mdns_ring_mask] = record;
    // The release store makes the slot's contents visible before a reader that acquires the new
    // index reads it.
    mdns_ring_write.store(write + 1, std::memory_order_release);
    // The callback runs on the publishing thread, not on the reader's.
    if (notify && callback) callback(callbackData);
    return true;
}

// copyText truncates each text to its field with snprintf, which always leaves a terminating NUL.
bool publish(const char *ip, const char *mac, const char *type, const char *name, bool notify)
{
    device_record record{};
    copyText(record.ip, ip);
    copyText(record.mac, mac);
    copyText(record.type, type);
    copyText(record.name, name);
    return publishRecord(record, notify);
}

void notifyOnly()
{
    if (callback) callback(callbackData);
}

} // namespace engine_double
