"""Handlers that wait do not hold up the event loops: the tests' build of the server has a PUT handler
that sleeps (tests/e2e/test_handlers.h), and the built-in replies stay answered while it holds
every client that calls it. Checked by the order of events, not by milliseconds: the slow
handler waits far longer than the fast requests take, even under a sanitizer."""

import http.client
import os
import signal
import threading
import time
import unittest

from h2_peer import HEADERS, HOST, RST_STREAM, Peer, request
from harness import TEST_SERVER, Server, WithCertificates, clean_env

SLOW_CLIENTS = 64
SLOW_MS = 2500
PROBES = 50
PROBE_PATH = "/data/lumatrix-interfaces/routes/"  # the built-in 501
INTERNAL_ERROR = 0x2
STATUS_200 = 0x88  # ":status: 200" from the static table


def status_of(block):
    """The first field of a response header block, past any table size update: STATUS_200 for 200."""
    while block and block[0] & 0xE0 == 0x20:
        block = block[1:]
    return block[0]


def slow_path(ms):
    return f"/data/lumatrix-interfaces/logical-interface={ms}/"


def four_cores():
    """The server runs on 4 of the cores this test may use, as the loops of a small device."""
    cores = sorted(os.sched_getaffinity(0))[:4]
    return ("taskset", "-c", ",".join(map(str, cores)))


class SlowClient(threading.Thread):
    """Sends one slow request on a connection of its own; records when it was sent and answered."""

    def __init__(self, port, ms):
        super().__init__(daemon=True)
        self.conn = http.client.HTTPConnection(HOST, port, timeout=60)
        self.conn.connect()
        self.ms = ms
        self.sent = threading.Event()
        self.status = None
        self.answered_at = None

    def run(self):
        self.conn.request("PUT", slow_path(self.ms))
        self.sent.set()
        try:
            self.status = self.conn.getresponse().status
        except (OSError, http.client.HTTPException) as e:
            self.status = repr(e)
        self.answered_at = time.monotonic()
        self.conn.close()


def probe(port):
    """One built-in reply on a new connection; returns (status, seconds)."""
    start = time.monotonic()
    conn = http.client.HTTPConnection(HOST, port, timeout=30)
    conn.request("GET", PROBE_PATH)
    status = conn.getresponse().status
    conn.close()
    return status, time.monotonic() - start


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


@unittest.skipUnless(TEST_SERVER, "the tests' build of the server is not there")
class BlockingHandlers(WithCertificates):
    def serve(self, *extra, env=None):
        return Server("--host", HOST, "--port", "0", "--scheme", "http", "--scheme", "https",
                      "--tls-host", HOST, "--tls-port", "0", *self.certs.tls_args(), *extra,
                      env=env, binary=TEST_SERVER, prefix=four_cores(),
                      wait_for=["http", "https"])

    def test_built_in_replies_pass_slow_handlers_over_http1(self):
        with self.serve() as s:
            port = s.port("http")
            clients = [SlowClient(port, SLOW_MS) for _ in range(SLOW_CLIENTS)]
            start = time.monotonic()
            for c in clients:
                c.start()
            for c in clients:
                self.assertTrue(c.sent.wait(10))
            latencies, probe_ends = [], []
            for _ in range(PROBES):
                status, took = probe(port)
                self.assertEqual(status, 501)
                latencies.append(took)
                probe_ends.append(time.monotonic())
            for c in clients:
                c.join(30)
            first_slow = min(c.answered_at for c in clients)
            last_slow = max(c.answered_at for c in clients)
            print(f"  [probe p50 {percentile(latencies, 0.5) * 1000:.1f} ms, p99 "
                  f"{percentile(latencies, 0.99) * 1000:.1f} ms; {SLOW_CLIENTS} slow requests in "
                  f"{last_slow - start:.2f} s]", flush=True)
            self.assertEqual([c.status for c in clients], [200] * SLOW_CLIENTS)
            # A probe held behind a slow handler would take its whole sleep; on a loaded machine
            # (a sanitizer, other tests) the probes together may outlast it, each on its own not.
            self.assertLess(max(latencies), SLOW_MS / 1000 / 2,
                            "a probe waited behind a slow handler")
            self.assertGreaterEqual(sum(end < first_slow for end in probe_ends), PROBES // 5)
            # On the loops, 64 sleeps of 2.5 s on 4 loops take 40 s; on the pool they overlap.
            self.assertLess(last_slow - start, 3 * SLOW_MS / 1000)

    def test_fast_streams_pass_slow_ones_on_one_http2_connection(self):
        with self.serve() as s:
            peer = Peer(s.port("https"))
            slow = [1, 3, 5, 7, 9, 11, 13, 15]
            thrown = 17
            fast = list(range(19, 19 + 2 * 30, 2))
            peer.send(b"".join(request(i, b"PUT", slow_path(SLOW_MS).encode(), True) for i in slow)
                      + request(thrown, b"PUT", slow_path(-2).encode(), True)
                      + b"".join(request(i, b"GET", PROBE_PATH.encode(), True) for i in fast))
            order, resets, statuses = [], {}, {}

            def until(kind, flags, stream, payload):
                if kind == HEADERS:
                    order.append(stream)
                    statuses[stream] = status_of(payload)
                elif kind == RST_STREAM:
                    resets[stream] = int.from_bytes(payload, "big")
                # The thrown one waits behind the slow ones when they fill the connection's
                # share of the pool.
                return set(slow) <= set(order) and thrown in resets

            start = time.monotonic()
            self.assertTrue(peer.frames(until, 30), order)
            took = time.monotonic() - start
            peer.close()
            print(f"  [{len(slow)} slow streams in {took:.2f} s beside {len(fast)} fast ones]",
                  flush=True)
            first_slow = min(order.index(i) for i in slow)
            self.assertEqual(sorted(order[:first_slow]), fast, "a fast stream waited")
            self.assertEqual({statuses[i] for i in slow}, {STATUS_200})
            self.assertEqual(resets, {thrown: INTERNAL_ERROR})
            self.assertLess(took, 3 * SLOW_MS / 1000)

    def test_a_handler_that_never_returns_holds_only_its_thread(self):
        with self.serve("--graceful-timeout", "2s", env=clean_env(TANDOR_ACCESS_LOG="1")) as s:
            port = s.port("http")
            stuck = SlowClient(port, -1)
            stuck.start()
            self.assertTrue(stuck.sent.wait(10))
            thrown = SlowClient(port, -2)
            thrown.start()
            thrown.join(10)
            self.assertIsInstance(thrown.status, str)  # no answer: abandoned, as inline handlers are
            s.wait_line(r"http: panic serving 127\.0\.0\.1:\d+: the store is on fire")
            for _ in range(4):
                self.assertEqual(probe(port)[0], 501)
                quick = SlowClient(port, 50)
                quick.start()
                quick.join(10)
                self.assertEqual(quick.status, 200)
            # Logged once the pool has written the answer, with its status.
            s.wait_line(r'access: 127\.0\.0\.1:\d+ - "PUT /data/lumatrix-interfaces/'
                        r'logical-interface=50/ HTTP/1\.1" 200 ')

            start = time.monotonic()
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=20), 0)
            took = time.monotonic() - start
            print(f"  [exit {took:.2f} s after SIGTERM]", flush=True)
            s.wait_line("HTTP server Shutdown: context deadline exceeded")
            self.assertGreater(took, 1.8)  # the graceful timeout was waited for
            self.assertLess(took, 8)
            stuck.join(10)
            self.assertIsInstance(stuck.status, str)
            unanswered = [line for line in s.lines if "logical-interface=-" in line]
            self.assertEqual(unanswered, [], "a request logged before its handler answered")

    def test_graceful_shutdown_waits_for_a_running_handler(self):
        with self.serve("--graceful-timeout", "10s") as s:
            # On HTTP/2 a request sent before the shutdown's final GOAWAY is served, whenever the
            # server reads it, so no wait is needed between sending it and the signal.
            peer = Peer(s.port("https"))
            peer.send(request(1, b"PUT", slow_path(1000).encode(), True))
            s.signal(signal.SIGTERM)
            statuses = {}

            def until(kind, flags, stream, payload):
                if kind == HEADERS:
                    statuses[stream] = status_of(payload)
                return 1 in statuses

            self.assertTrue(peer.frames(until, 15))
            self.assertEqual(statuses[1], STATUS_200)
            self.assertEqual(s.wait_exit(timeout=20), 0)
            peer.close()
            self.assertFalse(any("Shutdown:" in line for line in s.lines), s.lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
