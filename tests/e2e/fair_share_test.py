"""Handlers that wait, shared fairly: one connection gets only its share of the pool, a connection
whose requests wait for the pool still answers everything else, and a handler sees when no one
wants its answer any more. The tests' build of the server: its PUT of logical-interface={N}
waits N ms for the request's cancellation (tests/e2e/test_handlers.cpp) and logs when it comes.
Bounds are a fraction of the handlers' waits, so a loaded machine does not decide them."""

import http.client
import re
import signal
import socket
import struct
import threading
import time
import unittest

from h2_peer import HEADERS, HOST, RST_STREAM, Peer, frame, request
from harness import TEST_SERVER, Server, WithCertificates, clean_env

PING = 0x6
ACK = 0x1
CANCEL = 0x8
SLOW_PATH = "/data/lumatrix-interfaces/logical-interface={}/"
BUILT_IN = b"/data/lumatrix-interfaces/routes/"  # a 501 answered on the loop
SHARE = 8  # of the default 64 threads
CANCELLED = re.compile(r"test handler: (\S+) cancelled after (\d+) ms")


def slow(ms):
    return SLOW_PATH.format(ms).encode()


def timed_put(port, ms, results):
    """One PUT on a connection of its own; appends (status, seconds) to results."""
    start = time.monotonic()
    conn = http.client.HTTPConnection(HOST, port, timeout=60)
    try:
        conn.request("PUT", slow(ms).decode())
        results.append((conn.getresponse().status, time.monotonic() - start))
    finally:
        conn.close()


def gone_after(server, ms, delay):
    """Seconds from an HTTP/1 client's leaving, `delay` s after its PUT that waits `ms` began in
    its handler, to the handler's line that it saw the cancellation."""
    sock = socket.create_connection((HOST, server.port("http")))
    sock.sendall(b"PUT " + slow(ms) + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    server.wait_line(rf"logical-interface={ms}/ started")
    time.sleep(delay)
    gone_at = time.monotonic()
    sock.close()
    server.wait_line(rf"logical-interface={ms}/ cancelled after")
    return time.monotonic() - gone_at


def cancellations(server):
    """The handlers that saw their cancellation so far: {path: milliseconds waited}."""
    found = {}
    for line in server.lines:
        if m := CANCELLED.search(line):
            found[m.group(1)] = int(m.group(2))
    return found


@unittest.skipUnless(TEST_SERVER, "the tests' build of the server is not there")
class FairShare(WithCertificates):
    def serve(self, *extra, env=None):
        return Server("--host", HOST, "--port", "0", "--scheme", "http", "--scheme", "https",
                      "--tls-host", HOST, "--tls-port", "0", *self.certs.tls_args(), *extra,
                      env=env, binary=TEST_SERVER, wait_for=["http", "https"])

    def test_one_connection_cannot_hold_the_pool(self):
        for resets in (False, True):
            with self.subTest(resets=resets), self.serve() as s:
                peer = Peer(s.port("https"))
                streams = range(1, 500, 2)  # 250 requests to a 20 s handler
                peer.send(b"".join(request(i, b"PUT", slow(20000), True) for i in streams))
                if resets:
                    # Once the server has taken them up: a client that holds no stream at all.
                    peer.frames(lambda *f: False, 0.3)
                    peer.send(b"".join(frame(RST_STREAM, 0, i, struct.pack(">I", CANCEL))
                                       for i in streams))
                results = []
                timed_put(s.port("http"), 100, results)
                status, took = results[0]
                print(f"  [another client's 100 ms request: {took * 1000:.0f} ms, "
                      f"resets={resets}]", flush=True)
                self.assertEqual(status, 200)
                self.assertLess(took, 5, "it waited for the first connection's handlers")
                peer.close()

    def test_reset_streams_run_at_most_the_share(self):
        with self.serve() as s:
            peer = Peer(s.port("https"))
            streams = list(range(1, 120, 2))  # 60
            peer.send(b"".join(request(i, b"PUT", slow(30000), True) for i in streams))
            # A request after them is answered once everything before it was read and deferred.
            peer.send(request(201, b"GET", BUILT_IN, True))
            self.assertTrue(peer.frames(lambda k, fl, st, p: k == HEADERS and st == 201, 10))
            # Resets that came before any handler started would leave nothing to count.
            s.wait_line(r"test handler: \S+ started")
            peer.send(b"".join(frame(RST_STREAM, 0, i, struct.pack(">I", CANCEL))
                               for i in streams))
            peer.send(request(203, b"GET", BUILT_IN, True))
            self.assertTrue(peer.frames(lambda k, fl, st, p: k == HEADERS and st == 203, 10))
            # Every handler that ran sees its cancellation at once and logs it; the exit writes
            # out every line.
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=20), 0)
            ran = sum(1 for line in s.lines if CANCELLED.search(line))
            print(f"  [{ran} of {len(streams)} reset streams ran their handler]", flush=True)
            self.assertGreater(ran, 0, "the share runs while the rest waits")
            self.assertLessEqual(ran, SHARE)
            peer.close()

    def test_a_waiting_connection_answers_everything_else(self):
        # Two threads, both held by another client: this connection's PUT waits for the pool.
        with self.serve(env=clean_env(TANDOR_HANDLER_THREADS="2")) as s:
            held = []
            holders = [threading.Thread(target=timed_put, args=(s.port("http"), 6000, held))
                       for _ in range(2)]
            for t in holders:
                t.start()
            time.sleep(0.5)  # both are in their handlers
            peer = Peer(s.port("https"))
            peer.send(request(1, b"PUT", slow(100), True))
            start = time.monotonic()
            peer.send(frame(PING, 0, 0, b"12345678") + request(3, b"GET", BUILT_IN, True))
            seen = {}

            def until(kind, flags, stream, payload):
                if kind == PING and flags & ACK:
                    seen["ping"] = time.monotonic() - start
                if kind == HEADERS and stream in (1, 3):
                    seen[stream] = time.monotonic() - start
                return "ping" in seen and 3 in seen

            self.assertTrue(peer.frames(until, 10), seen)
            print(f"  [PING {seen['ping'] * 1000:.0f} ms, built-in GET {seen[3] * 1000:.0f} ms "
                  f"while the PUT waits for the pool]", flush=True)
            self.assertNotIn(1, seen, "the PUT cannot have run yet")
            self.assertLess(max(seen["ping"], seen[3]), 3)
            self.assertTrue(peer.frames(lambda k, fl, st, p: k == HEADERS and st == 1, 20))
            for t in holders:
                t.join(20)
            self.assertEqual([status for status, _ in held], [200, 200])
            peer.close()

    def test_a_handler_sees_its_request_cancelled(self):
        with self.serve("--graceful-timeout", "1s") as s:
            # The stream reset by the client.
            peer = Peer(s.port("https"))
            peer.send(request(1, b"PUT", slow(30001), True))
            time.sleep(0.3)  # in its handler by now
            reset_at = time.monotonic()
            peer.send(frame(RST_STREAM, 0, 1, struct.pack(">I", CANCEL)))
            s.wait_line(r"logical-interface=30001/ cancelled after")
            seen_reset = time.monotonic() - reset_at
            # The client gone, on HTTP/1: a while after its handler began, and at once, before
            # the read that notices it has started (it waits until the request has been away a
            # while).
            seen_gone = gone_after(s, 30002, 0.3)
            seen_gone_early = gone_after(s, 30004, 0)
            # The shutdown's deadline.
            peer2 = Peer(s.port("https"))
            peer2.send(request(1, b"PUT", slow(30003), True))
            time.sleep(0.3)
            s.signal(signal.SIGTERM)
            s.wait_line(r"logical-interface=30003/ cancelled after", timeout=10)
            self.assertEqual(s.wait_exit(timeout=20), 0)
            waited = cancellations(s)
            print(f"  [seen {seen_reset * 1000:.0f} ms after the reset, "
                  f"{seen_gone * 1000:.0f} ms after the disconnect "
                  f"({seen_gone_early * 1000:.0f} ms when at once); at the deadline after "
                  f"{waited['/data/lumatrix-interfaces/logical-interface=30003/']} ms]",
                  flush=True)
            self.assertLess(max(seen_reset, seen_gone, seen_gone_early), 2)
            # The graceful timeout of 1 s, not the handler's 30 s.
            self.assertLess(waited["/data/lumatrix-interfaces/logical-interface=30003/"], 5000)
            self.assertGreaterEqual(waited["/data/lumatrix-interfaces/logical-interface=30003/"],
                                    900)
            peer.close()
            peer2.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
