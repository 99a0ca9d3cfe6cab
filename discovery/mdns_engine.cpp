// Engine core: start, query, the worker thread and the record ring.
#include "mdns_engine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "diagnostics.h"
#include "mdns_device.h"
#include "mdns_sock.h"

std::atomic<uint32_t> mdns_running{0};
std::thread mdns_thread_handle;
dns_message *mdns_tx_msg;
dns_message *mdns_rx_msg;
mdns_callback_fn mdns_callback;
void *mdns_callback_data;

device_record *mdns_ring_base;
uint32_t mdns_ring_capacity;
uint32_t mdns_ring_mask;
std::atomic<uint32_t> mdns_ring_write{0};
std::atomic<uint32_t> mdns_ring_read{0};

namespace
{

char query_name[] = "_http._tcp.local";

// A worker that waits for a free ring slot sleeps on slot_freed; the
// consumer and the stop wake it. waiting tells the consumer whether there is
// anyone to wake, so that handing a slot back costs no lock in the common
// case.
std::mutex slot_mutex;
std::condition_variable slot_freed;
std::atomic<bool> worker_waits_for_slot{false};

} // namespace

static void release_messages(void)
{
    dns_message_free(mdns_tx_msg);
    mdns_tx_msg = nullptr;
    dns_message_free(mdns_rx_msg);
    mdns_rx_msg = nullptr;
}

// The smallest power of two, at least 2, not below queue_len; 0 when that
// would not fit (the caller treats it as a failed start).
uint32_t mdns_ring_capacity_for(int32_t queue_len)
{
    if (queue_len <= 2) return 2;
    if (queue_len > MDNS_QUEUE_MAX) return 0;
    uint32_t capacity = 1;
    while (capacity < uint32_t(queue_len))
        capacity <<= 1;
    return capacity;
}

#ifdef MDNS_TEST_SEAMS
// Test build only: the engine test makes one step of a start fail.
bool mdns_seam_refuse(mdns_seam_step step);
#else
static inline bool mdns_seam_refuse(mdns_seam_step)
{
    return false;
}
#endif

static void *ring_new(uint32_t capacity)
{
    if (mdns_seam_refuse(MDNS_SEAM_RING)) return nullptr;
    return std::malloc(capacity * sizeof(device_record));
}

static int message_new(dns_message **msg)
{
    if (mdns_seam_refuse(MDNS_SEAM_MESSAGE)) {
        *msg = nullptr;
        return -1;
    }
    return dns_message_new(msg);
}

// What a start makes besides the ring, in its order: the sockets, the two
// messages with the device list, the worker. A restart runs it again. On
// failure the messages and the list are released again; the sockets stay
// open until the next restart or the stop.
static int start_network(void)
{
    int rc = mdns_sock_init();
    if (rc != 0) {
        diag_linef("mdns_sock_init failed, port 5353 already opened? rc: %d", rc);
        diag_line("please stop the Bonjour service");
        return -1;
    }

    // Made once per run: after a restart of a running engine they are there.
    if (!mdns_rx_msg) {
        if (message_new(&mdns_tx_msg) < 0 || message_new(&mdns_rx_msg) < 0) {
            release_messages();
            return -1;
        }
        device_list_init();
    }

    // Set before the thread exists, so that a stop right after the start
    // still ends the worker.
    mdns_running.store(1, std::memory_order_release);
    if (mdns_thread_start() < 0) {
        mdns_running.store(0, std::memory_order_release);
        device_list_free();
        release_messages();
        return -1;
    }
    return 0;
}

int mdns_start(mdns_callback_fn callback, void *callback_data, int32_t queue_len)
{
    // One run at a time: a second start before mdns_stop would lose the ring
    // and replace a running worker. It changes nothing and is told apart.
    if (mdns_ring_base || mdns_thread_handle.joinable()) return -2;

    uint32_t capacity = mdns_ring_capacity_for(queue_len);
    if (capacity == 0) return -1;

    mdns_ring_base = static_cast<device_record *>(ring_new(capacity));
    if (!mdns_ring_base) return -1;
    mdns_ring_capacity = capacity;
    mdns_ring_mask = capacity - 1;
    mdns_ring_read.store(0, std::memory_order_relaxed);
    mdns_ring_write.store(0, std::memory_order_relaxed);

    mdns_callback = callback;
    mdns_callback_data = callback_data;
    return start_network();
}

int mdns_restart(void)
{
    if (!mdns_ring_base) return -1; // never started, or stopped
    // The socket set never changes while the worker waits on it.
    mdns_thread_stop();
    mdns_sock_close();
    return start_network();
}

int mdns_send_query(void)
{
    if (!mdns_tx_msg || !mdns_thread_handle.joinable()) return -1; // not running
    return mdns_build_query(mdns_tx_msg);
}

int mdns_build_query(dns_message *msg)
{
    dns_message_reset(msg);
    msg->qr = 0;
    msg->qdcount = 1;
    msg->arcount = 0;

    dns_question question = {};
    question.name = query_name;
    question.type = DNS_TYPE_PTR;
    // Multicast replies: every socket on 5353 gets them, also when another
    // program on this machine has bound the interface's own address, which
    // would take unicast ones from us (RFC 6762 5.4, 15.1).
    question.unicast = 0;
    question.qclass = DNS_CLASS_IN;
    dns_question *questions[1] = {&question};
    msg->questions = questions;

    dns_message_enc(msg);
    mdns_sock_send(msg);
    msg->questions = nullptr; // the question dies with this call
    return 0;
}

static bool ring_full(uint32_t write_index)
{
    return write_index - mdns_ring_read.load(std::memory_order_seq_cst) >= mdns_ring_capacity;
}

// Blocks while the ring holds a record the consumer has not taken in the
// slot the next record goes to. False when discovery is being stopped.
static bool wait_for_free_slot(uint32_t write_index)
{
    if (!ring_full(write_index)) return true;
    std::unique_lock<std::mutex> lock(slot_mutex);
    // Told before the ring is looked at again: either the consumer's new read
    // index is seen here, or the consumer sees that it has to wake us.
    worker_waits_for_slot.store(true, std::memory_order_seq_cst);
    bool running = true;
    while (ring_full(write_index)) {
        running = mdns_running.load(std::memory_order_acquire) != 0;
        if (!running) break;
        // The time-out only bounds a stop that comes without a wake-up.
        slot_freed.wait_for(lock, std::chrono::milliseconds(MDNS_WAIT_MS));
    }
    worker_waits_for_slot.store(false, std::memory_order_relaxed);
    return running;
}

static void wake_slot_waiter(void)
{
    std::lock_guard<std::mutex> lock(slot_mutex);
    slot_freed.notify_one();
}

void mdns_ring_freed(void)
{
    // Pairs with the store in wait_for_free_slot: the read index the
    // consumer stored is ordered before this load.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (worker_waits_for_slot.load(std::memory_order_seq_cst)) wake_slot_waiter();
}

// Records published since the callback last ran; the worker's own.
static uint32_t unannounced;

// One callback for everything published since the last: the consumer takes
// every record waiting when it wakes, so a wake-up per record is wasted.
static void announce(void)
{
    if (unannounced == 0) return;
    unannounced = 0;
    if (mdns_callback) mdns_callback(mdns_callback_data);
}

static void publish(uint32_t write_index)
{
    mdns_ring_write.store(write_index + 1, std::memory_order_release);
    // A consumer that waits for the whole batch of a long flood would leave
    // the worker waiting for slots: it hears by the time half the ring is new.
    if (++unannounced >= mdns_ring_capacity / 2) announce();
}

// Publishes every device of a decoded message in turn. False when discovery
// is being stopped.
static bool publish_devices(const dns_message *msg)
{
    // The sockets do not change while the worker runs.
    const mdns_origin origin = {mdns_peer_addr.addr, mdns_sock_on_local_subnet};
    int next = 0;
    for (;;) {
        // Found outside the ring, so that a message without a further
        // device never waits for a slot. Cleared: a record never carries
        // texts of another device or of a message that was dropped.
        device_record found;
        std::memset(&found, 0, sizeof found);
        if (mdns_extract_next_device(msg, &origin, &next, &found) < 0) return true;

        uint32_t write_index = mdns_ring_write.load(std::memory_order_relaxed);
        // A consumer that has not heard of the records it is to free.
        if (ring_full(write_index)) announce();
        if (!wait_for_free_slot(write_index)) return false;
        device_record *slot = &mdns_ring_base[write_index & mdns_ring_mask];
        *slot = found;
        device_record_finish(slot);

        publish(write_index);
    }
}

int mdns_thread(void *)
{
    dns_message *msg = mdns_rx_msg;
    unannounced = 0;
    while (mdns_running.load(std::memory_order_acquire)) {
        // What is published is announced before the worker would wait for
        // more: a lone answer is handed on at once, a burst in one go.
        if (unannounced && !mdns_sock_pending()) announce();
        dns_message_reset(msg);
        if (mdns_sock_recv(msg) <= 0) continue;
        if (dns_message_dec_header(msg) < 0) continue;
        if (dns_message_dec_body(msg) < 0) {
            diag_dec_body_failed();
            continue;
        }
        if (!publish_devices(msg)) break;
    }
    // Records published in the last pass: a restart keeps them in the ring.
    announce();
    return 0;
}

int mdns_thread_start(void)
{
    if (mdns_seam_refuse(MDNS_SEAM_THREAD)) return -1;
    try {
        mdns_thread_handle = std::thread(mdns_thread, nullptr);
    } catch (const std::system_error &) {
        return -1;
    }
    return 0;
}

void mdns_thread_stop(void)
{
    mdns_running.store(0, std::memory_order_release);
    wake_slot_waiter();
    if (mdns_thread_handle.joinable()) mdns_thread_handle.join();
}

int mdns_socket_count(void)
{
    return mdns_sock_count;
}

void mdns_stop(void)
{
    mdns_thread_stop();
    mdns_callback_data = nullptr;

    std::free(mdns_ring_base);
    mdns_ring_base = nullptr;
    mdns_ring_capacity = 0;
    mdns_ring_mask = 0;

    device_list_free();
    release_messages();
    mdns_sock_close();
}
