"""Header limits, connection reuse and the listen limit, seen by real clients."""

import socket
import ssl
import unittest

from harness import Certificates, Server, SharedServerTest, curl, http_exchange

GET = b"GET /data/lumatrix-interfaces/logical-interface=1/ HTTP/1.1\r\nHost: x\r\n"


class HeaderLimit(SharedServerTest):
    SERVER_ARGS = ("--host", "127.0.0.1")

    def test_huge_header_gets_431_and_close(self):
        reply = http_exchange("127.0.0.1", self.port,
                              GET + b"X-Big: " + b"a" * 2_000_000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n"), reply[:200])
        self.assertIn(b"Connection: close\r\n", reply)
        self.assertIn(b"Content-Type: text/plain; charset=utf-8\r\n", reply)
        self.assertTrue(reply.endswith(b"431 Request Header Fields Too Large"), reply[-100:])

    def test_few_kilobyte_header_is_accepted(self):
        code, body, err = curl("-o", "/dev/null", "-w", "%{http_code}", "-H",
                               "X-Big: " + "a" * 8000,
                               f"http://127.0.0.1:{self.port}/data/lumatrix-interfaces/logical-interface=1")
        self.assertEqual((code, body), (0, b"200"), err)

    def test_keep_alive_by_default(self):
        code, out, err = curl("-v", "-o", "/dev/null", "-o", "/dev/null",
                              f"http://127.0.0.1:{self.port}/nothing",
                              f"http://127.0.0.1:{self.port}/nothing")
        self.assertEqual(code, 0)
        self.assertIn("Re-using existing connection", err)


class KeepAliveOff(unittest.TestCase):
    def test_every_response_closes(self):
        with Server("--host", "127.0.0.1", "--keep-alive=0", wait_for=["http"]) as s:
            reply = http_exchange("127.0.0.1", s.port("http"), GET + b"\r\n" + GET + b"\r\n")
            self.assertEqual(reply.count(b"HTTP/1.1 200 OK"), 1, reply)
            self.assertIn(b"Connection: close\r\n", reply)


# Limits that do not fit in 32 bits; cut to 32 bits they would become 1 or below.
WIDE_LIMITS = ("2147483648", "4294967297", "9223372036854775807")


def answered_while_first_is_open(connect):
    """Whether a second connection is answered while the first, already answered, stays open."""
    with connect() as first:
        first.sendall(GET + b"\r\n")
        if not first.recv(4096).startswith(b"HTTP/1.1 200"):
            return False
        try:
            # A TLS handshake waits for the accept as well, so the wait may end in either.
            with connect() as second:
                second.sendall(GET + b"\r\n")
                return second.recv(4096).startswith(b"HTTP/1.1 200")
        except socket.timeout:
            return False


class ListenLimit(unittest.TestCase):
    def test_wide_limits_are_kept_whole(self):
        for limit in WIDE_LIMITS:
            with self.subTest(limit=limit), Server("--host", "127.0.0.1", "--listen-limit", limit,
                                                   wait_for=["http"]) as s:
                port = s.port("http")
                self.assertTrue(answered_while_first_is_open(
                    lambda: socket.create_connection(("127.0.0.1", port), timeout=2)))

    def test_wide_tls_limits_are_kept_whole(self):
        certs = Certificates()
        self.addCleanup(certs.cleanup)
        context = ssl.create_default_context(cafile=certs.path("ca.crt"))
        context.set_alpn_protocols(["http/1.1"])
        for limit in WIDE_LIMITS:
            with self.subTest(limit=limit), Server(
                    "--scheme", "https", "--host", "127.0.0.1", "--tls-listen-limit", limit,
                    *certs.tls_args(), wait_for=["https"]) as s:
                port = s.port("https")

                def connect():
                    raw = socket.create_connection(("127.0.0.1", port), timeout=2)
                    return context.wrap_socket(raw, server_hostname="localhost")
                self.assertTrue(answered_while_first_is_open(connect))

    def test_second_connection_waits_for_the_first(self):
        with Server("--host", "127.0.0.1", "--listen-limit", "1", wait_for=["http"]) as s:
            port = s.port("http")
            first = socket.create_connection(("127.0.0.1", port), timeout=5)
            first.sendall(GET + b"\r\n")
            self.assertTrue(first.recv(4096).startswith(b"HTTP/1.1 200"))

            second = socket.create_connection(("127.0.0.1", port), timeout=5)
            second.sendall(GET + b"\r\n")
            second.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                second.recv(4096)
            first.close()
            second.settimeout(5.0)
            self.assertTrue(second.recv(4096).startswith(b"HTTP/1.1 200"))
            second.close()


if __name__ == "__main__":
    unittest.main()
