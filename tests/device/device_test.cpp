// Device recognition over decoded messages built by hand, instance names,
// MAC conversion and the engine's device list.
#include "diagnostics.h"
#include "mdns_device.h"
#include "platform.h"

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// built_message sends QD entries to the question list and AN, NS and AR entries to the three
// record arrays.
enum section { QD, AN, NS, AR };

// One question or record; `a` is the address of an A record (host order);
// `target` the host an SRV record names.
struct entry {
    section sec;
    uint16_t type;
    std::string name;
    uint32_t a = 0;
    // srv() keeps this default target, and a_rec() owns its A record under the same name, so the
    // two helpers' records refer to one host.
    std::string target = "lobby-display.local";
};

uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
    // Host order: ip(192, 168, 1, 20) is 0xC0A80114. The arguments are unsigned, so shifting 223
    // by 24 stays defined.
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The instance owner that the recognising cases expect to yield type "Panel", name "Lobby Display
// " and the MAC text. instance() with its defaults builds the same string.
const char kTypical[] = "Wemp Panel Lobby Display (00:11:22:33:44:55)._http._tcp.local";
const char kService[] = "_http._tcp.local";

entry ptr_answer()
{
    // A PTR answer owned by the service name, which the relevance cases treat as marking the
    // message as about the service. built_message sets its rdata to kTypical.
    return {AN, DNS_TYPE_PTR, kService};
}
entry srv(section sec, const std::string &owner)
{
    return {sec, DNS_TYPE_SRV, owner};
}
entry a_rec(section sec, uint32_t addr)
{
    return {sec, DNS_TYPE_A, "lobby-display.local", addr};
}
entry srv_to(const std::string &owner, const std::string &target)
{
    // srv_to and a_of always put their records in the additional section, as the walk cases need.
    return {AR, DNS_TYPE_SRV, owner, 0, target};
}
entry a_of(const std::string &host, uint32_t addr)
{
    return {AR, DNS_TYPE_A, host, addr};
}

// A decoded message as the decoder leaves it: counts and pointer arrays.
struct built_message {
    // Deques keep their elements where they are when pushed at the back. The char pointers into
    // texts and the pointers into questions and records stay valid as later entries are added.
    std::deque<std::string> texts;
    std::deque<dns_question> questions;
    std::deque<dns_rr> records;
    // These vectors hold only pointers. They may reallocate while filling, because msg takes their
    // data() only after the loop.
    std::vector<dns_question *> qd;
    std::vector<dns_rr *> an, ns, ar;
    dns_message msg;

    explicit built_message(const std::vector<entry> &entries)
    {
        // Zeroing msg leaves every field this constructor does not set, such as the position and
        // the arena, at zero.
        std::memset(&msg, 0, sizeof msg);
        for (const entry &e : entries) {
            texts.push_back(e.name);
            char *name = &texts.back()[0];
            if (e.sec == QD) {
                questions.push_back(dns_question{name, e.type, 0, 1});
                qd.push_back(&questions.back());
                continue;
            }
            dns_rr rr;
            std::memset(&rr, 0, sizeof rr);
            rr.name = name;
            rr.type = e.type;
            // Class 1 with the top bit set, as record() stores the class field whole.
            rr.rclass = 0x8001;
            rr.ttl = 120;
            if (e.type == DNS_TYPE_A) {
                rr.rdata.a = e.a;
            } else if (e.type == DNS_TYPE_SRV) {
                texts.push_back(e.target);
                rr.rdata.srv = dns_srv{0, 0, 80, &texts.back()[0]};
            } else if (e.type == DNS_TYPE_PTR) {
                texts.push_back(kTypical);
                rr.rdata.ptrdname = &texts.back()[0];
            } else if (e.type == DNS_TYPE_TXT) {
                // A TXT rdata of one length byte and six characters. The length 7 is passed
                // explicitly, so the string holds exactly those bytes.
                texts.push_back(std::string("\x06path=/", 7));
                rr.rdata.txt = &texts.back()[0];
            }
            records.push_back(rr);
            (e.sec == AN ? an : e.sec == NS ? ns : ar).push_back(&records.back());
        }
        msg.qr = 1;
        msg.qdcount = (uint16_t)qd.size();
        msg.ancount = (uint16_t)an.size();
        msg.nscount = (uint16_t)ns.size();
        msg.arcount = (uint16_t)ar.size();
        // Arrays are left null when their count is zero, as the decoder leaves them.
        msg.questions = qd.empty() ? nullptr : qd.data();
        msg.answers = an.empty() ? nullptr : an.data();
        msg.authorities = ns.empty() ? nullptr : ns.data();
        msg.additionals = ar.empty() ? nullptr : ar.data();
    }
};

// What a ring slot held before; a field still equal to this was not written.
const char kOld[] = "old";

device_record old_record()
{
    // Every field holds a recognisable value. The text fields read kOld and the numbers 0xdead,
    // 0xbeef and 0x1234, so a test can tell which fields a call wrote.
    device_record r;
    std::memset(&r, 0, sizeof r);
    r.mac_hi = 0xdead;
    r.mac_lo = 0xbeef;
    r.ip_addr = 0x1234;
    std::strcpy(r.type, kOld);
    std::strcpy(r.name, kOld);
    std::strcpy(r.mac, kOld);
    std::strcpy(r.ip, kOld);
    return r;
}

// ---------------------------------------------------------------------------
// mdns_extract_device

struct extract_case {
    const char *holds; // what holds, the case's name
    std::vector<entry> entries;
    int result;
    // Expected texts; kOld where the message must not have written.
    const char *type, *name, *mac, *ip;
};

// Googletest prints a parameter through this overload in failure messages, showing the case's name
// rather than its bytes.
void PrintTo(const extract_case &c, std::ostream *os)
{
    *os << c.holds;
}

std::string instance(const char *firm, const char *type = "Panel",
                     const std::string &name = "Lobby Display")
{
    // instance with its default type and name and kTypical's firm word gives exactly kTypical.
    return std::string(firm) + " " + type + " " + name + " (00:11:22:33:44:55)._http._tcp.local";
}

// The expected name keeps the blank that stands before the parenthesis.
const char kLobby[] = "Lobby Display ";
const char kMac[] = "00:11:22:33:44:55";
const char kIp[] = "192.168.1.20";

std::vector<extract_case> extract_cases()
{
    const uint32_t addr = ip(192, 168, 1, 20);
    // A result of 0 means a device was recognised. -1 means the message is not about the service
    // or lacks an identity or an address; -2 means it is about the service but names no device of
    // the known firms. Some -1 cases still expect type, name and MAC written, because those texts
    // are written before an acceptable address is found.
    return {
        {"TypicalAnswerRecognised",
         {ptr_answer(), srv(AR, kTypical), a_rec(AR, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"LeadingDotOwnFirmRecognised",
         {ptr_answer(), srv(AR, "." + instance("Wemp")), a_rec(AR, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"PembroxEditionRecognised",
         {ptr_answer(), srv(AR, instance("Pembrox", "Panel", "Lobby")), a_rec(AR, addr)},
         0,
         "Panel",
         "Lobby ",
         kMac,
         kIp},
        {"KalTrenEditionRecognised",
         {ptr_answer(), srv(AR, instance("Kal-Tren", "Panel", "Lobby")), a_rec(AR, addr)},
         0,
         "Panel",
         "Lobby ",
         kMac,
         kIp},
        {"LeadingDotPembroxRecognised",
         {ptr_answer(), srv(AR, "." + instance("Pembrox", "Panel", "Lobby")), a_rec(AR, addr)},
         0,
         "Panel",
         "Lobby ",
         kMac,
         kIp},
        {"LeadingDotKalTrenRecognised",
         {ptr_answer(), srv(AR, "." + instance("Kal-Tren", "Panel", "Lobby")), a_rec(AR, addr)},
         0,
         "Panel",
         "Lobby ",
         kMac,
         kIp},
        {"DoubleLeadingDotRejected",
         {ptr_answer(), srv(AR, ".." + instance("Wemp")), a_rec(AR, addr)},
         -2,
         kOld,
         kOld,
         kOld,
         kOld},
        {"LowerCaseFirmRejected",
         {ptr_answer(), srv(AR, instance("wemp")), a_rec(AR, addr)},
         -2,
         kOld,
         kOld,
         kOld,
         kOld},

        // Relevance
        {"MessageWithoutServiceIgnored",
         {srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"PtrOwnerWithLeadingDotIsNotTheService",
         {{AN, DNS_TYPE_PTR, "._http._tcp.local"}, srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"PtrOwnerWithTrailingDotIsNotTheService",
         {{AN, DNS_TYPE_PTR, "_http._tcp.local."}, srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"PtrOwnerPrefixIsNotTheService",
         {{AN, DNS_TYPE_PTR, "_http._tcp.loca"}, srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"AnswerOfOtherTypeIsNotTheService",
         {{AN, DNS_TYPE_TXT, kService}, srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"PtrQuestionIsNotTheService",
         {{QD, DNS_TYPE_PTR, kService}, srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"AnyQuestionForInstanceIsRelevant",
         {{QD, DNS_TYPE_ANY, kTypical}, srv(NS, kTypical), a_rec(NS, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"AuthorityTxtForInstanceIsRelevant",
         {{NS, DNS_TYPE_TXT, kTypical}, srv(AR, kTypical), a_rec(AR, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"AdditionalTxtIsNotTheService",
         {{AR, DNS_TYPE_TXT, kTypical}, srv(AR, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"RelevanceFoundInAnyEntry",
         {{QD, DNS_TYPE_PTR, kService},
          {QD, DNS_TYPE_ANY, "other.local"},
          {QD, DNS_TYPE_ANY, kTypical},
          srv(NS, kTypical),
          a_rec(NS, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},

        // Sections taken
        {"AnnouncementInAnswerSectionNotTaken",
         {ptr_answer(), srv(AN, kTypical), a_rec(AN, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"ProbeWithoutAddressIsNotPublished",
         {{QD, DNS_TYPE_ANY, kTypical}, srv(NS, kTypical)},
         -1,
         "Panel",
         kLobby,
         kMac,
         kOld},
        {"AddressWithoutIdentityIsNotPublished",
         {ptr_answer(), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"AnswerSrvDoesNotCompleteAdditionalAddress",
         {ptr_answer(), srv(AN, kTypical), a_rec(AR, addr)},
         -1,
         kOld,
         kOld,
         kOld,
         kOld},
        {"OtherMakersServerRejected",
         {ptr_answer(), srv(AR, "Office printer web page._http._tcp.local"), a_rec(AR, addr)},
         -2,
         kOld,
         kOld,
         kOld,
         kOld},
        // Another maker's server beside ours on one host leaves ours listed.
        {"OtherMakerAfterMatchPassedOver",
         {ptr_answer(), a_rec(AR, addr), srv(AR, kTypical),
          srv(AR, "Office printer web page._http._tcp.local")},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"OtherMakerBeforeMatchPassedOver",
         {ptr_answer(), srv(AR, "Office printer web page._http._tcp.local"), a_rec(AR, addr),
          srv(NS, kTypical)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"OtherMakerInAnswerSectionIgnored",
         {ptr_answer(), srv(AN, "Office printer web page._http._tcp.local"), srv(AR, kTypical),
          a_rec(AR, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"LastAddressWins",
         {ptr_answer(), srv(AR, kTypical), a_rec(AR, ip(10, 0, 0, 1)), a_rec(AR, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"AuthorityAddressWinsOverAdditional",
         {ptr_answer(), srv(AR, kTypical), a_rec(NS, addr), a_rec(AR, ip(10, 0, 0, 1))},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"OtherMakersOnlyRejected",
         {ptr_answer(), srv(AR, "Office printer web page._http._tcp.local"), a_rec(AR, addr),
          srv(NS, "Lobby printer (00:11:22:33:44:55)._http._tcp.local")},
         -2,
         kOld,
         kOld,
         kOld,
         kOld},
        // The additional section comes first; the authority's device is the next.
        {"FirstDeviceFromAdditionalSection",
         {ptr_answer(), srv(NS, instance("Wemp", "Sign", "Hall")), a_rec(AR, addr),
          srv(AR, kTypical)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"WidestAddressKeptWhole",
         {ptr_answer(), srv(AR, kTypical), a_rec(AR, ip(223, 255, 255, 255))},
         0,
         "Panel",
         kLobby,
         kMac,
         "223.255.255.255"},
        {"OtherRecordTypesPassedOver",
         {ptr_answer(),
          {AR, 47, "lobby-display.local"},
          {AR, DNS_TYPE_TXT, kTypical},
          {AR, DNS_TYPE_PTR, kService},
          srv(AR, kTypical),
          a_rec(AR, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"FieldMaximalOwnerRecognised",
         {ptr_answer(), srv(AR, "." + instance("Kal-Tren", "SensorPanelPro1", "Lobby Display AB")),
          a_rec(AR, addr)},
         0,
         "SensorPanelPro1",
         "Lobby Display AB ",
         kMac,
         kIp},
        // 5 + 5 + 1 + 13 + 20 blanks + 2 + 17 + 1 = 64 characters of instance label.
        {"InstanceLabelOfSixtyFourCharactersRejected",
         {ptr_answer(), srv(AR, instance("Wemp", "Panel", "Lobby Display" + std::string(20, ' '))),
          a_rec(AR, addr)},
         -2,
         kOld,
         kOld,
         kOld,
         kOld},

        // Addresses no device has
        {"LoopbackAddressNotPublished",
         {ptr_answer(), srv(AR, kTypical), a_rec(AR, ip(127, 0, 0, 1))},
         -1,
         "Panel",
         kLobby,
         kMac,
         kOld},
        {"RefusedAddressAfterGoodOneLeavesIt",
         {ptr_answer(), srv(AR, kTypical), a_rec(AR, addr), a_rec(AR, ip(127, 0, 0, 1)),
          a_rec(NS, ip(255, 255, 255, 255))},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
        {"GoodAddressAfterRefusedOneTaken",
         {ptr_answer(), srv(AR, kTypical), a_rec(AR, ip(0, 0, 0, 0)), a_rec(AR, ip(224, 0, 0, 251)),
          a_rec(NS, addr)},
         0,
         "Panel",
         kLobby,
         kMac,
         kIp},
    };
}

// Empty. It only gives TEST_P its parameter type.
class Extract : public testing::TestWithParam<extract_case>
{
};

TEST_P(Extract, Case)
{
    const extract_case &c = GetParam();
    // The built message's pointers refer into m, so m must outlive the call.
    built_message m(c.entries);
    device_record r = old_record();
    EXPECT_EQ(mdns_extract_device(&m.msg, &r), c.result);
    EXPECT_STREQ(r.type, c.type);
    EXPECT_STREQ(r.name, c.name);
    EXPECT_STREQ(r.mac, c.mac);
    EXPECT_STREQ(r.ip, c.ip);
    // Extraction writes texts only.
    EXPECT_EQ(r.mac_hi, 0xdeadu);
    EXPECT_EQ(r.mac_lo, 0xbeefu);
    EXPECT_EQ(r.ip_addr, 0x1234u);
}

// The generator names each instance after holds, so each holds must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Device, Extract, testing::ValuesIn(extract_cases()),
                         [](const testing::TestParamInfo<extract_case> &info) {
                             return std::string(info.param.holds);
                         });

// ---------------------------------------------------------------------------
// mdns_extract_next_device: every device of one message, and which address
// each one gets.

// 10.0.0.0/24 is this machine's subnet.
bool on_test_subnet(uint32_t net)
{
    return (plat_ntohl(net) & 0xffffff00u) == ip(10, 0, 0, 0);
}

std::string dev(const char *name)
{
    // dev("DevA") gives an own-firm instance whose name text, as recognised, is "DevA " with the
    // trailing blank.
    return std::string("Wemp Panel ") + name + " (00:11:22:33:44:55)._http._tcp.local";
}

struct walk_case {
    const char *holds; // what holds, the case's name
    std::vector<entry> entries;
    uint32_t source; // host order; 0 when unknown
    // Each device's name (as the record holds it) and address, in order.
    std::vector<std::pair<std::string, std::string>> devices;
    int end; // the result after the last device
};

void PrintTo(const walk_case &c, std::ostream *os)
{
    *os << c.holds;
}

std::vector<walk_case> walk_cases()
{
    const std::string other = "Office printer web page._http._tcp.local";
    // near and gw lie on the test subnet and far does not, so the cases can pit the source
    // address, the local subnet and the record order against one another.
    const uint32_t far = ip(192, 168, 77, 5), near = ip(10, 0, 0, 5), gw = ip(10, 0, 0, 9);
    // The cases expect each device's address from the A records owned by its SRV target, with case
    // and a leading dot ignored. With no acceptable record for the target, the last acceptable
    // address is used. Among several for one host, the source address wins, then one on the local
    // subnet, then the last.
    return {
        {"EveryDeviceOfOneAnswerInOrder",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), srv_to(dev("DevB"), "hostb.local"),
          srv_to(dev("DevC"), "hostc.local"), a_of("hosta.local", ip(10, 0, 0, 1)),
          a_of("hostb.local", ip(10, 0, 0, 2)), a_of("hostc.local", ip(10, 0, 0, 3))},
         0,
         {{"DevA ", "10.0.0.1"}, {"DevB ", "10.0.0.2"}, {"DevC ", "10.0.0.3"}},
         -1},
        {"AddressFromTheSrvTargetNotTheLastRecord",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), srv_to(dev("DevB"), "hostb.local"),
          a_of("hostb.local", ip(10, 0, 0, 2)), a_of("hosta.local", ip(10, 0, 0, 1))},
         0,
         {{"DevA ", "10.0.0.1"}, {"DevB ", "10.0.0.2"}},
         -1},
        {"TargetMatchedWithoutCaseOrLeadingDot",
         {ptr_answer(), srv_to(dev("DevA"), "HostA.local"), a_of(".hosta.LOCAL", ip(10, 0, 0, 1)),
          a_of("hostb.local", ip(10, 0, 0, 2))},
         0,
         {{"DevA ", "10.0.0.1"}},
         -1},
        {"NoRecordOfTheTargetTakesTheLastAddress",
         {ptr_answer(),
          srv_to(dev("DevA"), "hostx.local"),
          a_of("hosta.local", ip(10, 0, 0, 1)),
          {NS, DNS_TYPE_A, "hostb.local", ip(10, 0, 0, 2)}},
         0,
         {{"DevA ", "10.0.0.2"}},
         -1},
        {"RefusedRecordOfTheTargetIsAsIfAbsent",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), a_of("hosta.local", ip(127, 0, 0, 1)),
          a_of("hostb.local", ip(10, 0, 0, 2))},
         0,
         {{"DevA ", "10.0.0.2"}},
         -1},
        {"OtherMakersServerBetweenDevicesPassedOver",
         {ptr_answer(),
          srv_to(dev("DevA"), "hosta.local"),
          srv_to(other, "hosta.local"),
          {NS, DNS_TYPE_SRV, dev("DevB"), 0, "hosta.local"},
          a_of("hosta.local", ip(10, 0, 0, 1))},
         0,
         {{"DevA ", "10.0.0.1"}, {"DevB ", "10.0.0.1"}},
         -1},
        {"DeviceWithoutAddressPassedOver",
         {ptr_answer(),
          srv_to(dev("DevA"), "hosta.local"),
          a_of("hosta.local", ip(0, 0, 0, 0)),
          srv(NS, dev("DevB")),
          {NS, DNS_TYPE_A, "lobby-display.local", ip(10, 0, 0, 7)}},
         0,
         {{"DevA ", "10.0.0.7"}, {"DevB ", "10.0.0.7"}},
         -1},
        {"OtherMakersOnlyGiveMinusTwo",
         {ptr_answer(), srv_to(other, "hosta.local"), a_of("hosta.local", ip(10, 0, 0, 1))},
         0,
         {},
         -2},

        // A device with an address we cannot reach besides one we can.
        {"SourceAddressWinsAfterTheOther",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), a_of("hosta.local", near),
          a_of("hosta.local", far)},
         near,
         {{"DevA ", "10.0.0.5"}},
         -1},
        {"SourceAddressWinsOnAForeignSubnet",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), a_of("hosta.local", far),
          a_of("hosta.local", near)},
         far,
         {{"DevA ", "192.168.77.5"}},
         -1},
        {"LocalSubnetWinsWithoutTheSource",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), a_of("hosta.local", near),
          a_of("hosta.local", far)},
         gw,
         {{"DevA ", "10.0.0.5"}},
         -1},
        {"LastAddressWithoutSourceOrSubnet",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), a_of("hosta.local", far),
          a_of("hosta.local", ip(172, 16, 0, 1))},
         gw,
         {{"DevA ", "172.16.0.1"}},
         -1},
        // A gateway answering for two hosts: its own address is not theirs.
        {"SourceOfAnotherHostNotTaken",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), srv_to(dev("DevB"), "hostb.local"),
          a_of("hosta.local", far), a_of("hostb.local", gw)},
         gw,
         {{"DevA ", "192.168.77.5"}, {"DevB ", "10.0.0.9"}},
         -1},
        {"RefusedSourceAddressNotTaken",
         {ptr_answer(), srv_to(dev("DevA"), "hosta.local"), a_of("hosta.local", far),
          a_of("hosta.local", ip(127, 0, 0, 1))},
         ip(127, 0, 0, 1),
         {{"DevA ", "192.168.77.5"}},
         -1},
    };
}

class ExtractAll : public testing::TestWithParam<walk_case>
{
};

TEST_P(ExtractAll, Case)
{
    const walk_case &c = GetParam();
    built_message m(c.entries);
    // The source is converted to network order, and 0 stands for unknown. on_test_subnet is handed
    // over as the test for the local subnet.
    const mdns_origin origin = {c.source ? plat_htonl(c.source) : 0, on_test_subnet};
    // The walk's cursor: it starts at 0, and each call advances it past the device it returned.
    int next = 0;
    for (const auto &d : c.devices) {
        device_record r = old_record();
        // ASSERT stops at the first missing device, since every later expectation depends on where
        // the cursor stands.
        ASSERT_EQ(mdns_extract_next_device(&m.msg, &origin, &next, &r), 0) << d.first;
        EXPECT_EQ(std::string(r.name), d.first);
        EXPECT_EQ(std::string(r.ip), d.second) << d.first;
    }
    device_record r = old_record();
    // After the last device the walk returns the case's end result. 915 then checks that a further
    // call stays negative instead of starting over.
    EXPECT_EQ(mdns_extract_next_device(&m.msg, &origin, &next, &r), c.end);
    EXPECT_STREQ(r.ip, kOld) << "no further device";
    EXPECT_LT(mdns_extract_next_device(&m.msg, &origin, &next, &r), 0)
        << "the walk stays at its end";
}

INSTANTIATE_TEST_SUITE_P(Device, ExtractAll, testing::ValuesIn(walk_cases()),
                         [](const testing::TestParamInfo<walk_case> &info) {
                             return std::string(info.param.holds);
                         });

TEST(Extract, IpWrittenWithinSixteenBytes)
{
    built_message m({ptr_answer(), srv(AR, kTypical), a_rec(AR, ip(223, 255, 255, 255))});
    device_record r;
    // Filling with 0x5a shows any byte the extraction did not write.
    std::memset(&r, 0x5a, sizeof r);
    ASSERT_EQ(mdns_extract_device(&m.msg, &r), 0);
    EXPECT_STREQ(r.ip, "223.255.255.255");
    EXPECT_EQ(r.ip[16], 0x5a) << "the field's last byte is never written";
    // Every scanned text ends inside its field.
    EXPECT_EQ(std::strlen(r.type), 5u);
    // 14 is the length of "Lobby Display " with its trailing blank.
    EXPECT_EQ(std::strlen(r.name), 14u);
    EXPECT_EQ(std::strlen(r.mac), 17u);
}

TEST(Extract, AddressTextMatchesInetNtoa)
{
    // The edges next to the refused blocks, private, shared and link-local
    // addresses included.
    const uint32_t addrs[] = {
        ip(1, 0, 0, 0),   ip(1, 2, 3, 4),         ip(9, 10, 99, 100),  ip(100, 200, 250, 255),
        ip(10, 0, 0, 42), ip(223, 255, 255, 255), ip(169, 254, 7, 1),  ip(126, 255, 255, 255),
        ip(128, 0, 0, 0), ip(172, 16, 0, 1),      ip(192, 168, 1, 20), ip(100, 64, 0, 1)};
    // Each address takes the whole path, SRV and A records included, so the text written is the
    // one extraction produces.
    for (uint32_t addr : addrs) {
        built_message m({ptr_answer(), srv(AR, kTypical), a_rec(AR, addr)});
        device_record r = old_record();
        ASSERT_EQ(mdns_extract_device(&m.msg, &r), 0);
        char expected[PLAT_ADDR_TEXT_SIZE];
        // plat_inet_ntoa takes the address in network order, hence plat_htonl. The next check
        // parses the text back to the same number.
        plat_inet_ntoa(plat_htonl(addr), expected);
        EXPECT_STREQ(r.ip, expected);
        EXPECT_EQ(plat_inet_addr(r.ip), plat_htonl(addr)) << r.ip;
    }
}

// Every address of the four blocks is as if absent, up to both of their
// edges (the neighbours outside them are taken, above).
TEST(Extract, AddressesNoDeviceHasAreNotTaken)
{
    const uint32_t refused[] = {ip(0, 0, 0, 0),         ip(0, 255, 255, 255),   ip(127, 0, 0, 0),
                                ip(127, 0, 0, 1),       ip(127, 255, 255, 255), ip(224, 0, 0, 0),
                                ip(224, 0, 0, 251),     ip(239, 255, 255, 255), ip(240, 0, 0, 0),
                                ip(255, 255, 255, 254), ip(255, 255, 255, 255)};
    for (uint32_t addr : refused) {
        built_message m({ptr_answer(), srv(AR, kTypical), a_rec(AR, addr)});
        device_record r = old_record();
        // std::hex prints the failing address in hex, so its octets read off directly.
        EXPECT_EQ(mdns_extract_device(&m.msg, &r), -1) << std::hex << addr;
        EXPECT_STREQ(r.ip, kOld) << std::hex << addr;
    }
}

TEST(Extract, EmptyMessageIsNotAboutService)
{
    dns_message msg;
    // All counts are zero and all arrays null, so there is nothing that could make the message
    // relevant.
    std::memset(&msg, 0, sizeof msg);
    device_record r = old_record();
    EXPECT_EQ(mdns_extract_device(&msg, &r), -1);
    EXPECT_STREQ(r.ip, kOld);
}

// ---------------------------------------------------------------------------
// parse_instance_name

struct parse_case {
    const char *holds; // what holds, the case's name
    std::string owner;
    int result;
    const char *type, *name, *mac;
};

void PrintTo(const parse_case &c, std::ostream *os)
{
    *os << c.holds;
}

std::vector<parse_case> parse_cases()
{
    const std::string tail = "._http._tcp.local";
    // The blank, the parenthesised MAC text and the service tail that most owners end with.
    const std::string mac = std::string(" (") + kMac + ")" + tail;
    // 5 bytes of firm and blank, 55 type bytes and " N(" fill exactly 63. The 17-byte tail is then
    // read as the MAC text. static keeps the string alive after return, because the case stores
    // only its c_str().
    static const std::string widest(55, 'T');
    // -2 means no instance of a known firm or a part missing, and nothing is written. -1 means an
    // instance label beyond 63 characters. Expected names keep whatever blanks stand before the
    // last parenthesis.
    return {
        {"TypicalNameKeepsBlankBeforeParenthesis", "Wemp Panel Lobby Display" + mac, 0, "Panel",
         "Lobby Display ", kMac},
        {"LeadingDotRecognised", ".Wemp Panel Lobby Display A" + mac, 0, "Panel",
         "Lobby Display A ", kMac},
        {"DotBeforeEditionRecognised", ".Kal-Tren Panel Lobby" + mac, 0, "Panel", "Lobby ", kMac},
        {"PembroxRecognised", "Pembrox Display 6" + mac, 0, "Display", "6 ", kMac},
        {"KalTrenRecognised", "Kal-Tren Cam 4" + mac, 0, "Cam", "4 ", kMac},

        // Names as people type them: whole, however many bytes.
        {"Utf8NameOfSixteenCharactersWhole",
         "Wemp Panel B\xc3\xbcro Empfang S\xc3\xbc"
         "d" +
             mac,
         0, "Panel",
         "B\xc3\xbcro Empfang S\xc3\xbc"
         "d ",
         kMac},
        {"Utf8TypeOfFifteenCharactersWhole",
         "Wemp Pr\xc3\xa4senzmelde-\xc3\x9c"
         "2 Hall" +
             mac,
         0,
         "Pr\xc3\xa4senzmelde-\xc3\x9c"
         "2",
         "Hall ", kMac},
        {"TypeOfSixteenCharactersWhole", "Wemp ThermostatUnit12 Hall" + mac, 0, "ThermostatUnit12",
         "Hall ", kMac},
        {"SeventeenCharacterNameWhole", "Wemp TV Lobby Display ABC" + mac, 0, "TV",
         "Lobby Display ABC ", kMac},
        {"NameWithParenthesesEndsAtTheLast", "Wemp Panel Lobby (East)" + mac, 0, "Panel",
         "Lobby (East) ", kMac},
        {"SecondNameWithParenthesesKeepsItsMac",
         "Wemp Panel Hall (East) (00:11:22:33:44:66)" + tail, 0, "Panel", "Hall (East) ",
         "00:11:22:33:44:66"},
        {"NameBeginningWithParenthesisTaken", "Wemp Panel (Spare) Lab" + mac, 0, "Panel",
         "(Spare) Lab ", kMac},
        {"SeveralBlanksBeforeParenthesisKept",
         "Wemp TV Lobby Display AB   (00:11:22:33:44:55)" + tail, 0, "TV", "Lobby Display AB   ",
         kMac},
        {"NoBlankBeforeParenthesisTaken", "Wemp TV Lobby Display AB(00:11:22:33:44:55)" + tail, 0,
         "TV", "Lobby Display AB", kMac},
        {"RunsOfWhiteSpaceBetweenWords", "Wemp   Panel \t Lobby  (00:11:22:33:44:55)" + tail, 0,
         "Panel", "Lobby  ", kMac},
        // The widest texts the 63-byte label leaves, the MAC text in the tail.
        {"WidestTypeWhole", "Wemp " + widest + " N(" + tail, 0, widest.c_str(), "N",
         "._http._tcp.local"},

        // Another maker's word that begins like ours.
        {"WempelIsAnotherMaker", "Wempel Player Hall3" + mac, -2, kOld, kOld, kOld},
        {"KalTrenzIsAnotherMaker", "Kal-Trenz Cam 4" + mac, -2, kOld, kOld, kOld},
        {"PembroxyIsAnotherMaker", "Pembroxy Display 6" + mac, -2, kOld, kOld, kOld},
        {"NoBlankAfterFirmRejected", "WempPanel Lobby(00:11:22:33:44:55)" + tail, -2, kOld, kOld,
         kOld},
        {"LowerCaseFirmRejected", "wemp Panel Lobby" + mac, -2, kOld, kOld, kOld},
        {"LeadingBlankRejected", " Wemp Panel Lobby" + mac, -2, kOld, kOld, kOld},
        {"FirmWordNotAtStartRejected", "My Wemp Panel Lobby" + mac, -2, kOld, kOld, kOld},

        // What stands around the MAC text, as before.
        {"ShortMacTakesParenthesis", "Wemp Panel Lobby (00:11:22:33:44:5)" + tail, 0, "Panel",
         "Lobby ", "00:11:22:33:44:5)"},
        {"ShortMacAtEndTaken", "Wemp Panel Lobby (ab)", 0, "Panel", "Lobby ", "ab)"},
        {"MacEndsAtWhiteSpace", "Wemp Panel Lobby (00:11 22)" + tail, 0, "Panel", "Lobby ",
         "00:11"},
        {"BlanksAfterParenthesisSkipped", "Wemp Panel Lobby ( 00:11:22:33:44:55)" + tail, 0,
         "Panel", "Lobby ", kMac},
        {"LongMacCutAtSeventeen", "Wemp Panel Lobby (00:11:22:33:44:55:66)" + tail, 0, "Panel",
         "Lobby ", kMac},
        {"TailNotVerified", "Wemp Panel Lobby (00:11:22:33:44:55)._ftp._tcp.local", 0, "Panel",
         "Lobby ", kMac},

        // A part missing: nothing written.
        {"MissingParenthesisRejected", "Wemp Panel Lobby Display" + tail, -2, kOld, kOld, kOld},
        {"EmptyNameRejected", "Wemp Panel (00:11:22:33:44:55)" + tail, -2, kOld, kOld, kOld},
        {"ParenthesisOnlyInTypeRejected", "Wemp Panel(00:11:22:33:44:55)" + tail, -2, kOld, kOld,
         kOld},
        {"NothingAfterParenthesisRejected", "Wemp Panel Lobby (", -2, kOld, kOld, kOld},
        {"FirmAloneRejected", "Wemp ", -2, kOld, kOld, kOld},
        {"EmptyOwnerRejected", "", -2, kOld, kOld, kOld},
        // Only a tail of exactly the service's labels is left out of the count.
        {"OtherTailCountsInLabel",
         "Wemp Panel Lobby Display AB (00:11:22:33:44:55)._http._tcp.locale", -1, kOld, kOld, kOld},
    };
}

class Parse : public testing::TestWithParam<parse_case>
{
};

TEST_P(Parse, Case)
{
    const parse_case &c = GetParam();
    device_record r = old_record();
    // The owner is printed on failure, since blanks and UTF-8 bytes are hard to read in the case
    // name.
    EXPECT_EQ(parse_instance_name(c.owner.c_str(), &r), c.result) << c.owner;
    EXPECT_STREQ(r.type, c.type);
    EXPECT_STREQ(r.name, c.name);
    EXPECT_STREQ(r.mac, c.mac);
}

INSTANTIATE_TEST_SUITE_P(Device, Parse, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<parse_case> &info) {
                             return std::string(info.param.holds);
                         });

// Every firm word, each with and without a leading dot. The dot is not counted in the label.
const char *const kFirms[] = {"Wemp", ".Wemp", "Pembrox", "Kal-Tren", ".Pembrox", ".Kal-Tren"};

// The longest type and name that the 63-byte label leaves beside a
// 17-character MAC text are taken whole, for every firm, with or without the
// leading dot, ASCII or UTF-8.
TEST(Parse, LongestNamesInTheLabelTakenWholeForEveryFirm)
{
    for (const char *firm : kFirms) {
        const size_t counted = std::strlen(firm) - (firm[0] == '.' ? 1 : 0);
        // firm, blank, type, blank, name, "(", MAC, ")"
        const size_t room = 63 - counted - 2 - 1 - 17 - 1;
        // Half the room goes to the type: 19 bytes when room is 38.
        const std::string type(room / 2, 'T');
        // One ASCII byte and one two-byte UTF-8 character, so the name is filled with whole
        // characters either way.
        for (const std::string &piece : {std::string("a"), std::string("\xc3\xa4")}) {
            std::string name;
            // Whole pieces go in while they fit, and blanks pad to exactly the remaining room.
            // With 19 bytes left that is 19 ASCII letters, or nine two-byte characters and one
            // blank. The owner puts no blank of its own before "(".
            while (name.size() + piece.size() <= room - type.size())
                name += piece;
            name += std::string(room - type.size() - name.size(), ' ');
            const std::string owner =
                std::string(firm) + " " + type + " " + name + "(" + kMac + ")._http._tcp.local";
            device_record r = old_record();
            EXPECT_EQ(parse_instance_name(owner.c_str(), &r), 0) << owner;
            EXPECT_EQ(std::string(r.type), type) << owner;
            EXPECT_EQ(std::string(r.name), name) << owner;
            EXPECT_STREQ(r.mac, kMac) << owner;
        }
    }
}

// The instance label, leading dot and service labels not counted, is read
// up to 63 characters and refused from 64, for every firm. Blanks before
// the parenthesis fill it, and stay in the name.
TEST(Parse, InstanceLabelBoundForEveryFirm)
{
    const std::string mac = std::string("(") + kMac + ")";
    for (const char *firm : kFirms) {
        const std::string head = std::string(firm) + " Panel ";
        // For a four-letter firm the head "X Panel " form is 11 bytes; with the 19 bytes of the
        // parenthesised MAC, counted is 30. A 63-byte label then leaves "Lobby" and 28 blanks.
        const size_t counted = head.size() - (firm[0] == '.' ? 1 : 0) + mac.size();
        for (size_t label : {size_t(63), size_t(64)}) {
            const std::string name = "Lobby" + std::string(label - counted - 5, ' ');
            const std::string owner = head + name + mac + "._http._tcp.local";
            device_record r = old_record();
            // At 64 the result is -1, and 1149 checks that the name field still reads kOld.
            EXPECT_EQ(parse_instance_name(owner.c_str(), &r), label == 63 ? 0 : -1)
                << firm << " " << label;
            EXPECT_EQ(std::string(r.name), label == 63 ? name : kOld) << firm << " " << label;
        }
    }
}

// ---------------------------------------------------------------------------
// convert_mac

struct mac_case {
    const char *holds; // what holds, the case's name
    const char *text;
    int result;
    uint32_t hi, lo;
};

void PrintTo(const mac_case &c, std::ostream *os)
{
    *os << c.holds;
}

// Texts not 17 characters long are refused with -1, and hi and lo are left alone. Otherwise both
// are written: hi takes the first two groups, lo the last four, so "00:11:22:33:44:55" gives
// 0x0011 and 0x22334455. A group that does not parse ends the conversion, and later bytes stay 0.
const mac_case mac_cases[] = {
    {"TypicalBytesInOrder", "00:11:22:33:44:55", 0, 0x0011, 0x22334455},
    {"UpperCaseHexConverted", "AA:BB:CC:DD:EE:FF", 0, 0xaabb, 0xccddeeff},
    {"MixedCaseHexConverted", "aA:0b:C0:d1:e2:F3", 0, 0xaa0b, 0xc0d1e2f3},
    {"AllZerosConvertedToZero", "00:00:00:00:00:00", 0, 0, 0},
    // Not six pairs: a bad group ends the conversion, later bytes stay 0.
    {"GarbageGroupEndsConversion", "00:11:zz:33:44:55", 0, 0x0011, 0},
    {"OverlongGroupEndsConversion", "0:1:2:3:4:5678901", 0, 0x0001, 0x02030400},
    {"ThreeDigitGroupEndsConversion", "123:45:67:89:ab:c", 0, 0, 0},
    {"LeadingZeroGroupConverted", "0ff:1:2:3:4:5:6:7", 0, 0xff01, 0x02030405},
    {"DashSeparatorsEndConversionAfterFirstGroup", "00-11-22-33-44-55", 0, 0, 0},
    {"ParenthesisEndsLastGroup", "00:11:22:33:44:5)", 0, 0x0011, 0x22334405},
    {"ShortTextRefused", "00:11:22:33:44:5", -1, 0xdead, 0xbeef},
    {"LongTextRefused", "00:11:22:33:44:55:", -1, 0xdead, 0xbeef},
    {"EmptyTextRefused", "", -1, 0xdead, 0xbeef},
};

class ConvertMac : public testing::TestWithParam<mac_case>
{
};

TEST_P(ConvertMac, Case)
{
    const mac_case &c = GetParam();
    uint32_t hi = 0xdead, lo = 0xbeef;
    diag_forget(); // one such line a second; each case gets its own
    // The refusal message goes to stdout, so it is captured and compared exactly.
    testing::internal::CaptureStdout();
    EXPECT_EQ(convert_mac(c.text, &hi, &lo), c.result);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hi, c.hi);
    EXPECT_EQ(lo, c.lo);
    // Only a refused text prints. A 17-character text with bad groups converts quietly.
    if (c.result < 0)
        EXPECT_EQ(out,
                  std::string("convert_mac: string length not valid for mac: ") + c.text + "\n");
    else
        EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Device, ConvertMac, testing::ValuesIn(mac_cases),
                         [](const testing::TestParamInfo<mac_case> &info) {
                             return std::string(info.param.holds);
                         });

// A MAC text of the wrong length is printed, and it came from the network:
// nothing in it may reach the terminal raw.
struct mac_message_case {
    const char *text;
    const char *shown;
};

// Control bytes, DEL, bytes from 0x80 and the backslash are printed as lowercase \xNN; other
// printable ASCII stays as it is. The last case shows that a text longer than any record field is
// printed whole.
const mac_message_case mac_message_cases[] = {
    {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"}, // OSC: set the window title
    {"\x1b[2J", "\\x1b[2J"},                    // clear the screen
    {"ab\r\ncd", "ab\\x0d\\x0acd"},             // a forged line
    {"\xc2\x9b[31m", "\\xc2\\x9b[31m"},         // C1 CSI, as UTF-8
    {"\x7f\xff\\", "\\x7f\\xff\\x5c"},          // DEL, not UTF-8, backslash
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13", // 16 escaped
     "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x0b\\x0c\\x0e\\x0f\\x10\\x11\\x12\\x13"},
    {"0123456789abcdef0123456789abcdef\x1b", "0123456789abcdef0123456789abcdef\\x1b"}, // > field
};

TEST(ConvertMacMessage, NetworkBytesOfTextPrintedEscaped)
{
    for (const mac_message_case &c : mac_message_cases) {
        uint32_t hi = 0, lo = 0;
        diag_forget();
        testing::internal::CaptureStdout();
        EXPECT_EQ(convert_mac(c.text, &hi, &lo), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("convert_mac: string length not valid for mac: ") + c.shown + "\n")
            << c.shown;
    }
}

// ---------------------------------------------------------------------------
// device_record_finish and the device list

class DeviceList : public testing::Test
{
protected:
    // The list is global, so each test starts from an empty list and frees it afterwards.
    void SetUp() override { device_list_init(); }
    void TearDown() override { device_list_free(); }

    static device_record found(const char *mac, const char *ip_text, const char *name = "Lobby")
    {
        device_record r;
        // Filled with 0x5a, so the zeroing checks can tell copied bytes from untouched ones.
        std::memset(&r, 0x5a, sizeof r);
        std::strcpy(r.type, "Panel");
        std::strcpy(r.name, name);
        std::strcpy(r.mac, mac);
        // Bounded to 16 bytes: an address text longer than 15 characters is cut.
        std::snprintf(r.ip, 16, "%s", ip_text);
        return r;
    }

    // The list from the oldest entry to the newest, checked against the
    // walk from the newest back.
    static std::vector<const device_record *> in_order()
    {
        std::vector<const device_record *> forward, backward;
        // Each walk stops after one more entry than the count, so a cycle in the links ends and
        // shows up as a size mismatch rather than a hang.
        for (int e = device_list_oldest; e >= 0 && forward.size() <= (size_t)device_list_count;
             e = device_list_items[e].newer)
            forward.push_back(device_list_items[e].record);
        for (int e = device_list_newest; e >= 0 && backward.size() <= (size_t)device_list_count;
             e = device_list_items[e].older)
            backward.insert(backward.begin(), device_list_items[e].record);
        EXPECT_EQ(forward.size(), (size_t)device_list_count);
        EXPECT_EQ(forward, backward);
        return forward;
    }

    static std::vector<std::string> macs()
    {
        std::vector<std::string> out;
        for (const device_record *r : in_order())
            out.push_back(r->mac);
        return out;
    }
};

TEST_F(DeviceList, FinishComputesNumbersAndKeepsACopy)
{
    device_record r = found(kMac, kIp);
    device_record_finish(&r);
    // "00:11" gives mac_hi 0x11. 1294 shows ip_addr is in network order: its first byte in memory
    // is 192.
    EXPECT_EQ(r.mac_hi, 0x11u);
    EXPECT_EQ(r.mac_lo, 0x22334455u);
    EXPECT_EQ(r.ip_addr, plat_htonl(ip(192, 168, 1, 20)));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&r.ip_addr);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 20);

    ASSERT_EQ(device_list_count, 1);
    ASSERT_EQ(device_list_oldest, 0);
    const device_record *kept = device_list_items[0].record;
    // The list holds its own copy, not the caller's record.
    EXPECT_NE(kept, &r);
    EXPECT_EQ(kept->mac_hi, r.mac_hi);
    EXPECT_EQ(kept->mac_lo, r.mac_lo);
    EXPECT_EQ(kept->ip_addr, r.ip_addr);
    EXPECT_STREQ(kept->type, "Panel");
    EXPECT_STREQ(kept->name, "Lobby");
    EXPECT_STREQ(kept->mac, kMac);
    EXPECT_STREQ(kept->ip, kIp);
    // The copy is zero after each text, over each field's full width.
    for (size_t i = std::strlen(kept->name); i < sizeof kept->name; i++)
        EXPECT_EQ(kept->name[i], 0) << i;
    for (size_t i = std::strlen(kept->ip); i < sizeof kept->ip; i++)
        EXPECT_EQ(kept->ip[i], 0) << i;

    device_record *first = nullptr;
    int count = 0;
    // device_list_get hands out the first record and the count, returning 0. On an empty list it
    // returns -1, as at 1407.
    EXPECT_EQ(device_list_get(&first, &count), 0);
    EXPECT_EQ(first, kept);
    EXPECT_EQ(count, 1);
}

TEST_F(DeviceList, FinishWithBadTextsStillPublishes)
{
    // The MAC text is 17 characters, so it converts with no message. "not an address" does not
    // parse, so ip_addr becomes inet_addr's error value.
    device_record r = found("00:11:22:33:44:5)", "not an address");
    testing::internal::CaptureStdout();
    device_record_finish(&r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.ip_addr, 0xffffffffu);
    EXPECT_EQ(r.mac_lo, 0x22334405u);

    device_record s = found("ab)", "10.0.0.1");
    diag_forget();
    testing::internal::CaptureStdout();
    device_record_finish(&s);
    // "ab)" is not 17 characters long. The message is printed, and finish leaves both MAC numbers
    // 0 rather than the 0x5a fill. The record is still listed, making a count of 2.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "convert_mac: string length not valid for mac: ab)\n");
    EXPECT_EQ(s.mac_hi, 0u);
    EXPECT_EQ(s.mac_lo, 0u);
    EXPECT_EQ(s.ip_addr, plat_htonl(ip(10, 0, 0, 1)));
    EXPECT_EQ(device_list_count, 2);
}

// The address number is inet_addr's for whatever text the slot holds, the
// plain dotted ones and every form the runtime reads otherwise.
TEST_F(DeviceList, FinishAddressIsInetAddrOfText)
{
    // Besides plain dotted quads, inet_addr reads octal and hex parts and short forms such as
    // 10.1. Each text's expected number comes from plat_inet_addr itself.
    const char *texts[] = {"192.168.1.20", "0.0.0.0",  "1.2.3.4",    "255.255.255.255",
                           "010.0.0.1",    "10.1",     "0x0a.0.0.1", "1.2.3.4 x",
                           "256.1.1.1",    "1.2.3.04", "1.2.3",      "1234.1.1.1",
                           "1.2.3.4.5",    "",         ".1.2.3",     "1..2.3"};
    for (const char *text : texts) {
        device_record r = found(kMac, text);
        device_record_finish(&r);
        EXPECT_EQ(r.ip_addr, plat_inet_addr(text)) << text;
    }
}

TEST_F(DeviceList, CapacityGrowsTwoFourEight)
{
    EXPECT_EQ(device_list_capacity, 0);
    EXPECT_EQ(device_list_items, nullptr);
    // The capacity is 2 on the first add and doubles when full: 2 after one or two entries, 4
    // after three or four, 8 at five.
    const int expected[] = {2, 2, 4, 4, 8};
    const char *texts[] = {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03",
                           "00:00:00:00:00:04", "00:00:00:00:00:05"};
    for (int i = 0; i < 5; i++) {
        device_record r = found(texts[i], kIp);
        device_record_finish(&r);
        EXPECT_EQ(device_list_count, i + 1);
        EXPECT_EQ(device_list_capacity, expected[i]);
    }
}

TEST_F(DeviceList, SameMacLoReplacesAndMovesToEnd)
{
    const char *texts[] = {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"};
    for (const char *t : texts) {
        device_record r = found(t, kIp);
        device_record_finish(&r);
    }
    // Same last four bytes, other first two: still the same entry.
    device_record again = found("ff:ff:00:00:00:01", "10.0.0.9", "Moved");
    device_record_finish(&again);
    EXPECT_EQ(macs(), (std::vector<std::string>{texts[1], texts[2], "ff:ff:00:00:00:01"}));
    EXPECT_EQ(device_list_capacity, 4);
    const std::vector<const device_record *> list = in_order();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[2]->name, "Moved");
    EXPECT_STREQ(list[2]->ip, "10.0.0.9");

    // The middle one replaced: the later entries move down.
    device_record middle = found(texts[2], kIp, "Again");
    device_record_finish(&middle);
    EXPECT_EQ(macs(), (std::vector<std::string>{texts[1], "ff:ff:00:00:00:01", texts[2]}));
}

TEST_F(DeviceList, FreeEmptiesAndListFillsAgain)
{
    device_record r = found(kMac, kIp);
    device_record_finish(&r);
    device_list_free();
    EXPECT_EQ(device_list_count, 0);
    EXPECT_EQ(device_list_capacity, 0);
    EXPECT_EQ(device_list_items, nullptr);
    device_record *first = nullptr;
    int count = -1;
    EXPECT_EQ(device_list_get(&first, &count), -1);

    // Finishing the same record again after free grows the list from nothing to capacity 2.
    device_record_finish(&r);
    EXPECT_EQ(device_list_count, 1);
    EXPECT_EQ(device_list_capacity, 2);
}

device_record *heap_device(uint32_t mac_lo)
{
    // Each record is handed to device_list_add and never freed by the test. calloc zeroes it, so
    // only mac_lo and the MAC text are set.
    device_record *r = static_cast<device_record *>(std::calloc(1, sizeof *r));
    r->mac_lo = mac_lo;
    std::snprintf(r->mac, sizeof r->mac, "00:00:%08x", mac_lo);
    return r;
}

// Past its bound the list drops the device seen longest ago: one seen again
// just before stays, and a hostile flood of new addresses never grows it.
TEST_F(DeviceList, BoundDropsTheDeviceSeenLongestAgo)
{
    for (uint32_t k = 0; k < (uint32_t)device_list_max; k++)
        device_list_add(heap_device(k));
    ASSERT_EQ(device_list_count, device_list_max);
    // Re-adding 0 moves it to the newest without growing the list. The two new entries that follow
    // drop the two oldest, 1 and 2, leaving 3 first and 0 third from the end.
    device_list_add(heap_device(0)); // seen again: now the newest
    device_list_add(heap_device(0x10000000));
    device_list_add(heap_device(0x10000001));

    EXPECT_EQ(device_list_count, device_list_max);
    EXPECT_EQ(device_list_capacity, device_list_max);
    const std::vector<const device_record *> list = in_order();
    ASSERT_EQ(list.size(), (size_t)device_list_max);
    EXPECT_EQ(list[0]->mac_lo, 3u) << "1 and 2 were dropped";
    EXPECT_EQ(list[device_list_max - 3]->mac_lo, 0u);
    EXPECT_EQ(list[device_list_max - 1]->mac_lo, 0x10000001u);

    // 3 * max fresh devices drop every earlier one. Only k from 2 * max up remain, so the oldest
    // is 0x20000000 + 2 * max.
    for (uint32_t k = 0; k < 3 * (uint32_t)device_list_max; k++)
        device_list_add(heap_device(0x20000000 + k));
    EXPECT_EQ(device_list_count, device_list_max);
    EXPECT_EQ(device_list_capacity, device_list_max);
    EXPECT_EQ(in_order().front()->mac_lo, 0x20000000u + 2 * (uint32_t)device_list_max);
}

// The mac_lo whose unseeded home hash is h: the index's finaliser undone.
uint32_t unseeded_mac_lo_with_hash(uint32_t h)
{
    // The finaliser's steps are undone in reverse order. A 16-bit xorshift is its own inverse; the
    // 13-bit one is undone by also xoring the 26-bit shift; each multiplication is undone by its
    // inverse modulo 2^32.
    h ^= h >> 16;
    h *= 0x7ed1b41du; // the inverse of 0xc2b2ae35
    h ^= (h >> 13) ^ (h >> 26);
    h *= 0xa5cb9243u; // the inverse of 0x85ebca6b
    h ^= h >> 16;
    return h;
}

// A sender may choose MACs that all share one home slot of an unseeded
// index: seeded, they spread, and no lookup walks a long run.
TEST_F(DeviceList, ChosenMacsSharingOneUnseededHomeMakeNoLongRun)
{
    const int devices = 4000; // index of 8192 slots, half full
    for (uint32_t k = 1; k <= (uint32_t)devices; k++)
        device_list_add(heap_device(unseeded_mac_lo_with_hash(k << 16)));
    ASSERT_EQ(device_list_count, devices);
    EXPECT_LT(device_list_longest_probe_run(), 200) << "the seed is not applied";
}

// The index against a plain list doing what the list's contract says, over
// many more devices than the bound, each seen again at random: every
// replacement, move to the end and drop of the oldest shows in the order.
TEST_F(DeviceList, OrderMatchesPlainListUnderChurn)
{
    // A fixed seed makes every run walk the same sequence.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, 3 * (uint32_t)device_list_max);
    std::list<uint32_t> model;
    std::map<uint32_t, std::list<uint32_t>::iterator> where;
    for (int step = 1; step <= 200000; step++) {
        // A few devices again and again, the rest spread wide.
        const uint32_t mac_lo = step % 3 == 0 ? pick(random) % 64 : pick(random) * 2654435761u;
        auto seen = where.find(mac_lo);
        // The model is a list in order from oldest to newest. The map finds a device's place, so a
        // device seen again moves to the end and the oldest drops past the bound.
        if (seen != where.end()) model.erase(seen->second);
        where[mac_lo] = model.insert(model.end(), mac_lo);
        if (model.size() > (size_t)device_list_max) {
            where.erase(model.front());
            model.pop_front();
        }
        device_list_add(heap_device(mac_lo));

        // The two are compared every 20000 steps, ten times in all, and the failing step is
        // printed.
        if (step % 20000 == 0) {
            std::vector<uint32_t> listed;
            for (const device_record *r : in_order())
                listed.push_back(r->mac_lo);
            ASSERT_EQ(listed, std::vector<uint32_t>(model.begin(), model.end())) << step;
        }
    }
}

} // namespace
