"""Request framing against the real binary: nothing a client sends after a request whose end
cannot be trusted is ever served, heads are limited exactly, and hostile framing stays small."""

import re
import select
import socket
import sys
import time
import unittest

from harness import RssPeak, Server, SharedServerTest, rss_mb

HOST = "127.0.0.1"
GET = b"GET /data/lumatrix-interfaces/logical-interface=1/ "
PUT = (b"PUT /data/lumatrix-interfaces/routes HTTP/1.1\r\nHost: x\r\n"
       b"Content-Type: application/yang-data+json\r\n")
SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
MB = 1 << 20


def exchange(port, data, pieces=None, wait=1.0):
    """Sends `data` (in pieces of that size, if given), reads until the server closes or stays
    silent for `wait` seconds; returns (bytes received, whether the server closed)."""
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        step = pieces or len(data)
        for at in range(0, len(data), step):
            s.sendall(data[at:at + step])
            if pieces:
                time.sleep(0.002)
        received = b""
        while True:
            readable, _, _ = select.select([s], [], [], wait)
            if not readable:
                return received, False
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                return received, True
            if not chunk:
                return received, True
            received += chunk


def statuses(reply):
    return [int(m) for m in re.findall(rb"(?:^|\n)HTTP/1\.1 (\d{3}) ", reply)]


def flood(port, head, filler, total):
    """Sends `head`, then `filler` repeated up to `total` bytes, reading as it goes; stops at
    the server's answer. Returns (answer, bytes sent)."""
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(head)
        sent, received = 0, b""
        while sent < total and b"\r\n\r\n" not in received:
            _, writable, _ = select.select([], [s], [], 5)
            if writable:
                try:
                    sent += s.send(filler[:total - sent])
                except (BrokenPipeError, ConnectionResetError):
                    break
            readable, _, _ = select.select([s], [], [], 0)
            if readable:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                received += chunk
        deadline = time.monotonic() + 5
        while b"\r\n\r\n" not in received and time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            received += chunk
        return received, sent


class Framing(SharedServerTest):
    SERVER_ARGS = ("--host", HOST, "--max-header-size", "1k")

    def test_framing_table(self):
        chunked = PUT + b"Transfer-Encoding: chunked\r\n\r\n"
        te = lambda coding: GET + b"HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding + b"\r\n\r\n"
        host = lambda value: GET + b"HTTP/1.1\r\nHost: " + value + b"\r\n\r\n"
        # bytes sent (the smuggled GET follows) -> first status, whether the connection closes
        for data, status, closes in [
            (PUT + b"Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}", 400, True),
            (te(b"xchunked"), 400, True),
            (te(b"chunked, identity"), 400, True),
            (te(b"gzip"), 400, True),
            (te(b'"chunked"'), 400, True),
            (te(b""), 400, True),
            (te(b"gzip, chunked") + b"0\r\n\r\n", 501, True),
            (te(b"chunked\r\nTransfer-Encoding: chunked") + b"0\r\n\r\n", 400, True),
            (PUT + b"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n0\r\n\r\n", 400, True),
            (GET + b"HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"0\r\n\r\n", 200, True),
            (chunked + b"1;" + b"e" * 5000 + b"\r\n{\r\n", 400, True),
            (chunked + b"fffffffffffffffff\r\n{}\r\n0\r\n\r\n", 400, True),
            (chunked + b"2\r\n{}XX0\r\n\r\n", 400, True),
            (host(b"a b"), 400, True),
            (host(b"x/y"), 400, True),
            (host(b"x, y"), 400, True),
            (host(b"x@y"), 400, True),
            (host(b"x:abc"), 400, True),
            (GET + b"HTTP/1.1\r\n\r\n", 400, True),
            (host(b"x:8080"), 200, False),
            (chunked + b"1;ext=v\r\n{\r\n1\r\n}\r\n0\r\nTrailer: t\r\n\r\n", 501, False),
        ]:
            with self.subTest(data=data[:120]):
                reply, closed = exchange(self.port, data + SMUGGLED)
                got = statuses(reply)
                self.assertTrue(got, reply)
                self.assertEqual(got[0], status, reply[:300])
                self.assertEqual(closed, closes, reply[:300])
                # The smuggled request is answered only where the connection rightly goes on.
                self.assertEqual(len(got), 1 if closes else 2, reply[:600])
                if not closes:
                    self.assertEqual(got[1], 404, reply[:600])

    def test_header_limit_is_exact_whatever_the_segmentation(self):
        limit = 1000 + 4096  # "1k" is 1000 bytes

        def head(size):
            start = GET + b"HTTP/1.1\r\nHost: x\r\n"
            fields = b""
            while len(start) + len(fields) + 100 + 2 <= size:
                fields += b"X-F: " + b"f" * 93 + b"\r\n"
            pad = size - len(start) - len(fields) - 2 - len(b"X-P: \r\n")
            return start + fields + b"X-P: " + b"p" * pad + b"\r\n\r\n"

        for pieces in (None, 700, 1):
            with self.subTest(pieces=pieces):
                reply, _ = exchange(self.port, head(limit), pieces)
                self.assertEqual(statuses(reply), [200], reply[:200])
                reply, closed = exchange(self.port, head(limit + 1), pieces)
                self.assertEqual(statuses(reply), [431], reply[:200])
                self.assertTrue(closed)
        reply, _ = exchange(self.port, head(9 * 1024))
        self.assertEqual(statuses(reply), [431])


class HugeLimits(unittest.TestCase):
    def test_limits_near_the_top_do_not_wrap(self):
        head = GET + b"HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 6000 + b"\r\n\r\n"
        for limit in ("4294967296", "9223372036854774784"):
            with self.subTest(limit=limit), Server("--host", HOST, "--max-header-size", limit,
                                                   wait_for=["http"]) as s:
                reply, _ = exchange(s.port("http"), head)
                self.assertEqual(statuses(reply), [200], reply[:200])


class HostileFraming(unittest.TestCase):
    """Chunk lines and trailers are bounded: the server refuses them before they cost memory."""

    def test_extension_and_trailers_are_refused_in_little_memory(self):
        chunked = PUT + b"Transfer-Encoding: chunked\r\n\r\n"
        with Server("--host", HOST, wait_for=["http"]) as s:
            port = s.port("http")
            pid = s.proc.pid
            for name, head, filler, total, status in [
                ("32 MB chunk extension", chunked + b"1;", b"e" * 65536, 32 * MB, 400),
                ("32 MB trailer field", chunked + b"0\r\nT: ", b"t" * 65536, 32 * MB, 431),
                ("300,000 trailer fields", chunked + b"0\r\n", b"T: v\r\n" * 10000,
                 300000 * 6, 431),
            ]:
                with self.subTest(name):
                    before = rss_mb(pid)
                    with RssPeak(pid) as peak:
                        reply, sent = flood(port, head, filler, total)
                    print(f"  [{name}: {sent} bytes sent, RSS {before:.1f} -> peak "
                          f"{peak.peak:.1f} MB]", file=sys.stderr, flush=True)
                    self.assertEqual(statuses(reply), [status], reply[:200])
                    self.assertLess(peak.peak - before, 16)


class Timeouts(unittest.TestCase):
    def test_a_pipelined_partial_request_is_cut_by_the_read_timeout(self):
        with Server("--host", HOST, "--read-timeout", "1s", "--cleanup-timeout", "1s",
                    "--graceful-timeout", "15s", wait_for=["http"]) as s:
            port = s.port("http")
            start = time.monotonic()
            reply, closed = exchange(port, GET + b"HTTP/1.1\r\nHost: x\r\n\r\nG", wait=5)
            self.assertEqual(statuses(reply), [200])
            self.assertTrue(closed)
            self.assertLess(time.monotonic() - start, 3.5)

            # Held open that way, a client no longer keeps the shutdown waiting.
            held = socket.create_connection((HOST, port), timeout=10)
            held.sendall(GET + b"HTTP/1.1\r\nHost: x\r\n\r\nGET /")
            time.sleep(0.2)
            start = time.monotonic()
            s.signal()
            self.assertEqual(s.wait_exit(timeout=10), 0)
            self.assertLess(time.monotonic() - start, 3.0)
            held.close()
            self.assertFalse(any("context deadline exceeded" in l for l in s.lines), s.lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
