// A stand-in for the discovery engine: its operations and the record ring,
// with no sockets and no worker thread. A test fills the ring and publishes
// records itself (from any one thread, as the worker would), sets what start,
// restart and the socket count give, and reads how often each operation ran.
#pragma once

#include <string>

#include "discovery.h"

namespace engine_double
{

// Back to the state before any start: counters 0, start and restart
// succeed, one socket open.
void reset();
// What the next mdns_start returns (0 or -1).
void setStartResult(int rc);
// What the next mdns_restart returns (0 or -1).
void setRestartResult(int rc);
// What mdns_socket_count returns from now on.
void setSocketCount(int count);

int startCalls();
int queryCalls();
int stopCalls();
int restartCalls();
// The operations in the order they ran: "start query restart query ...".
std::string calls();
// After a successful mdns_start or mdns_restart, until a failed restart or
// mdns_stop.
bool running();
int32_t requestedQueueLength();

// Writes one record into the next free slot, advances the write index with
// release ordering and, with notify, calls the callback as the worker does.
// False when the engine is not running or the ring is full.
bool publish(const char *ip, const char *mac, const char *type, const char *name,
             bool notify = true);
// Same with a record that the caller built (texts copied as they stand).
bool publishRecord(const device_record &record, bool notify = true);
// Calls the callback once more without publishing anything.
void notifyOnly();

} // namespace engine_double
