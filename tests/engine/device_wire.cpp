#include "device_wire.h"

#include <cstdio>

#include "dns_message.h"

// A response as a device sends it: PTR answer, SRV and A in the additional
// section. Built with the engine's own encoder (names written in full).
bytes device_response(const std::string &instance, const char *ip_text)
{
    static char service[] = "_http._tcp.local";
    static char target[] = "device.local";
    std::string owner = instance + "._http._tcp.local";

    dns_rr ptr = {};
    ptr.name = service;
    ptr.type = DNS_TYPE_PTR;
    ptr.rclass = 1;
    ptr.ttl = 4500;
    ptr.rdata.ptrdname = owner.data();

    dns_rr srv = {};
    srv.name = owner.data();
    srv.type = DNS_TYPE_SRV;
    srv.rclass = 0x8001;
    srv.ttl = 120;
    srv.rdata.srv.port = 80;
    srv.rdata.srv.target = target;

    unsigned a, b, c, d;
    if (sscanf(ip_text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return {};
    dns_rr addr = {};
    addr.name = target;
    addr.type = DNS_TYPE_A;
    addr.rclass = 0x8001;
    addr.ttl = 120;
    addr.rdata.a = (a << 24) | (b << 16) | (c << 8) | d;

    dns_rr *answers[] = {&ptr};
    dns_rr *additionals[] = {&srv, &addr};
    dns_message *msg = nullptr;
    if (dns_message_new(&msg) < 0) return {};
    dns_message_reset(msg);
    msg->qr = 1;
    msg->aa = 1;
    msg->ancount = 1;
    msg->arcount = 2;
    msg->answers = answers;
    msg->additionals = additionals;
    dns_message_enc(msg);
    bytes out(msg->buf, msg->buf + msg->len);
    dns_message_free(msg);
    return out;
}

