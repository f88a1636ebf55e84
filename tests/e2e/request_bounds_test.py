"""What one HTTP/2 connection, and the server as a whole, may hold of requests: header lists
inflated through the HPACK table, header blocks past the limit, bodies that never end, a ceiling
of request memory, bodies that must still move on, and memory handed back once it is freed."""

import json
import socket
import struct
import threading
import time
import unittest

from blocking_handlers_test import STATUS_200, slow_path, status_of
from h2_hostile_test import (ACK, DATA, END_HEADERS, END_STREAM, ENHANCE_YOUR_CALM, GET_PATH,
                             H2, HEADERS, HOST, MEMORY_FIGURES, NO_ERROR, PING, RST_STREAM,
                             SANITIZED, SETTINGS, WINDOW_UPDATE, answered, frame, get, goaways,
                             settings, settled_rss, tls_context)
from harness import TEST_SERVER, Certificates, RssPeak, Server, clean_env, rss_mb
from hostile_test import report

CONTINUATION = 0x9
REFUSED_STREAM = 0x7
MAX_FRAME = 16384
INITIAL_WINDOW = 65535
WIDEST = (1 << 31) - 1
MIB = 1 << 20
MAX_BODY = 4 * MIB
# What the unfinished bodies of one connection may commit, beside one stream's window.
BODY_BUDGET = 3 * MAX_BODY
# The record the PUT handler binds, padded to size with JSON whitespace.
BODY = b"{}" + b" " * (MAX_BODY + MIB)
RECORD_TYPE = b"application/yang-data+json"
TOO_LARGE_TEXT = b"431 Request Header Fields Too Large"


# HPACK, without Huffman coding: integers with an n-bit prefix, strings, and the field forms.
def hpack_int(value, prefix_bits, flags=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([flags | value])
    out = [flags | limit]
    value -= limit
    while value >= 128:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_string(data):
    return hpack_int(len(data), 7) + data


def static_name(index, value):
    """A literal value under a static table name, not indexed."""
    return hpack_int(index, 4) + hpack_string(value)


def new_field(name, value, indexing=False):
    """A literal field with a new name; with indexing it enters the dynamic table."""
    return (b"\x40" if indexing else b"\x00") + hpack_string(name) + hpack_string(value)


def reference(index):
    """A field of the table by index; the newest dynamic entry is 62."""
    return hpack_int(index, 7, 0x80)


def request_block(method=b"GET", path=GET_PATH, fields=b""):
    # :method (2), :scheme https (7), :path (4), :authority (1) from the static table.
    return static_name(2, method) + b"\x87" + static_name(4, path) + \
        static_name(1, b"localhost") + fields


def header_frames(stream, block, end_stream):
    """A header block as HEADERS and as many CONTINUATION frames as the frame size needs."""
    chunks = [block[i:i + MAX_FRAME] for i in range(0, len(block), MAX_FRAME)] or [b""]
    out = []
    for n, chunk in enumerate(chunks):
        flags = END_HEADERS if n == len(chunks) - 1 else 0
        if n == 0:
            out.append(frame(HEADERS, flags | (END_STREAM if end_stream else 0), stream, chunk))
        else:
            out.append(frame(CONTINUATION, flags, stream, chunk))
    return b"".join(out)


def upload_head(stream, length, path=GET_PATH):
    """HEADERS of a PUT that declares a body of `length` bytes (content-type 31,
    content-length 28)."""
    fields = static_name(31, RECORD_TYPE) + static_name(28, str(length).encode())
    return header_frames(stream, request_block(b"PUT", path, fields), end_stream=False)


def resets(frames, code=None):
    return {f[2]: struct.unpack(">I", f[3])[0] for f in frames
            if f[0] == RST_STREAM and (code is None or f[3] == struct.pack(">I", code))}


def too_large(frames):
    """The streams answered with the fixed 431."""
    return {f[2] for f in frames if f[0] == DATA and f[3].startswith(TOO_LARGE_TEXT)}


def statuses(frames):
    return {f[2]: status_of(f[3]) for f in frames if f[0] == HEADERS}


class Peer(H2):
    """A raw HTTP/2 connection that also waits for frames without failing, and can make sure the
    server has acted on everything sent before. Its own windows are the widest, so answers never
    wait for the peer to read them."""

    def __init__(self, port, context):
        super().__init__(port, context, settings(initial_window_size=WIDEST) +
                         frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", WIDEST - INITIAL_WINDOW)))
        # Small frames (WINDOW_UPDATE, PING) must not wait for the ACK of the last segment.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        self.sock.settimeout(30)  # reads leave a short timeout behind
        self.sock.sendall(data)

    def poll(self, timeout):
        """The next frame; None when none came in time or the peer closed."""
        try:
            return self.read(max(timeout, 1e-4))
        except (AssertionError, TimeoutError):
            return None

    def settle(self, take, timeout=10):
        """Hands each frame to `take` until the server answered two PINGs in turn: by then all
        it sent for what came before the first is in."""
        for opaque in (b"settle-1", b"settle-2"):
            self.send(frame(PING, 0, 0, opaque))
            deadline = time.monotonic() + timeout
            while True:
                f = self.read(deadline - time.monotonic())
                if f is None:
                    return
                if f[0] == PING and f[1] & ACK and f[3] == opaque:
                    break
                take(f)

    def until(self, done, timeout=10):
        """Frames until `done(frames)` holds, the peer closes, or none comes in time."""
        frames = []
        while not done(frames) and (f := self.poll(timeout)) is not None:
            frames.append(f)
        return frames


class Upload:
    """One request body: how much of it to send, how fast, and what the server said."""

    def __init__(self, send, finish, rate):
        self.send, self.finish, self.rate = send, finish, rate
        self.window = INITIAL_WINDOW
        self.sent = 0
        self.ended = False
        self.reset = None
        self.answered_at = None
        self.started = time.monotonic()

    def active(self):
        return self.reset is None and self.answered_at is None and not self.ended and \
            (self.sent < self.send or self.finish)


class Uploads:
    """Request bodies on one connection, sent as fast as the server's windows allow."""

    def __init__(self, peer):
        self.peer = peer
        self.window = INITIAL_WINDOW
        self.streams = {}
        self.frames = []

    def open(self, stream, length, path=GET_PATH, send=None, finish=True, rate=None):
        """A PUT declaring `length` bytes; `send` of them follow (all by default), then
        END_STREAM if `finish`; `rate` paces the body in bytes a second."""
        self.streams[stream] = Upload(length if send is None else send, finish, rate)
        self.peer.send(upload_head(stream, length, path))

    def take(self, f):
        self.frames.append(f)
        kind, flags, stream, payload = f
        u = self.streams.get(stream)
        if kind == WINDOW_UPDATE:
            n = struct.unpack(">I", payload)[0] & 0x7FFFFFFF
            if stream == 0:
                self.window += n
            elif u is not None:
                u.window += n
        elif kind == RST_STREAM and u is not None:
            u.reset = struct.unpack(">I", payload)[0]
        elif kind in (HEADERS, DATA) and flags & END_STREAM and u is not None:
            u.answered_at = time.monotonic()
        elif kind == SETTINGS and not flags & ACK:
            self.peer.send(frame(SETTINGS, ACK, 0))
        elif kind == PING and not flags & ACK:
            self.peer.send(frame(PING, ACK, 0, payload))

    def allowed(self, u, now):
        n = min(u.send - u.sent, u.window, self.window)
        if u.rate is not None:
            n = min(n, int(u.rate * (now - u.started)) - u.sent)
        return max(n, 0)

    def pump(self):
        """Sends what the windows allow now, a frame of each stream in turn as a client library
        shares the connection's window; whether anything went."""
        out, now = [], time.monotonic()
        moved = True
        while moved:
            moved = False
            for stream, u in self.streams.items():
                if not u.active():
                    continue
                n = min(self.allowed(u, now), MAX_FRAME)
                last = u.finish and u.sent + n == u.send
                if n == 0 and not last:
                    continue
                out.append(frame(DATA, END_STREAM if last else 0, stream,
                                 BODY[u.sent:u.sent + n]))
                u.sent += n
                u.window -= n
                self.window -= n
                u.ended = last
                moved = True
        if out:
            self.peer.send(b"".join(out))
        return bool(out)

    def drain(self, timeout):
        f = self.peer.poll(timeout)
        while f is not None:
            self.take(f)
            f = self.peer.poll(0)

    def stuck(self):
        """Whether no stream may send without a window the server has not given."""
        now = time.monotonic()
        return all(not u.active() or (self.allowed(u, now) == 0 and u.sent < u.send)
                   for u in self.streams.values())

    def paced(self):
        return any(u.active() and u.rate is not None and u.sent < u.send and
                   min(u.window, self.window) > 0 for u in self.streams.values())

    def run(self, until=None, timeout=30):
        """Sends and reads until `until()` holds or the peer closes; without `until`, until no
        stream can move: all sent, or every window shut once the server had its say."""
        deadline = time.monotonic() + timeout
        while not self.peer.closed and not (until and until()):
            if time.monotonic() > deadline:
                raise AssertionError("uploads still going at the deadline")
            if self.pump():
                self.drain(1e-3)
                continue
            self.drain(1e-3)
            if self.paced():
                self.drain(0.05)
                continue
            self.peer.settle(self.take)
            if not self.stuck():
                continue
            if until is None:
                return
            self.drain(0.1)

    def refused(self):
        return {s for s, u in self.streams.items() if u.reset == REFUSED_STREAM}


def run_at_once(target, count, timeout):
    """Runs `target` on `count` threads at once and waits for them, `timeout` seconds each."""
    threads = [threading.Thread(target=target) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)


def rss_growth_bound(test, growth, bound, what):
    """Resident sizes are the release allocator's (see MEMORY_FIGURES)."""
    if not SANITIZED:
        test.assertLess(growth, bound, what)


class ServerCase(unittest.TestCase):
    """Servers over TLS with plain HTTP beside, and the exchanges the cases share."""

    BINARY = None

    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.h2 = tls_context("h2")

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def start(self, *args, env=None):
        extra = {} if self.BINARY is None else {"binary": self.BINARY}
        return Server("--scheme", "https", "--scheme", "http", "--host", HOST, "--port", "0",
                      "--tls-port", "0", *self.certs.tls_args(), *args, env=env,
                      wait_for=["http", "https"], **extra)

    def peer(self, server):
        return Peer(server.port("https"), self.h2)

    def get_200(self, server, stream=1, c=None):
        """A GET on the connection (a new one by default) is answered 200."""
        own = c is None
        c = c or self.peer(server)
        try:
            c.send(get(stream))
            frames = c.until(lambda fs: stream in answered(fs) or goaways(fs))
        finally:
            if own:
                c.close()
        self.assertEqual(statuses(frames).get(stream), STATUS_200, frames[-3:])

    def http1_put(self, server, length):
        """The head of a PUT declaring a body; (response head, body, whether the server closed)."""
        with socket.create_connection((HOST, server.port("http")), timeout=10) as c:
            c.sendall(b"PUT " + GET_PATH + b" HTTP/1.1\r\nHost: localhost\r\nContent-Type: " +
                      RECORD_TYPE + b"\r\nContent-Length: " + str(length).encode() + b"\r\n\r\n")
            reply, closed = b"", False
            try:
                while chunk := c.recv(65536):
                    reply += chunk
                closed = True
            except (TimeoutError, ConnectionResetError):
                pass
        head, _, body = reply.partition(b"\r\n\r\n")
        return head, body, closed

    def http1_get(self, server):
        with socket.create_connection((HOST, server.port("http")), timeout=10) as c:
            c.sendall(b"GET " + GET_PATH + b" HTTP/1.1\r\nHost: localhost\r\n"
                      b"Connection: close\r\n\r\n")
            reply = b""
            while chunk := c.recv(65536):
                reply += chunk
        return reply


class HeaderLists(ServerCase):
    # A 4 kB field enters the dynamic table once; each reference to it is one byte on the wire
    # and 4 kB decoded. 259 of them keep a request just under the header allowance.
    AMPLIFIED = b"x-amplified"
    AMPLIFIED_VALUE = b"a" * 4000

    def amplify(self, c):
        c.send(header_frames(1, request_block(fields=new_field(self.AMPLIFIED,
                                                                self.AMPLIFIED_VALUE, True)),
                             end_stream=True))

    def test_header_lists_through_the_table_stay_bounded(self):
        streams, references = 250, 259
        block = request_block(b"PUT", fields=reference(62) * references)
        for connections, bound in ((1, 16), (8, 64)):
            with self.subTest(connections=connections), self.start() as s:
                self.get_200(s)
                before = rss_mb(s.proc.pid)
                conns = [self.peer(s) for _ in range(connections)]
                ends = []
                try:
                    with RssPeak(s.proc.pid) as peak:
                        for c in conns:
                            self.amplify(c)
                            c.send(b"".join(header_frames(i, block, end_stream=False)
                                            for i in range(3, 3 + 2 * streams, 2)))
                        for c in conns:
                            frames = []
                            c.settle(frames.append)
                            ends.append(frames)
                finally:
                    for c in conns:
                        c.close()
                frames = ends[0]
                report(f"{connections} connection(s) x {streams} requests of {references} "
                       f"references to a 4 kB field: RSS {before:.1f} -> peak {peak.peak:.1f} MB; "
                       f"first connection: {len(resets(frames, REFUSED_STREAM))} refused, "
                       f"GOAWAY {goaways(frames)}")
                rss_growth_bound(self, peak.peak - before, bound, "header lists held")
                # Decoding more than a few allowances ends each connection.
                for frames in ends:
                    self.assertEqual([code for _, code in goaways(frames)], [ENHANCE_YOUR_CALM])

    def test_unfinished_header_lists_share_one_allowance(self):
        # Literals: each decoded byte came over the wire, so only the lists' own bound applies.
        # 600 kB in fields of 30 kB (the decoder takes none larger than 64 kB).
        large = new_field(b"x-large", b"d" * 30000) * 20
        with self.start() as s:
            c = self.peer(s)
            try:
                c.send(header_frames(1, request_block(b"PUT", fields=large), end_stream=False) +
                       header_frames(3, request_block(b"PUT", fields=large), end_stream=False))
                first = []
                c.settle(first.append)
                self.get_200(s, 5, c)
                # Once the first request is complete, a list as large fits beside it.
                c.send(frame(DATA, END_STREAM, 1) +
                       header_frames(7, request_block(fields=large), end_stream=True))
                last = c.until(lambda fs: {1, 7} <= answered(fs) or goaways(fs))
            finally:
                c.close()
            report(f"two unfinished lists of 600 kB: {resets(first)} reset, then {goaways(last)}")
            self.assertEqual(resets(first), {3: REFUSED_STREAM})
            self.assertEqual(goaways(first + last), [])
            self.assertEqual(statuses(last).get(7), STATUS_200)

    def test_decoding_loop_ends_the_connection_while_others_are_served(self):
        references, batch = 245, 20
        block = request_block(fields=reference(62) * references)
        with self.start() as s:
            other = self.peer(s)
            c = self.peer(s)
            try:
                self.amplify(c)
                start, stream, frames, batches = time.monotonic(), 3, [], 0
                while not goaways(frames) and time.monotonic() - start < 4:
                    ids = range(stream, stream + 2 * batch, 2)
                    c.send(b"".join(header_frames(i, block, end_stream=True) for i in ids))
                    stream += 2 * batch
                    frames += c.until(lambda fs: set(ids) <= answered(fs) or goaways(fs))
                    batches += 1
                    self.get_200(s, 2 * batches - 1, other)
                took = time.monotonic() - start
                if goaways(frames):
                    frames += c.frames_until_close()
                self.get_200(s, 2 * batches + 1, other)
            finally:
                c.close()
                other.close()
            report(f"{references} references per request, {batch} a batch: {batches} batches, "
                   f"{len(answered(frames))} answered, GOAWAY {goaways(frames)} after {took:.2f} s")
            self.assertEqual([code for _, code in goaways(frames)], [ENHANCE_YOUR_CALM])
            self.assertLess(took, 2)

    def test_oversized_header_blocks_are_answered_431_on_one_connection(self):
        count, batch = 10000, 20
        block = request_block(fields=new_field(b"x-large", b"b" * 20000))
        with self.start("--max-header-size", "10000") as s:
            c = self.peer(s)
            refused, stream = set(), 1
            start = time.monotonic()
            try:
                for _ in range(count // batch):
                    ids = range(stream, stream + 2 * batch, 2)
                    c.send(b"".join(header_frames(i, block, end_stream=True) for i in ids))
                    stream += 2 * batch
                    frames = c.until(lambda fs: set(ids) <= answered(fs) or goaways(fs))
                    refused |= too_large(frames)
                    if goaways(frames) or not set(ids) <= answered(frames):
                        break
                took = time.monotonic() - start
                report(f"{count} header blocks of 20 kB, {batch} a batch: {len(refused)} answered "
                       f"431 in {took:.2f} s, GOAWAY {goaways(frames)}")
                self.assertEqual(goaways(frames), [])
                self.assertEqual(len(refused), count)
                self.get_200(s, stream, c)
            finally:
                c.close()

    def test_trailers_of_refused_streams_are_ignored(self):
        # Answered before the request is complete, then reset: the peer may still send the
        # trailers it had under way, on each of them.
        streams = list(range(1, 41, 2))
        refusals = {
            "header block past the limit": lambda i: header_frames(
                i, request_block(b"PUT", fields=new_field(b"x-large", b"c" * 6000)), False),
            "declared body past the maximum": lambda i: upload_head(i, MAX_BODY + 1),
        }
        trailer = new_field(b"x-checksum", b"0")
        for name, refused in refusals.items():
            with self.subTest(name), self.start("--max-header-size", "1000") as s:
                c = self.peer(s)
                try:
                    c.send(b"".join(refused(i) for i in streams))
                    frames = c.until(lambda fs: set(streams) <= set(resets(fs)) or goaways(fs))
                    self.assertLessEqual(set(streams), answered(frames))
                    self.assertEqual(resets(frames), {i: NO_ERROR for i in streams})
                    if name.startswith("header"):
                        self.assertEqual(too_large(frames), set(streams))
                    c.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, i, trailer)
                                    for i in streams))
                    more = []
                    c.settle(more.append)
                    report(f"trailers on {len(streams)} streams refused for a {name}: then "
                           f"{goaways(more)}")
                    self.assertEqual(goaways(more), [])
                    self.get_200(s, streams[-1] + 2, c)
                finally:
                    c.close()


class UnfinishedBodies(ServerCase):
    def fill(self, server, streams=250, length=4000000):
        """One connection that opens `streams` PUTs of `length` and sends their bodies as far as
        the windows allow, never ending one; left open."""
        c = self.peer(server)
        u = Uploads(c)
        for i in range(streams):
            u.open(2 * i + 1, length, send=length, finish=False)
        c.settle(u.take)
        u.run(timeout=60)
        return u

    def test_unfinished_bodies_are_bounded_per_connection(self):
        with self.start() as s:
            self.get_200(s)
            before = rss_mb(s.proc.pid)
            with RssPeak(s.proc.pid) as peak:
                u = self.fill(s)
            u.peer.close()
            sent = sum(x.sent for x in u.streams.values())
            report(f"250 unfinished bodies on one connection: {len(u.refused())} refused, "
                   f"{sent / MIB:.1f} MiB sent, oldest {u.streams[1].sent} bytes; RSS "
                   f"{before:.1f} -> peak {peak.peak:.1f} MB")
            self.assertGreater(len(u.refused()), 0)
            self.assertEqual(u.streams[1].sent, 4000000, "the oldest stream did not move on")
            # What the bodies commit: the budget, one window, and the oldest body past them.
            self.assertLess(sent, BODY_BUDGET + INITIAL_WINDOW + MAX_BODY)
            rss_growth_bound(self, peak.peak - before, 24, "bodies held")

    def test_request_memory_ceiling(self):
        ceiling_mb, connections = 32, 20
        env = clean_env(TANDOR_REQUEST_MEMORY=f"{ceiling_mb}MiB")
        with self.start(env=env) as s:
            self.get_200(s)
            before = rss_mb(s.proc.pid)
            fills, errors = [], []

            def one():
                try:
                    fills.append(self.fill(s))
                except Exception as e:  # reported below, in the test's own thread
                    errors.append(repr(e))

            try:
                with RssPeak(s.proc.pid) as peak:
                    run_at_once(one, connections, 90)
                    self.assertEqual(errors, [])
                    head, body, closed = self.http1_put(s, 1000000)
                    self.get_200(s)
                    get_reply = self.http1_get(s)
            finally:
                for u in fills:
                    u.peer.close()
            sent = sum(x.sent for u in fills for x in u.streams.values())
            refused = sum(len(u.refused()) for u in fills)
            report(f"{connections} connections x 250 unfinished bodies under a {ceiling_mb} MiB "
                   f"ceiling: {sent / MIB:.1f} MiB sent, {refused} streams refused; RSS "
                   f"{before:.1f} -> peak {peak.peak:.1f} MB; HTTP/1 PUT: {head[:12]!r}")
            rss_growth_bound(self, peak.peak - before, ceiling_mb + 32, "past the ceiling")
            self.assertLess(sent, (ceiling_mb + 1) * MIB + connections * INITIAL_WINDOW)
            self.assertTrue(head.startswith(b"HTTP/1.1 503 "), head)
            self.assertRegex(head.lower(), rb"\r\nretry-after: \d+")
            self.assertEqual(json.loads(body)["code"], 503)
            self.assertTrue(closed, "the connection stayed open after the 503")
            self.assertTrue(get_reply.startswith(b"HTTP/1.1 200 "), get_reply[:100])


@unittest.skipUnless(TEST_SERVER, "the tests' build of the server is not there")
class BodiesMoveOn(ServerCase):
    BINARY = TEST_SERVER

    def test_bodies_in_slow_handlers_do_not_stall_the_next(self):
        handler_ms, length = 4000, int(3.9 * MIB)
        with self.start() as s:
            u = Uploads(self.peer(s))
            start = time.monotonic()
            try:
                for i in (1, 3, 5):
                    u.open(i, length, slow_path(handler_ms).encode())
                u.run(lambda: all(x.answered_at for x in u.streams.values()))
            finally:
                u.peer.close()
            took = max(x.answered_at for x in u.streams.values()) - start
            report(f"3 bodies of 3.9 MiB into handlers of {handler_ms} ms: all answered in "
                   f"{took:.2f} s")
            self.assertEqual(statuses(u.frames), {1: STATUS_200, 3: STATUS_200, 5: STATUS_200})
            # One after the other would be twice the handler's time.
            self.assertLess(took, 7)

    def test_upload_beside_a_slow_stream_and_bodies_in_handlers(self):
        # The oldest stream sends 2 kB a second; two bodies wait in handlers, together a little
        # less than two of the largest. A new body fits beside them: it is answered first.
        handler_ms, length = 5000, 4190000
        with self.start() as s:
            u = Uploads(self.peer(s))
            try:
                u.open(1, 100000, slow_path(0).encode(), rate=2000)
                for i in (3, 5):
                    u.open(i, length, slow_path(handler_ms).encode())
                u.run(lambda: u.streams[3].ended and u.streams[5].ended)
                u.peer.settle(u.take)
                started = time.monotonic()
                u.open(7, MIB, slow_path(0).encode())
                u.run(lambda: u.streams[7].answered_at or u.streams[7].reset is not None)
            finally:
                u.peer.close()
            took = (u.streams[7].answered_at or time.monotonic()) - started
            report(f"1 MiB beside a slow stream and two bodies of {length} in handlers: answered "
                   f"in {took:.2f} s, slow stream sent {u.streams[1].sent} bytes, "
                   f"{len(answered(u.frames))} answered")
            self.assertEqual(statuses(u.frames).get(7), STATUS_200)
            self.assertEqual(answered(u.frames), {7}, "the new body waited for the handlers")
            self.assertEqual(resets(u.frames), {})

    @MEMORY_FIGURES
    def test_memory_comes_back_after_bursts_of_uploads(self):
        # Connections left open keep the server from going idle: what the bodies took must go
        # back to the system as it is freed.
        connections, rounds, length = 10, 2, int(3.9 * MIB)
        with self.start() as s:
            self.get_200(s)
            idle = rss_mb(s.proc.pid)
            errors, uploaders, idlers = [], [], []

            def one():
                u = Uploads(self.peer(s))
                uploaders.append(u.peer)
                try:
                    for r in range(rounds):
                        ids = [6 * r + 1, 6 * r + 3, 6 * r + 5]
                        for i in ids:
                            u.open(i, length, slow_path(0).encode())
                        u.run(lambda: all(u.streams[i].answered_at for i in ids))
                    if set(statuses(u.frames).values()) != {STATUS_200}:
                        errors.append(statuses(u.frames))
                except Exception as e:  # reported below, in the test's own thread
                    errors.append(repr(e))

            try:
                with RssPeak(s.proc.pid) as peak:
                    run_at_once(one, connections, 60)
                for _ in range(connections):
                    idlers.append(self.peer(s))
                    self.get_200(s, 1, idlers[-1])
                for c in uploaders:
                    c.close()
                after = settled_rss(s.proc.pid, idle + 16)
            finally:
                for c in uploaders + idlers:
                    c.close()
            report(f"{connections} connections x {rounds} bursts of 3 bodies of 3.9 MiB: RSS idle "
                   f"{idle:.1f}, peak {peak.peak:.1f}, after closing {after:.1f} MB with "
                   f"{connections} idle connections left")
            self.assertEqual(errors, [])
            self.assertLess(after - idle, 16)


if __name__ == "__main__":
    unittest.main(verbosity=2)
