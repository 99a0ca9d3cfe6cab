"""Hand-made multicast DNS datagrams, for responders that behave exactly as
a test needs (and for hostile ones)."""
import socket
import struct

SERVICE = "_http._tcp.local"
GROUP = "224.0.0.251"


def responder_socket(address):
    """A socket as a responder at `address` has one: bound to 5353, joined to
    the group on its interface, multicasting from it, not hearing itself."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(GROUP) + socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    return s


def name(text):
    out = b""
    for label in text.split("."):
        raw = label.encode("utf-8") if isinstance(label, str) else label
        out += bytes([len(raw)]) + raw
    return out + b"\x00"


def pointer(offset):
    return struct.pack(">H", 0xC000 | offset)


def rr(owner, rtype, rclass, ttl, rdata):
    return owner + struct.pack(">HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def device_response(instance, address, host="device"):
    """A response shaped like a real responder's: PTR answer, then SRV, TXT
    and A in the additional section, names compressed into earlier ones."""
    header = struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 3)
    msg = bytearray(header)
    service_at = len(msg)  # 12
    local_at = service_at + 11  # the "local" label of the service name
    ptr_owner = name(SERVICE)
    ptr_rdata_at = service_at + len(ptr_owner) + 10
    inst = instance.encode("utf-8")
    ptr_rdata = bytes([len(inst)]) + inst + pointer(service_at)
    msg += rr(ptr_owner, 12, 1, 4500, ptr_rdata)
    # SRV owner: a pointer into the PTR data, as real responders write it.
    srv_rdata_at = len(msg) + 2 + 10
    target = bytes([len(host)]) + host.encode() + pointer(local_at)
    msg += rr(pointer(ptr_rdata_at), 33, 0x8001, 120, struct.pack(">HHH", 0, 0, 80) + target)
    msg += rr(pointer(ptr_rdata_at), 16, 0x8001, 4500, b"\x07path=/x")
    octets = bytes(int(x) for x in address.split("."))
    msg += rr(pointer(srv_rdata_at + 6), 1, 0x8001, 120, octets)
    return bytes(msg)


def is_http_query(data):
    """True for a query that asks for the service type (our PTR question)."""
    if len(data) < 12 + len(name(SERVICE)) + 4:
        return False
    flags, qdcount = struct.unpack(">HH", data[2:6])
    return not (flags & 0x8000) and qdcount >= 1 and data[12:12 + len(name(SERVICE))] == name(SERVICE)


def hostile_datagrams(address):
    """Datagrams that must not crash, hang or fool the engine."""
    good = device_response("Wemp Evil Truncated (00:11:22:33:44:61)", address)
    yield good[:len(good) - 7]                               # last record runs past the end
    yield struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0) + pointer(12) + b"\x00" * 10  # self-pointer
    loop = bytearray(struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0))
    loop += pointer(14) + pointer(12) + b"\x00" * 10         # two pointers at each other
    yield bytes(loop)
    yield struct.pack(">HHHHHH", 0, 0x8400, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)  # counts only
    long_label = "x" * 70
    yield device_response(f"Wemp {long_label} (00:11:22:33:44:62)", address)  # owner > 63 chars
    yield bytes(range(256)) * 5                                # noise
    padded = device_response("Wemp Evil Huge (00:11:22:33:44:63)", address)
    yield padded + b"\x00" * (1501 - len(padded))            # one byte over the limit
    yield device_response("Acme Router Shelf (00:11:22:33:44:64)", address)  # another maker
