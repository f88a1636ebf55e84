"""HTTP/2 deadlines against the real binary, in raw frames: a request stream that stalls is cut
by the read timeout, a response the peer never lets through by the write timeout, and neither
holds up the graceful shutdown."""

import signal
import struct
import time
import unittest

from h2_peer import CANCEL, HOST, INITIAL_WINDOW_SIZE, RST_STREAM, Peer, request
from harness import Server, WithCertificates


def reset_of(streams, seen):
    def until(kind, flags, stream, payload):
        if kind == RST_STREAM:
            seen[stream] = int.from_bytes(payload, "big")
        return streams <= set(seen)
    return until


class H2Timeouts(WithCertificates):
    def serve(self):
        return Server("--scheme", "https", "--tls-host", HOST, "--tls-port", "0",
                      *self.certs.tls_args(), "--tls-read-timeout", "1s", "--tls-write-timeout",
                      "2s", "--graceful-timeout", "15s", wait_for=["https"])

    def test_stalled_request_and_unsent_response_are_cut(self):
        with self.serve() as s:
            port = s.port("https")
            stalled = Peer(port)
            start = time.monotonic()
            stalled.send(request(1, b"PUT", b"/data/lumatrix-interfaces/routes", False))
            seen = {}
            self.assertTrue(stalled.frames(reset_of({1}, seen), 8), seen)
            self.assertEqual(seen[1], CANCEL)
            self.assertGreater(time.monotonic() - start, 0.8)
            self.assertLess(time.monotonic() - start, 3.5)
            stalled.close()

            blocked = Peer(port, struct.pack(">HI", INITIAL_WINDOW_SIZE, 0))
            start = time.monotonic()
            blocked.send(b"".join(request(i, b"GET", b"/swagger.json", True) for i in (1, 3, 5)))
            seen = {}
            self.assertTrue(blocked.frames(reset_of({1, 3, 5}, seen), 10), seen)
            self.assertEqual(set(seen.values()), {CANCEL})
            self.assertGreater(time.monotonic() - start, 1.8)
            self.assertLess(time.monotonic() - start, 5.0)
            blocked.close()

    def test_sigterm_waits_only_for_the_timeouts(self):
        with self.serve() as s:
            port = s.port("https")
            stalled = Peer(port)
            stalled.send(request(1, b"PUT", b"/data/lumatrix-interfaces/routes", False))
            blocked = Peer(port, struct.pack(">HI", INITIAL_WINDOW_SIZE, 0))
            blocked.send(request(1, b"GET", b"/swagger.json", True))
            time.sleep(0.3)
            start = time.monotonic()
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(timeout=20), 0)
            took = time.monotonic() - start
            print(f"  [exit {took:.2f} s after SIGTERM]", flush=True)
            self.assertLess(took, 4.0)
            self.assertFalse([l for l in s.lines if "context deadline exceeded" in l], s.lines)
            stalled.close()
            blocked.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
