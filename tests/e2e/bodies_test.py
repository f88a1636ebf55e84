"""Request bodies against the real binary: the maximum body size over HTTP/1 and HTTP/2, and
the memory bodies hold while they arrive and give back once answered."""

import json
import select
import socket
import struct
import subprocess
import tempfile
import threading
import unittest

from harness import Certificates, RssPeak, Server, rss_mb
from h2_hostile_test import (DATA, END_HEADERS, END_STREAM, H2, HEADERS, MEMORY_FIGURES, NO_ERROR,
                             RST_STREAM, SANITIZED, WINDOW_UPDATE, frame, literal, settled_rss,
                             tls_context)

HOST = "127.0.0.1"
ROUTES = b"/data/lumatrix-interfaces/routes/"
MB = 1 << 20
MAX_BODY = 4 * MB
HUGE = 256 * MB


def put_head(framing):
    return (b"PUT " + ROUTES + b" HTTP/1.1\r\nHost: x\r\n"
            b"Content-Type: application/yang-data+json\r\n" + framing + b"\r\n")


def read_reply(sock, timeout=10):
    sock.settimeout(timeout)
    reply = b""
    try:
        while chunk := sock.recv(65536):
            reply += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return reply


def send_until_answered(port, head, piece, limit):
    """Sends the head, then pieces until the server answers or `limit` bytes went out; returns
    the reply and the body bytes sent before it came."""
    with socket.create_connection((HOST, port), timeout=10) as c:
        c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
        c.sendall(head)
        sent = 0
        try:
            while sent < limit and not select.select([c], [], [], 0)[0]:
                c.sendall(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return read_reply(c), sent


class Http1Bodies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--host", HOST, wait_for=["http"])
        cls.port = cls.server.port("http")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def check_refusal(self, reply):
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 413 "), reply[:200])
        self.assertIn(b"\r\nContent-Type: application/json\r\n", head)
        self.assertIn(b"\r\nConnection: close", head)
        self.assertEqual(json.loads(body)["code"], 413)

    def test_bodies_above_the_maximum_are_refused_before_they_are_read(self):
        piece = 64 * 1024
        chunk = b"%x\r\n" % piece + b"a" * piece + b"\r\n"
        cases = [
            ("declared", put_head(b"Content-Length: %d\r\n" % HUGE), b"a" * piece),
            ("chunked", put_head(b"Transfer-Encoding: chunked\r\n"), chunk),
            ("declared, expecting 100-continue",
             put_head(b"Content-Length: %d\r\nExpect: 100-continue\r\n" % HUGE), b"a" * piece),
        ]
        pid = self.server.proc.pid
        for name, head, body_piece in cases:
            with self.subTest(name):
                before = rss_mb(pid)
                with RssPeak(pid) as peak:
                    reply, sent = send_until_answered(self.port, head, body_piece, HUGE)
                self.check_refusal(reply)
                self.assertNotIn(b"100 Continue", reply)
                self.assertLess(sent, 8 * MB)
                if not SANITIZED:
                    self.assertLess(peak.peak - before, 16)

    def test_bodies_within_the_maximum_are_served(self):
        padding = b"a" * (MAX_BODY - 64)
        cases = [
            ("document", b'{"pad":"' + padding + b'"}', b"HTTP/1.1 501 "),
            ("broken document", b'{"pad":"' + padding, b"HTTP/1.1 400 "),
            ("chunked at the maximum", b'{"pad":"' + padding + b'"}', b"HTTP/1.1 501 "),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                if name.startswith("chunked"):
                    framed = put_head(b"Transfer-Encoding: chunked\r\n") + \
                        b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
                else:
                    framed = put_head(b"Content-Length: %d\r\n" % len(body)) + body
                with socket.create_connection((HOST, self.port), timeout=10) as c:
                    c.sendall(framed)
                    reply = c.recv(65536)
                self.assertTrue(reply.startswith(status), reply[:200])

    @MEMORY_FIGURES
    def test_concurrent_bodies_are_served_and_released(self):
        body = b"{}" + b" " * (MB - 2)  # an empty routes document
        pid = self.server.proc.pid
        start = rss_mb(pid)
        replies = []

        def upload():
            with socket.create_connection((HOST, self.port), timeout=20) as c:
                c.sendall(put_head(b"Content-Length: %d\r\nConnection: close\r\n" % len(body)) +
                          body)
                replies.append(read_reply(c))

        threads = [threading.Thread(target=upload) for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=30)
        self.assertEqual(len(replies), 16)
        for reply in replies:
            self.assertTrue(reply.startswith(b"HTTP/1.1 501 "), reply[:200])
        self.assertLess(settled_rss(pid, start + 8) - start, 8)


class Http2Bodies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.server = Server("--scheme", "https", "--host", HOST, *cls.certs.tls_args(),
                            wait_for=["https"])
        cls.url = f"https://{HOST}:{cls.server.port('https')}" + ROUTES.decode()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.certs.cleanup()

    def test_many_large_streams_on_one_connection_are_refused_in_bounded_memory(self):
        pid = self.server.proc.pid
        with tempfile.NamedTemporaryFile() as body:
            body.truncate(20 * 1000 * 1000)
            before = rss_mb(pid)
            with RssPeak(pid) as peak:
                out = subprocess.run(
                    ["h2load", "-c1", "-m50", "-n50", "-d", body.name, "-H", ":method: PUT",
                     "-H", "content-type: application/yang-data+json", self.url],
                    capture_output=True, text=True, timeout=120).stdout
        statuses = next(line for line in out.splitlines() if line.startswith("status codes:"))
        done = next(line for line in out.splitlines() if line.startswith("requests:"))
        self.assertIn("0 2xx", statuses, out)
        self.assertIn("50 done", done, out)
        if not SANITIZED:
            self.assertLess(peak.peak - before, 64)

    def test_body_without_a_declared_length_is_refused_at_the_maximum(self):
        c = H2(self.server.port("https"), tls_context("h2"))
        try:
            block = literal(2, b"PUT") + b"\x87" + literal(4, ROUTES) + literal(1, b"localhost")
            c.send(frame(HEADERS, END_HEADERS, 1, block))
            # Sends as the windows allow, until the stream ends.
            windows, sent, answer = {0: 65535, 1: 65535}, 0, []
            while sent < 2 * MAX_BODY:
                n = min(16384, windows[0], windows[1])
                if n > 0:
                    c.send(frame(DATA, 0, 1, b" " * n))
                    sent, windows[0], windows[1] = sent + n, windows[0] - n, windows[1] - n
                    continue
                kind, flags, stream, payload = c.read()
                if kind == WINDOW_UPDATE:
                    windows[stream] += struct.unpack(">I", payload)[0]
                elif stream == 1:
                    answer.append((kind, flags, payload))
                    if kind == RST_STREAM:
                        break
        finally:
            c.close()
        self.assertLessEqual(sent, MAX_BODY + 65535)  # what the stream window let through
        self.assertEqual([(kind, flags) for kind, flags, _ in answer],
                         [(HEADERS, END_HEADERS), (DATA, END_STREAM), (RST_STREAM, 0)])
        self.assertIn(b"413", answer[0][2])  # ":status" as a literal
        self.assertEqual(json.loads(answer[1][2])["code"], 413)
        self.assertEqual(answer[2][2], struct.pack(">I", NO_ERROR))


if __name__ == "__main__":
    unittest.main()
