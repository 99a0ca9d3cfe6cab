// Engine core internals, for the engine's own files, its tests and the
// console caller, which drains the ring once more between the worker's end
// and the release.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "discovery.h"
#include "dns_message.h"

extern std::atomic<uint32_t> mdns_running;
extern std::thread mdns_thread_handle;
extern dns_message *mdns_tx_msg;
extern dns_message *mdns_rx_msg;
extern mdns_callback_fn mdns_callback;
extern void *mdns_callback_data;

// Largest queue length whose capacity (the next power of two) still fits.
constexpr int32_t MDNS_QUEUE_MAX = int32_t(1) << 30;

// The steps of a start that the engine test build can make fail.
enum mdns_seam_step { MDNS_SEAM_RING, MDNS_SEAM_MESSAGE, MDNS_SEAM_THREAD };

uint32_t mdns_ring_capacity_for(int32_t queue_len);
int mdns_build_query(dns_message *msg);
int mdns_thread(void *unused);
int mdns_thread_start(void);
void mdns_thread_stop(void);
