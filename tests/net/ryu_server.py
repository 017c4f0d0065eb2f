#!/usr/bin/env python3
"""A scripted RyuLDN server for the client paths the program's own server never takes, its bytes packed
with struct from the protocol's tables. Usage: ryu_server.py ADDRESS PORT SCENARIO. Prints "ready" once it
listens, one "conn N" line per connection it accepts, and at the end "ok" when the client behaved as the
tables say, else one "FAIL" line per mismatch (exit 1)."""
import socket
import struct
import sys
import time

ADDRESS, PORT, SCENARIO = sys.argv[1], int(sys.argv[2]), sys.argv[3]
MAGIC = 0x4E444C52
(INITIALIZE, PASSPHRASE, CREATE, EXTERNAL_PROXY, SYNC, SCAN, SCAN_REPLY, SCAN_END, CONNECT, CONNECTED,
 DISCONNECT, PROXY_CONFIG, PROXY_DATA, PING, NETWORK_ERROR) = (0, 1, 2, 4, 7, 10, 11, 12, 13, 15, 16, 17, 20,
                                                               254, 255)
failures = []
connections = 0


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def say(text):
    print(text, flush=True)


def ip(text):
    a = [int(x) for x in text.split(".")]
    return a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]


def packet(type_, payload=b""):
    return struct.pack("<IBBHI", MAGIC, type_, 1, 0, len(payload)) + payload


def network_info(count=2):
    """A lobby of up to 8 with `count` players on 10.114.0.0/16."""
    b = bytearray(1152)
    struct.pack_into("<Q", b, 0, 0x0100000000123456)
    b[16:32] = bytes(range(1, 17))
    b[32:38] = b"\x02\x10\x20\x30\x40\x50"
    b[38] = 8
    b[39:47] = b"scripted"
    struct.pack_into("<H", b, 72, 6)
    b[74], b[75] = 3, 2
    b[102], b[103] = 8, count
    for n in range(count):
        off = 104 + 64 * n
        struct.pack_into("<I6sBB", b, off, ip("10.114.0.%d" % (n + 1)), bytes([2, 0, 0, 0, 0, n + 1]), n, 1)
        b[off + 12:off + 16] = b"node"
        struct.pack_into("<H", b, off + 46, 1)
    return bytes(b)


class Peer:
    def __init__(self, s):
        self.s = s
        self.s.settimeout(20)
        self.buf = b""

    def read(self):
        """One packet (type, payload), or None at the end of the stream or a time-out."""
        while True:
            if len(self.buf) >= 12:
                magic, type_, version, _, size = struct.unpack_from("<IBBHI", self.buf)
                if len(self.buf) >= 12 + size:
                    payload = self.buf[12:12 + size]
                    self.buf = self.buf[12 + size:]
                    check(magic == MAGIC and version == 1, "header of packet %d" % type_)
                    return type_, payload
            try:
                more = self.s.recv(65536)
            except (socket.timeout, OSError):
                return None
            if not more:
                return None
            self.buf += more

    def expect(self, want):
        p = self.read()
        check(p is not None and p[0] == want, "expected packet %d, got %r" % (want, p and p[0]))
        return p[1] if p else b""

    def send(self, type_, payload=b""):
        self.s.sendall(packet(type_, payload))

    def ended(self, seconds=10):
        """True when the client closes the connection within the time."""
        self.s.settimeout(seconds)
        while True:
            try:
                more = self.s.recv(65536)
            except (socket.timeout, OSError):
                return False
            if not more:
                return True

    def handshake(self):
        init = self.expect(INITIALIZE)
        check(len(init) == 22, "Initialize is 22 bytes")
        phrase = self.expect(PASSPHRASE)
        check(len(phrase) == 128, "the pass phrase is 128 bytes")
        self.send(INITIALIZE, bytes(range(16)) + b"\x02\x99\x88\x77\x66\x55")


def listen(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, port))
    s.listen(8)
    s.settimeout(30)
    return s


def accept(listener):
    global connections
    try:
        c, _ = listener.accept()
    except socket.timeout:
        return None
    connections += 1
    say("conn %d" % connections)
    return Peer(c)


TOKEN = bytes(range(0xA0, 0xB0))


def offer(address, port):
    return bytes(int(x) for x in address.split(".")) + bytes(12) + struct.pack("<IH", 2, port) + TOKEN


def own_proxy(main):
    """The host runs its own proxy on loopback: the client connects there, passes the 38 bytes on and uses
    its ProxyConfig; when the proxy goes away the client sends Disconnect on the main connection."""
    proxy = listen("127.0.0.1", PORT + 1)
    say("ready")
    m = accept(main)
    m.handshake()
    check(len(m.expect(CONNECT)) == 1280, "Connect is 1280 bytes")
    offered = offer("127.0.0.1", PORT + 1)
    m.send(EXTERNAL_PROXY, offered)
    m.send(CONNECTED, network_info())
    p = accept(proxy)
    if not check(p is not None, "the client came to the own proxy"):
        return
    check(p.expect(EXTERNAL_PROXY) == offered, "the 38 bytes are passed on unchanged")
    p.send(PROXY_CONFIG, struct.pack("<II", ip("10.114.0.9"), 0xFFFF0000))
    data = p.expect(PROXY_DATA)
    check(data[20:] == b"through the proxy", "ProxyData goes to the own proxy")
    check(struct.unpack_from("<I", data, 0)[0] == ip("10.114.0.9"), "from the proxy's address")
    back = struct.pack("<IHIHII", ip("10.114.0.1"), 7000, ip("10.114.0.9"), 7001, 17, 4) + b"back"
    p.send(PROXY_DATA, back)
    time.sleep(0.5)
    p.s.close()
    check(m.expect(DISCONNECT) == bytes(4), "Disconnect on the main connection once the proxy is lost")


def refused_proxy(main):
    """A server on a namespace address offers a proxy on 127.0.0.1: refused, nobody comes."""
    proxy = listen("127.0.0.1", PORT + 1)
    proxy.settimeout(3)
    say("ready")
    m = accept(main)
    m.handshake()
    m.expect(CONNECT)
    m.send(EXTERNAL_PROXY, offer("127.0.0.1", PORT + 1))
    m.send(CONNECTED, network_info())
    m.send(PROXY_CONFIG, struct.pack("<II", ip("10.114.0.2"), 0xFFFF0000))
    check(accept(proxy) is None, "no connection to a loopback proxy offered by a remote server")
    check(m.ended(), "the client leaves")


def create_error(main):
    """CreateAccessPoint answered with TooManyPlayers: the client closes its connection."""
    say("ready")
    m = accept(main)
    m.handshake()
    req = m.expect(CREATE)
    check(len(req) >= 188 and req[148:153] == b"1.4.0", "CreateAccessPoint with game version 1.4.0")
    m.send(NETWORK_ERROR, struct.pack("<i", 1))  # ignored
    m.send(NETWORK_ERROR, struct.pack("<i", 2))
    check(m.ended(), "no connection left open")


def create_drop(main):
    """The server hangs up on CreateAccessPoint."""
    say("ready")
    m = accept(main)
    m.handshake()
    m.expect(CREATE)
    m.s.close()


def errors(main):
    """One Connect per code, each answered with that NetworkError; the last one with a hang-up."""
    say("ready")
    for code in [2, 3, 4, 6, 7, 8, 127, None]:
        m = accept(main)
        if not check(m is not None, "a connection for code %r" % code):
            return
        m.handshake()
        m.expect(CONNECT)
        if code is None:
            m.s.close()
            break
        m.send(NETWORK_ERROR, struct.pack("<i", code))
        m.ended()


def scans(main, end):
    """Scans answered with one lobby, with or without ScanReplyEnd, for 30 s; the test reads the "conn" lines
    and ends the script."""
    say("ready")
    main.settimeout(2)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            c, _ = main.accept()
        except socket.timeout:
            continue
        global connections
        connections += 1
        say("conn %d" % connections)
        m = Peer(c)
        m.handshake()
        check(len(m.expect(SCAN)) == 96, "Scan carries the 96-byte filter")
        m.send(SCAN_REPLY, network_info(1))
        if end:
            m.send(SCAN_END)
        m.ended(20)


def ping(main):
    """A ping from the server is answered with the same two bytes; a client's own ping is not."""
    say("ready")
    m = accept(main)
    m.handshake()
    m.expect(CONNECT)
    m.send(CONNECTED, network_info())
    m.send(PROXY_CONFIG, struct.pack("<II", ip("10.114.0.2"), 0xFFFF0000))
    m.send(PING, b"\x01\x33")
    m.send(PING, b"\x00\x5A")
    check(m.expect(PING) == b"\x00\x5A", "the server's ping echoed")
    check(m.expect(DISCONNECT) == bytes(4), "Disconnect when leaving")


def main():
    listener = listen(ADDRESS, PORT)
    if SCENARIO == "own_proxy":
        own_proxy(listener)
    elif SCENARIO == "refused_proxy":
        refused_proxy(listener)
    elif SCENARIO == "create_error":
        create_error(listener)
    elif SCENARIO == "create_drop":
        create_drop(listener)
    elif SCENARIO == "errors":
        errors(listener)
    elif SCENARIO == "scan_no_end":
        scans(listener, False)
    elif SCENARIO == "scan_cache":
        scans(listener, True)
    elif SCENARIO == "ping":
        ping(listener)
    else:
        failures.append("unknown scenario " + SCENARIO)
    for f in failures:
        say("FAIL " + f)
    if not failures:
        say("ok")
    sys.exit(1 if failures else 0)


main()
