// A stand-in for the socket layer, so that the engine core runs in-process
// with datagrams the test hands it and sends the test can read back.
#pragma once

#include <cstdint>
#include <vector>

#include "device_wire.h"

// Every set-up from now on returns init_rc and, when it is 0, opens
// `sockets` sockets.
void fake_sock_reset(int init_rc = 0, int sockets = 1);
void fake_sock_set_init(int init_rc, int sockets = 1);
// hold_ms: the receive that takes the datagram returns it only that much
// later, as a worker busy with it when a stop comes.
void fake_sock_deliver(const bytes &datagram, int hold_ms = 0);
// All at once: the worker finds the rest waiting when it takes the first.
void fake_sock_deliver_together(const std::vector<bytes> &datagrams);
// Waits until every delivered datagram has been taken and handled by the
// worker (it has come back for the next one). False after a generous time.
bool fake_sock_wait_idle();
std::vector<bytes> fake_sock_sent();
int fake_sock_init_calls();
int fake_sock_close_calls();
// Set-ups and closes that ran while the worker waited in a receive.
int fake_sock_changes_while_waited_on();
