"""Slow and hostile clients against the real binary: timeouts, the listen limit and memory."""

import errno
import os
import resource
import select
import socket
import sys
import threading
import time
import unittest

from harness import RssPeak, Server, clean_env, http_exchange, rss_mb

HOST = "127.0.0.1"
GET_PATH = b"/data/lumatrix-interfaces/logical-interface=1/"
MB = 1 << 20


def request(path=GET_PATH, close=True):
    return (b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n" +
            (b"Connection: close\r\n" if close else b"") + b"\r\n")


def timed_get(port):
    """One complete GET on its own connection; returns (reply, seconds)."""
    start = time.monotonic()
    reply = http_exchange(HOST, port, request(), timeout=10)
    return reply, time.monotonic() - start


def report(text):
    print(f"  [{text}]", file=sys.stderr, flush=True)


class GetsMeanwhile:
    """Runs GETs from another thread while the block runs; records each reply's latency."""

    def __init__(self, port, pause=0.2):
        self.port, self.pause = port, pause
        self.latencies, self.failures = [], []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            try:
                reply, seconds = timed_get(self.port)
            except OSError as e:
                self.failures.append(repr(e))
            else:
                if reply.startswith(b"HTTP/1.1 200 OK\r\n"):
                    self.latencies.append(seconds)
                else:
                    self.failures.append(reply[:100])
            self._stop.wait(self.pause)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=15)

    def check(self, test, at_least, meanwhile_seconds):
        test.assertEqual(self.failures, [])
        test.assertGreaterEqual(len(self.latencies), at_least)
        # A starved loop shows as seconds; a served one as milliseconds. A GET that shares its loop
        # with the upload may wait for the body's parse, which under the thread sanitizer takes
        # seconds too: there only a wait as long as half the upload shows starving.
        bound = 2.0
        if os.environ.get("TANDOR_SANITIZER") == "thread":
            bound = max(bound, meanwhile_seconds / 2)
        test.assertLess(max(self.latencies), bound, self.latencies)


def server_side_open(server_port, client_port):
    """Whether the server's end of a loopback connection is still established."""
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, remote, state = fields[1], fields[2], fields[3]
                if (int(local.rsplit(":", 1)[1], 16) == server_port and
                        int(remote.rsplit(":", 1)[1], 16) == client_port):
                    return state == "01"
    return False


class SlowHeader(unittest.TestCase):
    def test_one_byte_per_second_is_cut_by_the_read_timeout(self):
        with Server("--host", HOST, "--read-timeout", "2s", wait_for=["http"]) as s:
            port = s.port("http")
            header = request()
            slow = socket.create_connection((HOST, port), timeout=5)
            start = time.monotonic()
            received, cut_at, sent = b"", None, 0
            others = []
            try:
                while time.monotonic() - start < 15 and sent < len(header):
                    tick = time.monotonic()
                    try:
                        slow.send(header[sent:sent + 1])
                        sent += 1
                    except (BrokenPipeError, ConnectionResetError):
                        cut_at = time.monotonic() - start
                        break
                    others.append(timed_get(port))
                    readable, _, _ = select.select([slow], [], [],
                                                   max(0.0, 1.0 - (time.monotonic() - tick)))
                    if readable:
                        try:
                            chunk = slow.recv(4096)
                        except ConnectionResetError:
                            chunk = b""
                        received += chunk
                        if not chunk:
                            cut_at = time.monotonic() - start
                            break
                    time.sleep(max(0.0, 1.0 - (time.monotonic() - tick)))
            finally:
                slow.close()
            report(f"slow header cut after {cut_at}s, {sent} of {len(header)} bytes sent; "
                   f"other GETs {[round(t, 3) for _, t in others]}s")
            self.assertIsNotNone(cut_at, "the slow client was never cut off")
            self.assertLess(sent, len(header))
            self.assertGreater(cut_at, 1.5)
            self.assertLess(cut_at, 8.0)
            self.assertNotIn(b"HTTP/1.1 200", received)
            self.assertTrue(others)
            for reply, seconds in others:
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
                self.assertLess(seconds, 2.0)


class ManyConnections(unittest.TestCase):
    WANTED = 2000
    LIMIT = 10

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = self.WANTED + 100
        if hard != resource.RLIM_INFINITY and hard < want:
            want = hard
        if soft != resource.RLIM_INFINITY and soft < want:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
        self.count = min(self.WANTED, want - 100)
        if self.count < self.WANTED:
            report(f"descriptor hard limit {hard}: opening only {self.count} connections")

    def open_all(self, port):
        """Connects without blocking; returns (connected sockets, failed, still pending)."""
        pending = {}
        failed = 0
        for _ in range(self.count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            code = s.connect_ex((HOST, port))
            if code in (0, errno.EINPROGRESS):
                pending[s.fileno()] = s
            else:
                failed += 1
                s.close()
        poller = select.poll()
        for fd in pending:
            poller.register(fd, select.POLLOUT)
        connected = []
        deadline = time.monotonic() + 10
        while pending and time.monotonic() < deadline:
            for fd, _ in poller.poll(200):
                s = pending.pop(fd)
                poller.unregister(fd)
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    connected.append(s)
                else:
                    failed += 1
                    s.close()
        return connected, failed, list(pending.values())

    @staticmethod
    def answered(sockets):
        count = 0
        for s in sockets:
            try:
                if s.recv(65536, socket.MSG_PEEK):
                    count += 1
            except BlockingIOError:
                pass
        return count

    def test_backlog_far_beyond_the_limit(self):
        with Server("--host", HOST, "--listen-limit", str(self.LIMIT), "--cleanup-timeout", "60s",
                    "--read-timeout", "60s", wait_for=["http"]) as s:
            port = s.port("http")
            timed_get(port)
            idle = rss_mb(s.proc.pid)
            sockets, probe = [], None
            try:
                with RssPeak(s.proc.pid) as peak:
                    start = time.monotonic()
                    sockets, failed, pending = self.open_all(port)
                    report(f"{len(sockets)} connected, {failed} failed, {len(pending)} pending "
                           f"in {time.monotonic() - start:.2f}s")
                    for c in sockets:
                        c.send(request(close=False))
                    # Exactly the admitted connections are served; the rest wait in the backlog.
                    deadline = time.monotonic() + 10
                    while self.answered(sockets) < self.LIMIT and time.monotonic() < deadline:
                        time.sleep(0.1)
                    time.sleep(0.5)
                    self.assertEqual(self.answered(sockets), min(self.LIMIT, len(sockets)))

                    probe = socket.create_connection((HOST, port), timeout=5)
                    probe.sendall(request())
                    probe.settimeout(1.0)
                    with self.assertRaises(socket.timeout):
                        probe.recv(4096)

                    for c in sockets + pending:
                        c.close()
                    closed_at = time.monotonic()
                    probe.settimeout(30)
                    reply = probe.recv(4096)
                    waited = time.monotonic() - closed_at
                after = rss_mb(s.proc.pid)
                report(f"probe answered {waited:.2f}s after closing; RSS idle {idle:.1f} MB, "
                       f"peak {peak.peak:.1f} MB, after {after:.1f} MB")
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
                self.assertLess(waited, 20)
                self.assertLess(peak.peak - idle, 64)
                reply, _ = timed_get(port)
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply[:100])
            finally:
                for c in sockets:
                    c.close()
                if probe:
                    probe.close()


class UnreadResponses(unittest.TestCase):
    PIPELINED = 200

    def test_reader_that_stops_is_cut_by_the_write_timeout(self):
        with Server("--host", HOST, "--write-timeout", "2s", wait_for=["http"]) as s:
            port = s.port("http")
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.settimeout(5)
                c.connect((HOST, port))
                client_port = c.getsockname()[1]
                c.sendall(request(b"/swagger.json", close=False) * self.PIPELINED)
                start = time.monotonic()
                cut_at = None
                with GetsMeanwhile(port, pause=0.3) as others:
                    while time.monotonic() - start < 12:
                        if not server_side_open(port, client_port):
                            cut_at = time.monotonic() - start
                            break
                        time.sleep(0.05)
                data, ending = b"", "timeout"
                c.settimeout(5)
                try:
                    while chunk := c.recv(65536):
                        data += chunk
                    ending = "eof"
                except ConnectionResetError:
                    ending = "reset"
                except socket.timeout:
                    pass
            finally:
                c.close()
            responses = data.count(b"HTTP/1.1 200 OK\r\n")
            report(f"unread responses cut after {cut_at}s; {responses} of {self.PIPELINED} "
                   f"responses ({len(data)} bytes) arrived before {ending}; "
                   f"{len(others.latencies)} GETs meanwhile")
            self.assertIsNotNone(cut_at, "the connection stayed open")
            self.assertGreater(cut_at, 1.5)
            self.assertLess(cut_at, 10)
            self.assertIn(ending, ("eof", "reset"))
            self.assertLess(responses, self.PIPELINED)
            others.check(self, at_least=3, meanwhile_seconds=cut_at)


if __name__ == "__main__":
    unittest.main()
