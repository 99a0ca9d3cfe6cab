#include "device_wire.h"

#include <cstdio>
#include <deque>

#include "dns_message.h"

bytes device_response(const std::string &instance, const char *ip_text)
{
    return devices_response({{instance, ip_text}});
}

// A response as a device sends it: PTR answer, then in the additional
// section every SRV record, then the A records in the opposite order, so
// that only the target ties a device to its address. Built with the
// engine's own encoder (names written in full).
bytes devices_response(const std::vector<wire_device> &devices)
{
    static char service[] = "_http._tcp.local";
    std::deque<std::string> texts;
    std::deque<dns_rr> records;
    std::vector<dns_rr *> answers, srvs, addrs;
    for (size_t i = 0; i < devices.size(); i++) {
        texts.push_back(devices[i].instance + "._http._tcp.local");
        char *owner = &texts.back()[0];
        texts.push_back(devices.size() == 1 ? "device.local"
                                            : "device" + std::to_string(i) + ".local");
        char *target = &texts.back()[0];

        dns_rr ptr = {};
        ptr.name = service;
        ptr.type = DNS_TYPE_PTR;
        ptr.rclass = 1;
        ptr.ttl = 4500;
        ptr.rdata.ptrdname = owner;
        records.push_back(ptr);
        answers.push_back(&records.back());

        dns_rr srv = {};
        srv.name = owner;
        srv.type = DNS_TYPE_SRV;
        srv.rclass = 0x8001;
        srv.ttl = 120;
        srv.rdata.srv.port = 80;
        srv.rdata.srv.target = target;
        records.push_back(srv);
        srvs.push_back(&records.back());

        unsigned a, b, c, d;
        if (sscanf(devices[i].ip, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return {};
        dns_rr addr = {};
        addr.name = target;
        addr.type = DNS_TYPE_A;
        addr.rclass = 0x8001;
        addr.ttl = 120;
        addr.rdata.a = (a << 24) | (b << 16) | (c << 8) | d;
        records.push_back(addr);
        addrs.insert(addrs.begin(), &records.back());
    }
    std::vector<dns_rr *> additionals = srvs;
    additionals.insert(additionals.end(), addrs.begin(), addrs.end());

    dns_message *msg = nullptr;
    if (dns_message_new(&msg) < 0) return {};
    dns_message_reset(msg);
    msg->qr = 1;
    msg->aa = 1;
    msg->ancount = (uint16_t)answers.size();
    msg->arcount = (uint16_t)additionals.size();
    msg->answers = answers.data();
    msg->additionals = additionals.data();
    dns_message_enc(msg);
    bytes out(msg->buf, msg->buf + msg->len);
    dns_message_free(msg);
    return out;
}
