// Datagrams shaped like what device responders send, shared by the codec
// tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec_fixtures
{

// The query the engine sends: one PTR question for _http._tcp.local, multicast replies.
inline const uint8_t kQuery[] = {
    0x00, 0x00,                     // id 0
    0x00, 0x00,                     // flags 0
    0x00, 0x01,                     // qdcount 1
    0x00, 0x00,                     // ancount 0
    0x00, 0x00,                     // nscount 0
    0x00, 0x00,                     // arcount 0
    0x05, '_',  'h', 't', 't', 'p', // "_http"
    0x04, '_',  't', 'c', 'p',      // "_tcp"
    0x05, 'l',  'o', 'c', 'a', 'l', // "local"
    0x00,                           // root
    0x00, 0x0c,                     // type PTR
    0x00, 0x01,                     // class IN, multicast replies
};

// A device's answer to the query: the PTR answer, then SRV, TXT, A, AAAA and
// two NSEC records whose owner names are pointers into earlier data.
// Offsets: 12 "_http._tcp.local" (0x0c), 23 "local" (0x17), 40 the instance
// label (0x28), 100 the host label (0x64).
inline const uint8_t kDeviceResponse[] = {
    // header
    0x00, 0x00, // id 0
    0x84, 0x00, // response, authoritative
    0x00, 0x00, // qdcount 0
    0x00, 0x01, // ancount 1
    0x00, 0x00, // nscount 0
    0x00, 0x06, // arcount 6
    // answer: PTR at 12
    0x05, '_', 'h', 't', 't', 'p', // "_http" at 12
    0x04, '_', 't', 'c', 'p',      // "_tcp" at 18
    0x05, 'l', 'o', 'c', 'a', 'l', // "local" at 23
    0x00,                          // root
    0x00, 0x0c,                    // type PTR
    0x00, 0x01,                    // class IN
    0x00, 0x00, 0x11, 0x94,        // ttl 4500
    0x00, 0x2a,                    // rdlength 42
    0x27, 'W', 'e', 'm', 'p', ' ', 'W', 'L', 'T', '-', '1', '0', '0', ' ', 'O', 'f', 'f', 'i', 'c',
    'e', ' ', '(', '0', '0', ':', '1', '1', ':', '2', '2', ':', '3', '3', ':', '4', '4', ':', '5',
    '5', ')',   // instance label at 40
    0xc0, 0x0c, // -> _http._tcp.local
    // additional: SRV at 82
    0xc0, 0x28,                                                  // -> instance
    0x00, 0x21,                                                  // type SRV
    0x80, 0x01,                                                  // cache flush, class IN
    0x00, 0x00, 0x00, 0x78,                                      // ttl 120
    0x00, 0x14,                                                  // rdlength 20
    0x00, 0x00,                                                  // priority 0
    0x00, 0x00,                                                  // weight 0
    0x00, 0x50,                                                  // port 80
    0x0b, 'w', 'e', 'm', 'p', '-', '4', '4', '5', '5', '6', '6', // host label at 100
    0xc0, 0x17,                                                  // -> local
    // additional: TXT at 114
    0xc0, 0x28,             // -> instance
    0x00, 0x10,             // type TXT
    0x80, 0x01,             // cache flush, class IN
    0x00, 0x00, 0x11, 0x94, // ttl 4500
    0x00, 0x4a,             // rdlength 74 (data at 126)
    0x09, 't', 'x', 't', 'v', 'e', 'r', 's', '=', '1', 0x08, 'f', 'w', '=', '2', '.', '0', '.', '1',
    0x15, 'm', 'a', 'c', '=', '0', '0', ':', '1', '1', ':', '2', '2', ':', '3', '3', ':', '4', '4',
    ':', '5', '5', 0x0d, 'm', 'o', 'd', 'e', 'l', '=', 'W', 'L', 'T', '-', '1', '0', '0', 0x0b, 'v',
    'e', 'n', 'd', 'o', 'r', '=', 'W', 'e', 'm', 'p', 0x06, 'p', 'a', 't', 'h', '=', '/',
    // additional: A at 200
    0xc0, 0x64,             // -> host
    0x00, 0x01,             // type A
    0x80, 0x01,             // cache flush, class IN
    0x00, 0x00, 0x00, 0x78, // ttl 120
    0x00, 0x04,             // rdlength 4
    0x0a, 0x00, 0x00, 0x2a, // 10.0.0.42
    // additional: AAAA at 216
    0xc0, 0x64,             // -> host
    0x00, 0x1c,             // type AAAA
    0x80, 0x01,             // cache flush, class IN
    0x00, 0x00, 0x00, 0x78, // ttl 120
    0x00, 0x10,             // rdlength 16
    0xfe, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44,
    0x55, // fe80::211:22ff:fe33:4455
    // additional: NSEC for the instance at 244 (RFC 6762 6.1)
    0xc0, 0x28,                               // -> instance
    0x00, 0x2f,                               // type NSEC
    0x80, 0x01,                               // cache flush, class IN
    0x00, 0x00, 0x11, 0x94,                   // ttl 4500
    0x00, 0x09,                               // rdlength 9
    0xc0, 0x28,                               // next domain -> instance
    0x00, 0x05, 0x00, 0x00, 0x80, 0x00, 0x40, // window 0: TXT, SRV
    // additional: NSEC for the host at 265
    0xc0, 0x64,                         // -> host
    0x00, 0x2f,                         // type NSEC
    0x80, 0x01,                         // cache flush, class IN
    0x00, 0x00, 0x00, 0x78,             // ttl 120
    0x00, 0x08,                         // rdlength 8
    0xc0, 0x64,                         // next domain -> host
    0x00, 0x04, 0x40, 0x00, 0x00, 0x08, // window 0: A, AAAA
};

constexpr size_t kDeviceResponseArcountAt = 11;
constexpr size_t kDeviceResponseTxtAt = 114;     // the TXT record
constexpr size_t kDeviceResponseTxtDataAt = 126; // its data
constexpr size_t kDeviceResponseTxtLen = 74;
constexpr size_t kDeviceResponseAaaaAt = 216;
constexpr size_t kDeviceResponseAaaaLen = 28;

inline const char kInstance[] = "Wemp WLT-100 Office (00:11:22:33:44:55)";

// The largest response a device sends: the same records with a 400-byte TXT
// record and a second AAAA record.
inline std::vector<uint8_t> large_device_response()
{
    const uint8_t *r = kDeviceResponse;
    std::vector<uint8_t> out(r, r + kDeviceResponseTxtDataAt);
    out[kDeviceResponseArcountAt] = 7;
    out[kDeviceResponseTxtDataAt - 2] = 0x01; // rdlength 400
    out[kDeviceResponseTxtDataAt - 1] = 0x90;
    for (int s = 0; s < 10; ++s) { // ten strings of 39 characters
        out.push_back(39);
        for (int i = 0; i < 39; ++i)
            out.push_back(static_cast<uint8_t>('a' + (s + i) % 26));
    }
    const uint8_t *after_txt = r + kDeviceResponseTxtDataAt + kDeviceResponseTxtLen;
    const uint8_t *aaaa = r + kDeviceResponseAaaaAt;
    out.insert(out.end(), after_txt, aaaa + kDeviceResponseAaaaLen);
    out.insert(out.end(), aaaa, aaaa + kDeviceResponseAaaaLen);
    out.back() = 0x56; // the second address differs
    out.insert(out.end(), aaaa + kDeviceResponseAaaaLen, r + sizeof kDeviceResponse);
    return out;
}

} // namespace codec_fixtures
