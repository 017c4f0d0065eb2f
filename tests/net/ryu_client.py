#!/usr/bin/env python3
"""Scripted RyuLDN clients for a local RyuLDN server on 127.0.0.1:PORT, their bytes packed with struct
from the protocol's tables (not the program's encoder). Usage: ryu_client.py PORT SCENARIO. Prints "ok"
and exits 0 when every answer is as the tables say; otherwise one "FAIL" line per mismatch, exit 1."""
import os
import signal
import socket
import struct
import sys
import threading
import time

PORT = int(sys.argv[1])
SCENARIO = sys.argv[2]
MAGIC = 0x4E444C52
(INITIALIZE, PASSPHRASE, CREATE, CREATE_PRIVATE, SYNC, REJECT, REJECT_REPLY, SCAN, SCAN_REPLY, SCAN_END,
 CONNECT, CONNECT_PRIVATE, CONNECTED, DISCONNECT, PROXY_CONFIG, PROXY_CONNECT, PROXY_REPLY, PROXY_DATA,
 PROXY_DISCONNECT, ACCEPT_POLICY, ADVERTISE, PING, NETWORK_ERROR) = (
    0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 254, 255)
BROADCAST = 0xFFFFFFFF
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def ip(text):
    a = [int(x) for x in text.split(".")]
    return a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]


def header(type_, size, magic=MAGIC, version=1):
    return struct.pack("<IBBHI", magic, type_, version, 0, size)


def packet(type_, payload=b""):
    return header(type_, len(payload)) + payload


# ---- Records of the payloads ----
def security_config(mode=1):
    return struct.pack("<H66x", mode)


def user_config(name):
    return struct.pack("<33s15x", name)


def network_config(max_nodes=8, version=1, local_id=0x0100000000123456, scene=7, channel=6):
    # u64 local id, 2 reserved, u16 scene id at 10, 4 reserved, u16 channel at 16, u8 max at 18, 1 reserved,
    # u16 version at 20, 10 reserved
    return struct.pack("<Q2xH4xHBxH10x", local_id, scene, channel, max_nodes, version)


def ryu_config(game_version=b"1.4.0", proxy_port=0):
    return struct.pack("<16s16xIHH", game_version, 0, proxy_port, 0)


def create_request(max_nodes=8, version=1, name=b"host", game_version=b"1.4.0", proxy_port=0):
    return (security_config() + user_config(name) + network_config(max_nodes, version) +
            ryu_config(game_version, proxy_port))


def address_entry(address, mac):
    return struct.pack("<I6sH", address, mac, 0)


def create_private_request(session_id, entries, max_nodes=8, version=1, name=b"host"):
    table = b"".join(address_entry(a, m) for a, m in entries).ljust(96, b"\0")
    return (security_config() + bytes(16) + session_id + user_config(name) + network_config(max_nodes, version) +
            table + ryu_config())


def connect_request(session_id, version=1, name=b"guest"):
    info = bytes(16) + session_id + bytes(1152 - 32)
    return security_config() + user_config(name) + struct.pack("<II4x", version, 0) + info


def connect_private_request(session_id, version=1, name=b"guest"):
    return (security_config() + bytes(16) + session_id + user_config(name) + struct.pack("<II4x", version, 0) +
            network_config())


def scan_filter(flags=0, local_id=0, scene=0, session_id=bytes(16), network_type=0, ssid=b""):
    return struct.pack("<QxxH4x16sI6sB33s16xI", local_id, scene, session_id, network_type, bytes(6), len(ssid),
                       ssid, flags)


def proxy_info(src, sport, dst, dport, proto=17):
    return struct.pack("<IHIHI", src, sport, dst, dport, proto)


def proxy_data(src, dst, data, sport=1000, dport=2000):
    return proxy_info(src, sport, dst, dport) + struct.pack("<I", len(data)) + data


class Info:
    """The fields of a NetworkInfo the server writes."""

    def __init__(self, b):
        self.raw = b
        self.session_id = b[16:32]
        self.bssid = b[32:38]
        self.ssid = b[39:39 + b[38]]
        self.network_type = b[75]
        self.policy = b[98]
        self.max = b[102]
        self.count = b[103]
        self.nodes = []
        for i in range(8):
            n = b[104 + 64 * i:168 + 64 * i]
            address, mac, node_id, connected = struct.unpack_from("<I6sBB", n)
            version = struct.unpack_from("<H", n, 46)[0]
            self.nodes.append((address, mac, node_id, connected, n[12:45].rstrip(b"\0"), version))
        self.adv = b[620:620 + struct.unpack_from("<H", b, 618)[0]]

    def connected(self):
        return [n for n in self.nodes if n[3]]


class Client:
    def __init__(self, name="c", rcvbuf=0, source=None):
        self.name = name
        self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source:
            self.s.bind((source, 0))
        self.s.connect((sys.argv[3] if source else "127.0.0.1", PORT))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.eof = False
        self.id = bytes(16)
        self.mac = bytes(6)
        self.address = 0

    def send(self, type_, payload=b""):
        self.s.sendall(packet(type_, payload))

    def recv(self, timeout=20.0):
        """The next packet (type, payload), or None when the connection ends or nothing comes in time."""
        end = time.time() + timeout
        while True:
            if len(self.buf) >= 12:
                magic, type_, version, _, size = struct.unpack_from("<IBBHI", self.buf)
                assert magic == MAGIC and version == 1, "bad header from the server"
                if len(self.buf) >= 12 + size:
                    payload = self.buf[12:12 + size]
                    self.buf = self.buf[12 + size:]
                    return type_, payload
            left = end - time.time()
            if left <= 0:
                return None
            self.s.settimeout(left)
            try:
                chunk = self.s.recv(65536)
            except socket.timeout:
                return None
            except ConnectionError:
                self.eof = True
                return None
            if not chunk:
                self.eof = True
                return None
            self.buf += chunk

    def expect(self, type_, what, timeout=20.0):
        p = self.recv(timeout)
        check(p is not None and p[0] == type_, "%s: %s: wanted packet %d, got %s" %
              (self.name, what, type_, None if p is None else p[0]))
        return p[1] if p and p[0] == type_ else None

    def expect_error(self, code, what):
        p = self.expect(NETWORK_ERROR, what)
        if p is not None:
            check(struct.unpack("<i", p[:4])[0] == code, "%s: %s: error %d, wanted %d" %
                  (self.name, what, struct.unpack("<i", p[:4])[0], code))

    def marker(self, what):
        """A scan whose end must be the next packet: nothing else was sent to this client before it."""
        self.send(SCAN, scan_filter(flags=0x01, local_id=0xDEAD))
        self.expect(SCAN_END, what + " (nothing before the scan's end)")

    def initialize(self, id_=bytes(16), mac=bytes(6)):
        self.send(INITIALIZE, id_ + mac)
        p = self.expect(INITIALIZE, "initialize")
        if p:
            check(len(p) == 22, "%s: Initialize answer of %d bytes" % (self.name, len(p)))
            self.id, self.mac = p[:16], p[16:22]
        return self

    def passphrase(self, text):
        self.send(PASSPHRASE, text.ljust(128, b"\0"))

    def joined(self, what):
        """ProxyConfig then Connected: the address and the NetworkInfo."""
        pc = self.expect(PROXY_CONFIG, what + ": ProxyConfig")
        if pc:
            self.address, mask = struct.unpack("<II", pc)
            check(mask == 0xFFFF0000, "%s: mask %x" % (what, mask))
        p = self.expect(CONNECTED, what + ": Connected")
        return Info(p) if p else None

    def create(self, what="create", **kw):
        self.send(CREATE, create_request(**kw))
        return self.joined(what)

    def join(self, session_id, what="join", version=1):
        self.send(CONNECT, connect_request(session_id, version))
        return self.joined(what)

    def scan(self, flags=0, **kw):
        self.send(SCAN, scan_filter(flags, **kw))
        found = []
        while True:
            p = self.recv()
            if p is None:
                check(False, "%s: scan without its end" % self.name)
                return found
            if p[0] == SCAN_END:
                return found
            if p[0] == SCAN_REPLY:
                found.append(Info(p[1]))

    def skip_until(self, type_, what, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            p = self.recv(end - time.time())
            if p is None:
                break
            if p[0] == type_:
                return p[1]
        check(False, "%s: %s: packet %d never came" % (self.name, what, type_))
        return None

    def quiet(self, timeout=0.3):
        """Reads whatever is pending (SyncNetwork after joins and the like)."""
        while self.recv(timeout) is not None:
            pass

    def closed(self, timeout=20.0):
        """True when the server ends the connection within the time (packets before that are skipped)."""
        end = time.time() + timeout
        while time.time() < end and not self.eof:
            self.recv(end - time.time())
        return self.eof

    def close(self):
        self.s.close()

    def keep_alive(self):
        """Answers the server's pings from a thread of its own, for a client kept through a long run."""
        def run():
            while not self.eof:
                p = self.recv(1.0)
                if p is not None and p[0] == PING:
                    self.send(PING, p[1])
        threading.Thread(target=run, daemon=True).start()


def lobby(n, **kw):
    """A host and n-1 members in one lobby, every pending SyncNetwork read."""
    host = Client("host").initialize()
    info = host.create(**kw)
    members = [host]
    for i in range(1, n):
        m = Client("member%d" % i).initialize()
        m.join(info.session_id, "member %d" % i)
        members.append(m)
    for m in members:
        m.quiet()
    return members, info


# ---- Scenarios ----
def dispatch():
    """Every row of the dispatch table with a payload one byte short is ignored without an answer."""
    a = Client("a")
    for type_, size in [(INITIALIZE, 22), (PASSPHRASE, 128), (CREATE, 188), (CREATE_PRIVATE, 316),
                        (SCAN, 96), (CONNECT, 1280), (CONNECT_PRIVATE, 192), (PING, 2)]:
        a.send(type_, bytes(size - 1))
    a.send(ACCEPT_POLICY, b"")
    a.marker("short packets of a new client")
    a.initialize()
    a.marker("the exact Initialize")
    a.send(CREATE, create_request()[:187])
    a.send(CREATE_PRIVATE, create_private_request(b"\x11" * 16, [])[:315])
    a.send(CONNECT, connect_request(b"\x22" * 16)[:1279])
    a.send(CONNECT_PRIVATE, connect_private_request(b"\x22" * 16)[:191])
    a.marker("short create and connect requests of an initialized client")
    members, info = lobby(2)
    host, b = members
    for type_, size in [(PROXY_CONNECT, 16), (PROXY_REPLY, 16), (PROXY_DATA, 20), (PROXY_DISCONNECT, 20)]:
        host.send(type_, proxy_data(0, BROADCAST, b"")[:size - 1])
    host.send(ACCEPT_POLICY, b"")
    host.send(PROXY_DATA, proxy_data(0, BROADCAST, b"after"))
    p = b.recv()
    check(p is not None and p[0] == PROXY_DATA and p[1].endswith(b"after"),
          "short routed packets reached a member (%s)" % (None if p is None else p[0]))
    # The exact sizes are taken: each routed kind reaches the member, SetAcceptPolicy of 1 byte syncs.
    for type_, size in [(PROXY_CONNECT, 16), (PROXY_REPLY, 16), (PROXY_DISCONNECT, 20)]:
        host.send(type_, proxy_data(0, BROADCAST, b"")[:size])
        p = b.recv()
        check(p is not None and p[0] == type_ and len(p[1]) == size, "routed packet %d of %d bytes" % (type_, size))
    host.send(ACCEPT_POLICY, b"\x00")
    b.expect(SYNC, "SetAcceptPolicy of one byte")
    print("short Connect sent")


def addresses():
    """10.114.0.1 and .2, then a joiner after a leave reuses node 1 with the next address .3."""
    host = Client("host").initialize()
    info = host.create()
    check(host.address == ip("10.114.0.1"), "host address %x" % host.address)
    check(info and info.nodes[0][2] == 0 and info.nodes[0][3] == 1, "host is node 0")
    check(info.ssid == b"12345678123456781234567812345678" and info.network_type == 2 and info.bssid == host.mac,
          "the lobby's SSID, network type and BSSID")
    b = Client("b").initialize()
    ib = b.join(info.session_id)
    check(b.address == ip("10.114.0.2") and ib.count == 2 and ib.nodes[1][2] == 1, "second joiner")
    check(ib.nodes[1][1] == b.mac and ib.nodes[1][4] == b"guest", "second joiner's node record")
    s = host.expect(SYNC, "host sees the join")
    check(s and Info(s).count == 2, "host's SyncNetwork after the join")
    b.send(DISCONNECT, bytes(4))
    s = host.expect(SYNC, "host sees the leave")
    check(s and Info(s).count == 1 and not Info(s).nodes[1][3], "node 1 free after the leave")
    c = Client("c").initialize()
    ic = c.join(info.session_id)
    check(c.address == ip("10.114.0.3"), "third joiner's address %x" % c.address)
    check(ic and ic.nodes[1][3] and ic.nodes[1][0] == ip("10.114.0.3"), "third joiner takes node 1")


def private():
    """A private lobby's address list hands 10.114.5.5 to its MAC, and never gives it to anyone else."""
    b = Client("b").initialize()
    host = Client("host").initialize()
    sid = bytes(range(16))
    host.send(CREATE_PRIVATE, create_private_request(sid, [(ip("10.114.5.5"), b.mac)]))
    info = host.joined("private create")
    check(info and info.session_id == sid, "the lobby id is the request's session id")
    check(host.address == ip("10.114.0.1"), "host address")
    b.send(CONNECT_PRIVATE, connect_private_request(sid))
    b.joined("reserved join")
    check(b.address == ip("10.114.5.5"), "reserved address %x" % b.address)
    b.send(DISCONNECT, bytes(4))
    host.quiet()
    others = []
    for i in range(5):
        c = Client("c%d" % i).initialize()
        c.send(CONNECT_PRIVATE, connect_private_request(sid))
        c.joined("other join %d" % i)
        check(c.address != ip("10.114.5.5"), "the reserved address went to another client")
        others.append(c)
    b.send(CONNECT_PRIVATE, connect_private_request(sid))
    b.joined("reserved join again")
    check(b.address == ip("10.114.5.5"), "reserved address again %x" % b.address)


def versions():
    """A joiner one version above gets error 4, one below error 3, and neither gets Connected."""
    host = Client("host").initialize()
    info = host.create(version=5)
    for v, code in [(6, 4), (4, 3)]:
        c = Client("v%d" % v).initialize()
        c.send(CONNECT, connect_request(info.session_id, version=v))
        c.expect_error(code, "version %d" % v)
        c.marker("no Connected for version %d" % v)
    c = Client("v5").initialize()
    c.join(info.session_id, "same version", version=5)


def capacity():
    """Maximum 12 is capped at 8; maximum 2 refuses the third with error 2."""
    host = Client("host").initialize()
    info = host.create(max_nodes=12)
    check(info and info.max == 8, "node count maximum %s" % (info and info.max))
    members = []
    for i in range(7):
        m = Client("m%d" % i).initialize()
        m.join(info.session_id, "member %d" % i)
        members.append(m)
    late = Client("ninth").initialize()
    late.send(CONNECT, connect_request(info.session_id))
    late.expect_error(2, "ninth player")
    host2 = Client("host2").initialize()
    info2 = host2.create(max_nodes=2)
    b = Client("b").initialize()
    b.join(info2.session_id)
    c = Client("c").initialize()
    c.send(CONNECT, connect_request(info2.session_id))
    c.expect_error(2, "third of two")
    c.marker("no Connected for the third")


def passphrases():
    """Pass phrases hide lobbies both ways; a Connect across them gets error 6; upper case counts as none."""
    private_host = Client("private host").initialize()
    private_host.passphrase(b"Ryujinx-0a1b2c3d")
    pinfo = private_host.create()
    public_host = Client("public host").initialize()
    uinfo = public_host.create()
    plain = Client("plain").initialize()
    ids = [i.session_id for i in plain.scan()]
    check(uinfo.session_id in ids and pinfo.session_id not in ids, "a client without a pass phrase sees public only")
    same = Client("same").initialize()
    same.passphrase(b"Ryujinx-0a1b2c3d")
    ids = [i.session_id for i in same.scan()]
    check(pinfo.session_id in ids and uinfo.session_id not in ids, "a client with the phrase sees its lobby only")
    upper = Client("upper").initialize()
    upper.passphrase(b"Ryujinx-0A1B2C3D")
    ids = [i.session_id for i in upper.scan()]
    check(uinfo.session_id in ids and pinfo.session_id not in ids, "an upper-case phrase counts as none")
    plain.send(CONNECT, connect_request(pinfo.session_id))
    plain.expect_error(6, "Connect to a lobby with another phrase")
    same.send(CONNECT, connect_request(uinfo.session_id))
    same.expect_error(6, "Connect with a phrase to a public lobby")
    plain.send(CONNECT, connect_request(b"\x99" * 16))
    plain.expect_error(6, "Connect to no lobby")
    fresh = Client("not initialized")
    fresh.send(CONNECT, connect_request(uinfo.session_id))
    fresh.expect_error(5, "Connect before Initialize")
    same.join(pinfo.session_id, "Connect with the same phrase")


def filters():
    """The scan's filter flags, its own lobby left out, and the end marker."""
    host = Client("host").initialize()
    info = host.create()
    other = Client("other").initialize()
    other.send(CREATE, create_request()[:116] + network_config(local_id=0x0100000000999999, scene=9) + ryu_config())
    oinfo = other.joined("second lobby")
    c = Client("scanner").initialize()
    ids = [i.session_id for i in c.scan()]
    check(set(ids) == {info.session_id, oinfo.session_id}, "unfiltered scan lists both")
    ids = [i.session_id for i in host.scan()]
    check(ids == [oinfo.session_id], "a host's scan leaves its own lobby out")
    for flags, kw, want in [
        (0x01, {"local_id": 0x0100000000123456}, [info.session_id]),
        (0x20, {"scene": 9}, [oinfo.session_id]),
        (0x02, {"session_id": oinfo.session_id}, [oinfo.session_id]),
        (0x04, {"network_type": 2}, [info.session_id, oinfo.session_id]),
        (0x04, {"network_type": 1}, []),
        (0x10, {"ssid": b"12345678123456781234567812345678"}, [info.session_id, oinfo.session_id]),
        (0x10, {"ssid": b"1234"}, []),
        (0x08, {}, [info.session_id, oinfo.session_id]),
    ]:
        ids = [i.session_id for i in c.scan(flags, **kw)]
        check(sorted(ids) == sorted(want), "filter %x %s: %d lobbies" % (flags, kw, len(ids)))


def policy():
    """Station accept policy 1: Connect gets error 8, and scans no longer list the lobby."""
    host = Client("host").initialize()
    info = host.create()
    host.send(ACCEPT_POLICY, b"\x01")
    s = host.expect(SYNC, "the owner's own SyncNetwork")
    check(s and Info(s).policy == 1, "the policy in the NetworkInfo")
    c = Client("c").initialize()
    c.send(CONNECT, connect_request(info.session_id))
    c.expect_error(8, "join under policy 1")
    c.marker("no Connected under policy 1")
    check(info.session_id not in [i.session_id for i in c.scan()], "a lobby under policy 1 is not listed")


def reject():
    """Rejecting the owner's own node gives 9 then RejectReply; rejecting node 1 ends its membership."""
    (host, b), info = lobby(2)
    host.send(REJECT, struct.pack("<II", 0, 5))
    host.expect_error(9, "reject of the owner's node")
    host.expect(REJECT_REPLY, "reply after the failed reject")
    b.send(REJECT, struct.pack("<II", 0, 5))
    b.expect_error(9, "reject by a member")
    b.expect(REJECT_REPLY, "reply to the member")
    host.send(REJECT, b"\x01")
    host.expect_error(9, "a short reject")
    host.expect(REJECT_REPLY, "reply to the short reject")
    host.send(REJECT, struct.pack("<II", 1, 5))
    b.expect(DISCONNECT, "the rejected member's Disconnect")
    s = host.expect(SYNC, "the owner's SyncNetwork without node 1")
    check(s and Info(s).count == 1, "node count after the reject")
    host.expect(REJECT_REPLY, "reply to the reject")


def route():
    """A broadcast reaches every member, the sender included, with its source filled in; a forged source
    reaches nobody; a unicast reaches its member only."""
    (a, b, c), info = lobby(3)
    a.send(PROXY_DATA, proxy_data(0, BROADCAST, b"hello"))
    for m in (a, b, c):
        p = m.expect(PROXY_DATA, "the broadcast")
        if p:
            src, _, dst, _, proto, length = struct.unpack_from("<IHIHII", p)
            check(src == a.address and dst == BROADCAST and length == 5 and p[20:] == b"hello",
                  "%s: broadcast as routed (%x %x %d)" % (m.name, src, dst, length))
    for dst in (ip("192.168.0.255"), ip("10.114.255.255")):
        a.send(PROXY_DATA, proxy_data(0, dst, b"b"))
        for m in (a, b, c):
            m.expect(PROXY_DATA, "broadcast to %x" % dst)
    a.send(PROXY_DATA, proxy_data(c.address, BROADCAST, b"forged"))
    a.send(PROXY_DATA, proxy_data(a.address, b.address, b"to b"))
    p = b.expect(PROXY_DATA, "the unicast after the forged packet")
    check(p is not None and p.endswith(b"to b"), "b's next packet is the unicast")
    c.marker("nothing reached c")
    a.marker("nothing came back to a")
    a.send(PROXY_DATA, proxy_data(0, ip("10.114.9.9"), b"nobody"))
    a.marker("a unicast to nobody")


def macs():
    """The 4,096-id memory: a returning client keeps its MAC; after the rebuild only connected clients'
    ids are remembered. Every MAC given is locally administered and unicast."""
    keep = Client("kept").initialize()
    keep.keep_alive()  # the run takes longer than the server's 10 s of silence
    gone = Client("gone").initialize()
    gone.close()
    back = Client("back").initialize(gone.id, gone.mac)
    check(back.mac == gone.mac, "a client back with its id and MAC keeps the MAC")
    check(back.id != gone.id, "the id given is the server's own")
    back.close()
    stolen = Client("wrong mac").initialize(keep.id, b"\x02\x00\x00\x00\x00\x01")
    check(stolen.mac != b"\x02\x00\x00\x00\x00\x01", "a MAC not stored for the id is not given")
    stolen.close()
    seen = {keep.mac}
    for i in range(4096 - 4):
        c = Client("fill").initialize()
        check(c.mac[0] & 1 == 0 and c.mac[0] & 2 == 2, "MAC %s not local unicast" % c.mac.hex())
        check(c.mac not in seen, "MAC %s given twice" % c.mac.hex())
        seen.add(c.mac)
        c.close()
        if failures:
            return
    after = Client("after the rebuild").initialize(gone.id, gone.mac)
    check(after.mac != gone.mac, "a gone client's id is forgotten by the rebuild")
    kept = Client("kept again").initialize(keep.id, keep.mac)
    check(kept.mac == keep.mac, "a connected client's MAC survives the rebuild")


def slow_reader():
    """A member that stops reading is dropped once 4 MiB would be queued; the others get every packet."""
    host = Client("a").initialize()
    info = host.create()
    b = Client("b", rcvbuf=4096).initialize()
    b.join(info.session_id)
    c = Client("c").initialize()
    c.join(info.session_id)
    a = host
    a.quiet(), b.quiet(), c.quiet()
    count, size = 200, 60000
    got = {"a": 0, "c": 0}
    syncs = {"a": [], "c": []}

    def drain(m, key):
        while got[key] < count:
            p = m.recv(60)
            if p is None:
                return
            if p[0] == PROXY_DATA:
                got[key] += 1
            elif p[0] == SYNC:
                syncs[key].append(Info(p[1]).count)

    readers = [threading.Thread(target=drain, args=(a, "a")), threading.Thread(target=drain, args=(c, "c"))]
    for t in readers:
        t.start()
    chunk = bytes(size)
    for i in range(count):
        a.s.sendall(packet(PROXY_DATA, proxy_data(0, BROADCAST, chunk)))
    for t in readers:
        t.join(120)
    check(got["a"] == count and got["c"] == count, "the readers got %d and %d of %d" % (got["a"], got["c"], count))
    if 2 not in syncs["a"]:
        s = a.skip_until(SYNC, "the lobby without the dropped member", 30)
        syncs["a"].append(Info(s).count if s else -1)
    check(2 in syncs["a"], "the dropped member left the lobby (%s)" % syncs["a"])


def limits():
    """Eight clients from one address other than 127.x, the ninth closed at once; nine from 127.0.0.1
    kept; the 65th live client closed at once."""
    clients = []
    for i in range(8):
        clients.append(Client("outside %d" % i, source=sys.argv[4]).initialize())
    ninth = Client("ninth outside", source=sys.argv[4])
    check(ninth.closed(20), "the ninth client from one address was kept")
    for i in range(9):
        clients.append(Client("loopback %d" % i).initialize())
    while len(clients) < 64:
        clients.append(Client("more").initialize())
    check(not failures, "the first 64 clients were served")
    late = Client("65th")
    check(late.closed(20), "the 65th client was kept")
    clients.pop().close()
    time.sleep(0.5)
    again = Client("after one left").initialize()
    check(again.mac != bytes(6), "a client after one left is served")


def child_member(session_id, ready):
    """A member in a process of its own, so that it can be killed."""
    pid = os.fork()
    if pid == 0:
        m = Client("doomed").initialize()
        m.join(session_id)
        os.write(ready, b"j")
        while True:
            time.sleep(1)
    return pid


def kill_member():
    host = Client("host").initialize()
    info = host.create()
    b = Client("b").initialize()
    b.join(info.session_id)
    r, w = os.pipe()
    pid = child_member(info.session_id, w)
    check(os.read(r, 1) == b"j", "the child joined")
    host.quiet(1.0)
    b.quiet(1.0)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    for m in (host, b):
        s = m.skip_until(SYNC, "SyncNetwork after the kill")
        check(s is not None and Info(s).count == 2, "%s: the killed member left" % m.name)


def kill_owner():
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        host = Client("doomed host").initialize()
        info = host.create()
        os.write(w, info.session_id)
        while True:
            host.quiet(1.0)
    session_id = os.read(r, 16)
    members = []
    for i in range(2):
        m = Client("m%d" % i).initialize()
        m.join(session_id)
        members.append(m)
    for m in members:
        m.quiet(1.0)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    for m in members:
        m.skip_until(DISCONNECT, "Disconnect after the owner was killed")
    check(Client("scanner").initialize().scan() == [], "the lobby is gone")


def idle():
    """A client that sends nothing after Initialize while the test's clock runs 20 times as fast: pinged
    after 10 s of that clock, then dropped 10 s later, unless it echoes every ping."""
    echo = sys.argv[3:] == ["echo"]
    start = time.time()
    c = Client("idle").initialize()
    p = c.skip_until(PING, "the server's ping", 60)
    check(time.time() - start >= 0.45, "pinged after %.2f s (10 s of the test clock is 0.5 s)" % (time.time() - start))
    check(p is not None and len(p) == 2 and p[0] == 0, "the ping's requester is the server")
    if not echo:
        check(c.closed(30), "a client that does not echo is dropped")
        return
    pings = 0
    end = time.time() + 5
    p = (PING, p)
    while p is not None and time.time() < end:
        if p[0] == PING:
            pings += 1
            c.send(PING, p[1])
        p = c.recv(end - time.time())
        if p is None and time.time() < end:
            check(False, "a client that echoes was dropped")
    check(pings >= 3, "pings answered: %d" % pings)


def broken():
    """A broken stream ends the session; a second connection still works."""
    c = Client("bad magic")
    c.s.sendall(header(INITIALIZE, 22, magic=0x12345678) + bytes(22))
    check(c.closed(), "a bad magic closes the connection")
    c = Client("bad version")
    c.s.sendall(header(INITIALIZE, 22, version=2) + bytes(22))
    check(c.closed(), "version 2 closes the connection")
    c = Client("split header")
    whole = packet(INITIALIZE, bytes(22))
    c.s.sendall(whole[:5])
    time.sleep(0.1)
    c.s.sendall(whole[5:])
    c.expect(INITIALIZE, "a header split over two sends")


SCENARIOS = {f.__name__: f for f in [dispatch, addresses, private, versions, capacity, passphrases, filters, policy,
                                       reject, route, macs, slow_reader, limits, kill_member, kill_owner, idle, broken]}

if __name__ == "__main__":
    SCENARIOS[SCENARIO]()
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else "failed", flush=True)
    sys.exit(1 if failures else 0)
