#!/usr/bin/env python3
"""An independent station for a hosting copy on 127.0.0.1:PORT, its bytes packed with struct from the
link protocol's tables: a search hello, refused hellos, a join, and frames the host must drop. Prints
"ok" and exits 0 when every answer is as the tables say; otherwise one "FAIL" line per mismatch."""
import socket
import struct
import sys

PORT = int(sys.argv[1])
HOST_VERSION = int(sys.argv[2])
LINK_HELLO, LINK_INFO, LINK_JOINED, LINK_REFUSED = 1, 2, 3, 4
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def hello(kind, version, magic=b"VRNL", link_version=3, name=b"python"):
    # magic, link version, kind, 0, local communication version, MAC, user name (32), 4 zero bytes
    return struct.pack("<4sHBBH6s32s4x", magic, link_version, kind, 0, version, b"\x02\x10\x20\x30\x40\x50", name)


def frame(type_, payload):
    return struct.pack("<IB", len(payload) + 1, type_) + payload


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(s):
    head = read_exact(s, 5)
    if head is None:
        return None, None
    length, type_ = struct.unpack("<IB", head)
    payload = read_exact(s, length - 1) if length > 1 else b""
    return type_, payload


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
    return s


def refused_with(h, code, what):
    s = connect()
    s.sendall(frame(LINK_HELLO, h))
    t, p = read_frame(s)
    check(t == LINK_REFUSED and p is not None and len(p) == 4 and struct.unpack("<I", p)[0] == code,
          "%s: got type %r payload %r" % (what, t, p))
    check(read_frame(s)[0] is None, what + ": the connection stays open")
    s.close()


# A search hello: the NetworkInfo, then the end.
s = connect()
s.sendall(frame(LINK_HELLO, hello(1, 0)))
t, info = read_frame(s)
check(t == LINK_INFO and len(info) == 1152, "search: type %r, %r bytes" % (t, len(info or b"")))
if info:
    ssid_len, = struct.unpack_from("<B", info, 0x26)
    node_max, node_count = struct.unpack_from("<BB", info, 0x66)
    check(ssid_len == 26 and info[0x27:0x31] == b"VORNRecomp", "search: SSID")
    check(node_count == 1 and node_max == 4, "search: nodes %d of %d" % (node_count, node_max))
check(read_frame(s)[0] is None, "search: the connection stays open")
s.close()

refused_with(hello(0, HOST_VERSION, magic=b"VRNX"), 0x86CB, "bad magic")
refused_with(hello(0, HOST_VERSION, link_version=5), 0x86CB, "link version 5")
refused_with(hello(0, HOST_VERSION - 1), 0xE2CB, "version below")
refused_with(hello(0, HOST_VERSION + 1), 0xE4CB, "version above")

# A join: node 1 with an odd link id and the node entered.
s = connect()
s.sendall(frame(LINK_HELLO, hello(0, HOST_VERSION)))
t, joined = read_frame(s)
check(t == LINK_JOINED and len(joined) == 1160, "join: type %r, %r bytes" % (t, len(joined or b"")))
if joined and len(joined) == 1160:
    node, link_id = struct.unpack_from("<B3xI", joined, 0)
    check(node == 1 and link_id & 1 == 1, "join: node %d, link id %#x" % (node, link_id))
    info = joined[8:]
    ip, mac, node_id, connected = struct.unpack_from("<I6sBB", info, 0x68 + 64)
    name = info[0x68 + 64 + 12:0x68 + 64 + 12 + 6]
    version, = struct.unpack_from("<H", info, 0x68 + 64 + 46)
    host_ip, = struct.unpack_from("<I", info, 0x68)
    check(ip == (host_ip & 0xFFFFFF00) | 2, "join: node address %#x" % ip)
    check(mac == b"\x02\x10\x20\x30\x40\x50" and node_id == 1 and connected == 1, "join: node record")
    check(name == b"python" and version == HOST_VERSION, "join: name and version")
    check(struct.unpack_from("<B", info, 0x67)[0] == 2, "join: node count")
# Messages the host ignores: an unknown type, a short game packet, an empty auxiliary message.
s.sendall(frame(9, b"x") + frame(5, b"short") + frame(7, b""))
# A frame of length 0 ends the link; the host frees the node.
s.sendall(struct.pack("<I", 0))
check(read_frame(s)[0] is None, "bad frame: the connection stays open")
s.close()

for f in failures:
    print("FAIL " + f)
print("ok" if not failures else "failed")
sys.exit(1 if failures else 0)
