"""The access log (TANDOR_ACCESS_LOG=1) over HTTP/1.1, HTTP/2 with mutual TLS and the Unix socket,
escaping of hostile targets, and standard error unchanged without it."""

import re
import signal
import ssl
import unittest

from h2_hostile_test import H2, answered, get
from harness import Certificates, Server, clean_env, curl, http_exchange

STAMP = r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
DURATION = r" \d+\.\d{3}ms$"
GET_PATH = "/data/lumatrix-interfaces/logical-interface=1/"


def access_lines(server):
    return [line for line in server.lines if " access: " in line]


class AccessLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.sock = cls.certs.path("tandor.sock")
        cls.server = Server("--scheme", "unix", "--scheme", "http", "--scheme", "https",
                            "--host", "127.0.0.1", "--socket-path", cls.sock,
                            *cls.certs.tls_args(), "--tls-ca", cls.certs.path("ca.crt"),
                            env=clean_env(TANDOR_ACCESS_LOG="1"),
                            wait_for=["unix", "http", "https"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.certs.cleanup()

    def expect_line(self, pattern):
        """The one access line matching pattern (after the time stamp, up to the duration)."""
        m = self.server.wait_line(STAMP + "access: " + pattern + DURATION)
        matching = [l for l in access_lines(self.server) if re.search(pattern, l)]
        self.assertEqual(len(matching), 1, matching)
        return m

    def test_http1_lines_carry_client_status_and_body_bytes(self):
        url = self.server.url(GET_PATH)
        self.assertEqual(curl("-o", "/dev/null", url)[0], 0)
        code, body, _ = curl("-X", "DELETE", self.server.url("/data/lumatrix-interfaces/routes/"))
        self.assertEqual(code, 0)
        self.assertEqual(curl("-I", "-o", "/dev/null", self.server.url("/swagger.json"))[0], 0)
        self.expect_line(r'127\.0\.0\.1:\d+ - "GET ' + re.escape(GET_PATH) + r' HTTP/1\.1" 200 0')
        self.expect_line(r'127\.0\.0\.1:\d+ - "DELETE /data/lumatrix-interfaces/routes/ '
                         rf'HTTP/1\.1" 501 {len(body)}')
        # A HEAD answer sends no body, whatever its handler wrote.
        self.expect_line(r'127\.0\.0\.1:\d+ - "HEAD /swagger\.json HTTP/1\.1" 200 0')

    def test_unix_clients_are_logged_by_the_socket_path(self):
        code, _, err = curl("--unix-socket", self.sock, "-o", "/dev/null",
                            "http://localhost/unix-only")
        self.assertEqual(code, 0, err)
        self.expect_line(re.escape(self.sock) + r' - "GET /unix-only HTTP/1\.1" 404 \d+')

    def test_http2_with_a_client_certificate_logs_its_subject(self):
        code, _, err = curl("--http2", "--cacert", self.certs.path("ca.crt"),
                            "--cert", self.certs.path("client.crt"),
                            "--key", self.certs.path("client.key"), "-o", "/dev/null",
                            f"https://localhost:{self.server.port('https')}/h2-only")
        self.assertEqual(code, 0, err)
        self.expect_line(r'127\.0\.0\.1:\d+ "CN=client" "GET /h2-only HTTP/2\.0" 404 \d+')

    def test_control_bytes_and_invalid_utf8_are_escaped_on_one_line(self):
        # Both protocols refuse C0 controls and DEL in a target, but carry other bytes: C1
        # controls (CSI, and NEL, which some viewers take for a line break, raw and as UTF-8),
        # invalid UTF-8, quotes and backslashes.
        target = b'/forge\x9b2K\x85\xc2\x85"GET/HTTP/1.1"200\\\xff\xc3('
        escaped = re.escape(r'/forge\x9b2K\x85\xc2\x85\"GET/HTTP/1.1\"200\\\xff\xc3(')
        reply = http_exchange("127.0.0.1", self.server.port("http"),
                              b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 404 "), reply)
        self.expect_line(r'127\.0\.0\.1:\d+ - "GET ' + escaped + r' HTTP/1\.1" 404 \d+')

        context = ssl.create_default_context(cafile=self.certs.path("ca.crt"))
        context.load_cert_chain(self.certs.path("client.crt"), self.certs.path("client.key"))
        context.set_alpn_protocols(["h2"])
        h2 = H2(self.server.port("https"), context)
        try:
            h2.send(get(1, target))
            frames = []
            while 1 not in answered(frames):
                frames.append(h2.read())
        finally:
            h2.close()
        self.expect_line(r'127\.0\.0\.1:\d+ "CN=client" "GET ' + escaped + r' HTTP/2\.0" 404 \d+')


class WithoutAccessLog(unittest.TestCase):
    def test_standard_error_is_as_without_the_feature(self):
        certs = Certificates()
        try:
            with Server("--scheme", "http", "--scheme", "https", "--host", "127.0.0.1",
                        *certs.tls_args(), env=clean_env(TANDOR_ACCESS_LOG="0"),
                        wait_for=["http", "https"]) as server:
                self.assertEqual(curl("-o", "/dev/null", server.url(GET_PATH))[0], 0)
                self.assertEqual(curl("-k", "--http2", "-o", "/dev/null",
                                      server.url("/x", "https"))[0], 0)
                server.signal(signal.SIGTERM)
                self.assertEqual(server.wait_exit(), 0)
                messages = [line[20:] for line in server.lines]
                self.assertEqual(messages[:3], [
                    f"Serving tandor at http://{server.addresses['http']}",
                    f"Serving tandor at https://{server.addresses['https']}",
                    "Shutting down... "])
                self.assertEqual(sorted(messages[3:]), [
                    f"Stopped serving tandor at http://{server.addresses['http']}",
                    f"Stopped serving tandor at https://{server.addresses['https']}"])
        finally:
            certs.cleanup()


if __name__ == "__main__":
    unittest.main()
