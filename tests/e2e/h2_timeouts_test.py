"""HTTP/2 deadlines against the real binary, in raw frames: a request stream that stalls is cut
by the read timeout, a response the peer never lets through by the write timeout, and neither
holds up the graceful shutdown."""

import signal
import socket
import ssl
import struct
import time
import unittest

from harness import Server, WithCertificates

HOST = "127.0.0.1"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, GOAWAY = 0x0, 0x1, 0x3, 0x4, 0x7
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
INITIAL_WINDOW_SIZE = 0x4
CANCEL = 0x8


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


def header_block(fields):
    """HPACK literals without indexing or Huffman coding: enough for short fields."""
    out = b""
    for name, value in fields:
        assert len(name) < 127 and len(value) < 127
        out += b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value
    return out


def request(stream, method, path, end_stream):
    block = header_block([(b":method", method), (b":scheme", b"https"),
                          (b":authority", b"localhost"), (b":path", path)])
    return frame(HEADERS, END_HEADERS | (END_STREAM if end_stream else 0), stream, block)


class Peer:
    """One HTTP/2 connection over TLS, reading the server's frames as they come."""

    def __init__(self, port, settings=b""):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2"])
        raw = socket.create_connection((HOST, port), timeout=10)
        self.sock = context.wrap_socket(raw, server_hostname="localhost")
        assert self.sock.selected_alpn_protocol() == "h2"
        self.buffer = b""
        self.sock.sendall(PREFACE + frame(SETTINGS, 0, 0, settings))

    def send(self, data):
        self.sock.sendall(data)

    def frames(self, until, timeout):
        """Yields (type, flags, stream, payload) until `until` is true of one, the server closes
        or the time is up; returns the seconds it took."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) < 9 + length:
                    break
                kind, flags = self.buffer[3], self.buffer[4]
                stream = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
                payload = self.buffer[9:9 + length]
                self.buffer = self.buffer[9 + length:]
                if kind == SETTINGS and not flags & ACK:
                    self.send(frame(SETTINGS, ACK, 0))
                if until(kind, flags, stream, payload):
                    return True
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except (socket.timeout, ssl.SSLError, ConnectionResetError):
                chunk = b""
            if not chunk:
                return False
            self.buffer += chunk
        return False

    def close(self):
        self.sock.close()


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
