"""Hostile HTTP/2 and TLS peers against the real binary, in raw frames over TLS: memory held per
stream and per idle connection, stream identifiers, frame floods and the two-step GOAWAY."""

import multiprocessing
import os
import resource
import select
import signal
import socket
import ssl
import statistics
import struct
import time
import unittest

from harness import SERVER, Certificates, Server
from hostile_test import GetsMeanwhile, report, rss_mb

HOST = "127.0.0.1"
GET_PATH = b"/data/lumatrix-interfaces/logical-interface=1/"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
SETTINGS_INITIAL_WINDOW_SIZE = 0x4
NO_ERROR, PROTOCOL_ERROR, ENHANCE_YOUR_CALM = 0x0, 0x1, 0xb
NOTICE_LAST_STREAM = (1 << 31) - 1

# Resident sizes are the release allocator's: a sanitizer's allocator keeps redzones, shadow
# memory and a quarantine of freed blocks, and trimming does not apply to it.
with open(SERVER, "rb") as binary:
    contents = binary.read()
    SANITIZED = b"__asan_init" in contents or b"__tsan_init" in contents
MEMORY_FIGURES = unittest.skipIf(SANITIZED, "memory figures hold for the release allocator only")


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + \
        payload


def literal(index, value):
    """An HPACK field with an indexed name and a literal value, not indexed: it keeps no state."""
    assert len(value) < 127
    return bytes([index, len(value)]) + value


def get(stream, path=GET_PATH):
    """GET over https (static table entries 2 and 7), the path and authority as literals."""
    block = b"\x82\x87" + literal(4, path) + literal(1, b"localhost")
    return frame(HEADERS, END_STREAM | END_HEADERS, stream, block)


def settings(**values):
    ids = {"initial_window_size": SETTINGS_INITIAL_WINDOW_SIZE}
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", ids[k], v) for k, v in values.items()))


class H2:
    """One raw HTTP/2 connection over TLS; read() parses the frames that arrive."""

    def __init__(self, port, context, preface_settings=b"", timeout=10):
        raw = socket.create_connection((HOST, port), timeout=timeout)
        self.sock = context.wrap_socket(raw, server_hostname="localhost")
        assert self.sock.selected_alpn_protocol() == "h2", self.sock.selected_alpn_protocol()
        self.buffer = b""
        self.closed = False
        self.send(PREFACE + (preface_settings or settings()))

    def send(self, data):
        self.sock.sendall(data)

    def read(self, timeout=10):
        """The next frame as (type, flags, stream, payload), or None once the peer closed."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) >= 9 + length:
                    kind, flags = self.buffer[3], self.buffer[4]
                    stream = int.from_bytes(self.buffer[5:9], "big") & 0x7fffffff
                    payload = self.buffer[9:9 + length]
                    self.buffer = self.buffer[9 + length:]
                    return kind, flags, stream, payload
            if self.closed:
                return None
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no frame in time")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionResetError, ssl.SSLError):
                chunk = b""
            if not chunk:
                self.closed = True
            self.buffer += chunk

    def frames_until_close(self, timeout=10, answer_pings=True):
        """Every frame until the peer closes; PINGs are acknowledged as a client library would."""
        frames = []
        while (f := self.read(timeout)) is not None:
            frames.append(f)
            if answer_pings and f[0] == PING and not f[1] & ACK:
                self.send(frame(PING, ACK, 0, f[3]))
        return frames

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def goaways(frames):
    """(last stream, error code) of each GOAWAY among the frames."""
    return [struct.unpack(">II", f[3][:8]) for f in frames if f[0] == GOAWAY]


def answered(frames):
    """The streams whose response ended (END_STREAM on HEADERS or DATA)."""
    return {f[2] for f in frames if f[0] in (HEADERS, DATA) and f[1] & END_STREAM}


def tls_context(alpn):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols([alpn])
    return context


def usable_cores():
    return len(os.sched_getaffinity(0))


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY:
        wanted = min(wanted, hard)
    if soft == resource.RLIM_INFINITY or soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return wanted


def settled_rss(pid, target, seconds=5):
    """The resident size once it has come down to the target, or after a few seconds."""
    deadline = time.monotonic() + seconds
    rss = rss_mb(pid)
    while rss > target and time.monotonic() < deadline:
        time.sleep(0.2)
        rss = rss_mb(pid)
    return rss


FLOOD_FRAMES = {
    "empty DATA": frame(DATA, 0, 1),
    "PING": frame(PING, 0, 0, b"12345678"),
    "WINDOW_UPDATE": frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1)),
    "PRIORITY": frame(2, 0, 3, struct.pack(">IB", 0, 16)),
}


def flood(port, name, go, seconds, results):
    """One flooding peer, in a process of its own: each connection sends a little more than the
    allowance in one go, so the server has read all of it when it closes, and the peer comes back
    for more. Its own CPU is not the server's on a real network; here it runs at the lowest
    priority, so a busy test machine charges the normal client only for what the server does."""
    os.nice(19)
    context = tls_context("h2")
    ends = []
    go.wait()
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        c = H2(port, context)
        try:
            # Stream 1 stays open (no END_STREAM), so DATA on it is legal.
            c.send(frame(HEADERS, END_HEADERS, 1, get(1)[9:]) + FLOOD_FRAMES[name] * 600)
            ends.append(goaways(c.frames_until_close(answer_pings=False)))
        finally:
            c.close()
    results.put((name, ends))


def open_stream(stream, *fields):
    """HEADERS of a GET that leaves the stream open; extra fields as new-name literals."""
    block = get(stream)[9:] + b"".join(b"\x00" + bytes([len(n)]) + n + bytes([len(v)]) + v
                                       for n, v in fields)
    return frame(HEADERS, END_HEADERS, stream, block)


# Streams a peer makes the server reset by breaking a stream rule.
MADE_YOU_RESET = {
    "WINDOW_UPDATE past 2^31-1": lambda stream: open_stream(stream) + frame(
        WINDOW_UPDATE, 0, stream, struct.pack(">I", (1 << 31) - 1)),
    "connection field": lambda stream: open_stream(stream, (b"connection", b"close")),
}


class HostileTlsPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise_descriptor_limit(8192)
        cls.certs = Certificates()
        cls.h2 = tls_context("h2")
        cls.http11 = tls_context("http/1.1")

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def start(self, *args):
        return Server("--scheme", "https", "--scheme", "http", "--host", HOST,
                      *self.certs.tls_args(), *args, wait_for=["http", "https"])

    def test_lower_stream_identifier_ends_the_connection(self):
        with self.start() as s:
            c = H2(s.port("https"), self.h2)
            try:
                c.send(get(5) + get(3))
                frames = c.frames_until_close()
            finally:
                c.close()
            self.assertEqual(goaways(frames), [(5, PROTOCOL_ERROR)])
            self.assertNotIn(3, answered(frames))

    def test_request_crossing_the_shutdown_notice_is_answered(self):
        with self.start() as s:
            c = H2(s.port("https"), self.h2)
            try:
                c.send(get(1))
                first = []
                while 1 not in answered(first):
                    first.append(c.read())
                s.signal(signal.SIGTERM)
                # The request leaves before the notice is read, and the PING is answered after.
                c.send(get(3))
                frames = c.frames_until_close()
            finally:
                c.close()
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(goaways(frames), [(NOTICE_LAST_STREAM, NO_ERROR), (3, NO_ERROR)])
            self.assertIn(3, answered(frames))

    def test_request_after_the_notice_until_the_ping_is_answered(self):
        with self.start() as s:
            c = H2(s.port("https"), self.h2)
            try:
                s.signal(signal.SIGTERM)
                seen = []
                while not goaways(seen):
                    seen.append(c.read())
                self.assertEqual(goaways(seen), [(NOTICE_LAST_STREAM, NO_ERROR)])
                c.send(get(1))
                frames = c.frames_until_close()
            finally:
                c.close()
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(goaways(frames), [(1, NO_ERROR)])
            self.assertIn(1, answered(frames))

    def open_idle(self, port, count, alpn, path=GET_PATH):
        """TLS connections that made one exchange each and then stay idle."""
        conns = []
        for _ in range(count):
            if alpn == "h2":
                # Windows wide enough for the whole API document at once.
                c = H2(port, self.h2, settings(initial_window_size=1 << 20))
                c.send(frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1 << 20)) + get(1, path))
                seen = []
                while 1 not in answered(seen):
                    seen.append(c.read())
                conns.append(c)
            else:
                raw = socket.create_connection((HOST, port), timeout=10)
                c = self.http11.wrap_socket(raw, server_hostname="localhost")
                c.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: localhost\r\n\r\n")
                reply = b""
                while b"\r\n\r\n" not in reply:
                    reply += c.recv(65536)
                head, _, body = reply.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head[:100])
                length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:"))
                while len(body) < length:
                    body += c.recv(65536)
                conns.append(c)
        return conns

    def idle_cost_kb(self, server, count, alpn, path=GET_PATH):
        """Resident kB that each of `count` idle connections after one exchange adds."""
        before = rss_mb(server.proc.pid)
        conns = self.open_idle(server.port("https"), count, alpn, path)
        time.sleep(0.5)  # past the time after which an idle connection drops its read buffer
        held = rss_mb(server.proc.pid)
        for c in conns:
            c.close()
        per_connection_kb = (held - before) * 1024 / count
        report(f"{count} idle {alpn} TLS connections after GET {path.decode()}: RSS {before:.1f} "
               f"-> {held:.1f} MB, {per_connection_kb:.1f} kB each")
        return per_connection_kb

    @MEMORY_FIGURES
    def test_unread_streams_hold_no_copies_of_the_document(self):
        # Peers ask for the 78 kB document on 250 streams each and read nothing. With zero windows
        # nothing may be sent; with the widest windows everything may, and used to be taken out
        # of the session at once (19 MB a connection). Either way the server holds the document
        # by reference and a bounded batch of output.
        connections, streams = 10, 250
        widest = settings(initial_window_size=(1 << 31) - 1) + \
            frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", (1 << 31) - 1 - 65535))
        for name, preface in (("zero", settings(initial_window_size=0)), ("widest", widest)):
            with self.subTest(name), self.start() as s:
                port = s.port("https")
                # One reader that takes the whole document first, so only the streams count.
                for c in self.open_idle(port, 1, "h2", b"/swagger.json"):
                    c.close()
                time.sleep(0.3)
                before = rss_mb(s.proc.pid)
                conns = []
                try:
                    for _ in range(connections):
                        c = H2(port, self.h2, preface)
                        c.send(b"".join(get(2 * i + 1, b"/swagger.json") for i in range(streams)))
                        conns.append(c)
                    time.sleep(1)
                    held = rss_mb(s.proc.pid)
                    # All requests were served: each stream gets its response head, and with the
                    # widest windows its whole body once the peer reads.
                    seen, c = [], conns[0]
                    done = (lambda: len({f[2] for f in seen if f[0] == HEADERS}) == streams) \
                        if name == "zero" else (lambda: len(answered(seen)) == streams)
                    while not done():
                        seen.append(c.read())
                finally:
                    for c in conns:
                        c.close()
                report(f"{connections} connections x {streams} /swagger.json streams, {name} "
                       f"windows, nothing read: RSS {before:.1f} -> {held:.1f} MB")
                self.assertLess(held - before, 10)

    def test_last_response_survives_a_request_sent_after_it(self):
        """A connection that closes after its response, while the client sends another request:
        unread input at the close must not reset the connection and destroy the response."""
        request = b"GET /swagger.json HTTP/1.1\r\nHost: x\r\n\r\n"
        with self.start("--keep-alive", "0") as s:
            for scheme in ("http", "https"):
                complete = 0
                for _ in range(10):
                    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    # A small window keeps most of the response in the server's kernel when
                    # the second request arrives.
                    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    raw.settimeout(10)
                    raw.connect((HOST, s.port(scheme)))
                    c = self.http11.wrap_socket(raw) if scheme == "https" else raw
                    try:
                        c.sendall(request)
                        time.sleep(0.05)
                        c.sendall(request)
                        time.sleep(0.3)
                        reply = b""
                        while chunk := c.recv(65536):
                            reply += chunk
                    except (ConnectionResetError, ssl.SSLError):
                        pass
                    finally:
                        c.close()
                    head, _, body = reply.partition(b"\r\n\r\n")
                    length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                              if line.lower().startswith(b"content-length:")]
                    complete += bool(length) and len(body) == length[0]
                with self.subTest(scheme):
                    self.assertEqual(complete, 10)

    def test_streams_the_server_resets_end_the_connection(self):
        streams = 3000
        with self.start() as s:
            port, plain = s.port("https"), s.port("http")
            with GetsMeanwhile(plain, pause=0.05) as others:
                for name, make in MADE_YOU_RESET.items():
                    with self.subTest(name):
                        c = H2(port, self.h2)
                        try:
                            for first in range(1, 2 * streams, 200):
                                c.send(b"".join(make(i) for i in range(first, first + 200, 2)))
                            frames = c.frames_until_close()
                        except (BrokenPipeError, ConnectionResetError):
                            frames = c.frames_until_close()
                        finally:
                            c.close()
                        resets = sum(1 for f in frames if f[0] == RST_STREAM)
                        report(f"{name}: {resets} streams reset, then {goaways(frames)}")
                        [(last_stream, code)] = goaways(frames)
                        self.assertEqual(code, ENHANCE_YOUR_CALM)
                        self.assertLess(last_stream, 2 * 2000)
                        self.assertGreater(resets, 0)
            others.check(self, at_least=1, meanwhile_seconds=1)

    def test_frame_flood_gets_goaway_while_others_are_served(self):
        with self.start() as s:
            port, plain = s.port("https"), s.port("http")
            with GetsMeanwhile(plain, pause=0.05) as quiet:
                time.sleep(2)
            unloaded = statistics.median(quiet.latencies)
            # Forked before the measuring thread starts; they begin together.
            context = multiprocessing.get_context("fork")
            go, results = context.Event(), context.Queue()
            floods = [context.Process(target=flood, args=(port, name, go, 4, results))
                      for name in FLOOD_FRAMES]
            for p in floods:
                p.start()
            try:
                with GetsMeanwhile(plain, pause=0.05) as loaded:
                    go.set()
                    ends = dict(results.get(timeout=30) for _ in floods)
            finally:
                for p in floods:
                    p.join(timeout=10)
            flooded = statistics.median(loaded.latencies)
            report(f"normal GETs: median {unloaded * 1000:.2f} ms unloaded, {flooded * 1000:.2f} ms "
                   f"during the floods ({flooded / unloaded:.2f}x); connections ended by flood: "
                   + ", ".join(f"{k} {len(v)}" for k, v in ends.items()))
            loaded.check(self, at_least=10, meanwhile_seconds=4)
            for name, goaways_seen in ends.items():
                with self.subTest(name):
                    self.assertGreater(len(goaways_seen), 0)
                    for goaway in goaways_seen:
                        self.assertEqual(goaway, [(1, ENHANCE_YOUR_CALM)])
            if not SANITIZED:
                self.assertLess(flooded, 2 * unloaded)

    # Resident kB per idle connection after one exchange, well below the 80-110 kB that a stream
    # holding its own record buffers costs. About 16 kB of it is OpenSSL's state of a
    # connection; the HTTP/2 engine's session state (about 13 kB that it keeps for the
    # connection's life) makes up the difference.
    IDLE_KB = {"http/1.1": 28, "h2": 40}
    # What a burst leaves: Asio's record of each socket it has seen (168 bytes, kept
    # for reuse), packed in the listeners' thread's heap, about 1 MB for 3000; and what each
    # connection loop's thread keeps cached of freed blocks, each pinning a page of its heap,
    # about 0.9 MB a loop. 3.4 MB in all with 2 loops, 12 MB with 13.
    AFTER_BURST_MB = 3 + 0.9 * usable_cores()

    @MEMORY_FIGURES
    def test_idle_connections_keep_nothing_of_a_large_response(self):
        count = 200
        for alpn in ("h2", "http/1.1"):
            # A server each, so neither reuses what the other freed.
            with self.subTest(alpn), self.start("--cleanup-timeout", "120s") as s:
                port = s.port("https")
                for c in self.open_idle(port, 5, alpn, b"/swagger.json"):
                    c.close()
                time.sleep(0.5)
                per_connection_kb = self.idle_cost_kb(s, count, alpn, b"/swagger.json")
                # Idle HTTP/2 connections used to keep their last output, about 120 kB.
                self.assertLess(per_connection_kb, self.IDLE_KB[alpn] + 8)

    @MEMORY_FIGURES
    def test_idle_tls_connections_are_cheap_and_memory_comes_back(self):
        count, burst = 1000, 3000
        with self.start("--cleanup-timeout", "120s", "--read-timeout", "120s") as s:
            port = s.port("https")
            for alpn in ("http/1.1", "h2"):
                for c in self.open_idle(port, 5, alpn):
                    c.close()
            time.sleep(0.5)
            idle = rss_mb(s.proc.pid)
            for alpn in ("http/1.1", "h2"):
                with self.subTest(alpn):
                    self.assertLess(self.idle_cost_kb(s, count, alpn), self.IDLE_KB[alpn])
            after = []
            for _ in range(2):
                conns = self.open_idle(port, burst // 2, "http/1.1") + \
                    self.open_idle(port, burst // 2, "h2")
                peak = rss_mb(s.proc.pid)
                for c in conns:
                    c.close()
                after.append(settled_rss(s.proc.pid, idle + 5))
                report(f"{burst} TLS connections: RSS idle {idle:.1f}, held {peak:.1f}, "
                       f"after closing {after[-1]:.1f} MB")
            self.assertLess(after[0] - idle, self.AFTER_BURST_MB)
            # Rounds of a burst used to add 20-30 MB each; what is left now is reused, within noise.
            self.assertLess(after[1] - after[0], 10, "a second burst must reuse the first's memory")

if __name__ == "__main__":
    unittest.main()
