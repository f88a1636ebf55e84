"""HTTPS: fallbacks, TLS failures, versions, curves, ALPN and client certificates with real clients."""

import os
import socket
import ssl
import subprocess
import time
import unittest

from harness import Certificates, Server, WithCertificates, curl, run


def s_client(port, *args, data=b"", timeout=15):
    """Runs openssl s_client against the port; returns (exit status, output text)."""
    p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                        "-servername", "localhost", *args],
                       input=data, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.server = Server("--scheme", "https", "--host", "127.0.0.1", *cls.certs.tls_args(),
                            wait_for=["https"])
        cls.port = cls.server.port("https")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.certs.cleanup()

    def test_https_only_uses_the_host_and_serves(self):
        self.assertRegex(self.server.addresses["https"], r"^127\.0\.0\.1:\d+$")
        self.assertFalse(any("http://" in l for l in self.server.lines))
        code, body, err = curl("--cacert", self.certs.path("ca.crt"), "-o", "/dev/null", "-w",
                               "%{http_version} %{http_code}",
                               f"https://localhost:{self.port}/data/lumatrix-interfaces/logical-interface=1/")
        self.assertEqual((code, body), (0, b"2 200"), err)

    def test_http1_when_h2_is_not_offered(self):
        code, body, err = curl("--http1.1", "--cacert", self.certs.path("ca.crt"), "-o",
                               "/dev/null", "-w", "%{http_version} %{http_code}",
                               f"https://localhost:{self.port}/nothing")
        self.assertEqual((code, body), (0, b"1.1 404"), err)

    def test_kept_alive_connection_serves_again_after_idling(self):
        # An idle HTTP/1.1 connection gives its read buffer back after 100 ms; the next request
        # on it must still be read whole.
        context = ssl.create_default_context(cafile=self.certs.path("ca.crt"))
        context.set_alpn_protocols(["http/1.1"])
        request = b"GET /data/lumatrix-interfaces/logical-interface=1/ HTTP/1.1\r\nHost: x\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                for pause in (0, 0.3, 0.3):
                    time.sleep(pause)
                    tls.sendall(request)
                    reply = b""
                    while b"\r\n\r\n" not in reply:
                        chunk = tls.recv(4096)
                        self.assertTrue(chunk, "the connection closed")
                        reply += chunk
                    self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)

    def test_alpn_prefers_h2(self):
        _, out = s_client(self.port, "-alpn", "http/1.1,h2")
        self.assertIn("ALPN protocol: h2", out)

    def test_old_versions_and_other_curves_are_refused(self):
        # SECLEVEL=0 lets the client offer the old versions at all.
        for args in (["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"],
                     ["-tls1", "-cipher", "DEFAULT@SECLEVEL=0"],
                     ["-tls1_2", "-curves", "X25519"], ["-tls1_3", "-curves", "X25519"],
                     ["-tls1_2", "-curves", "P-384"]):
            with self.subTest(args=args):
                _, out = s_client(self.port, *args)
                self.assertIn("Cipher is (NONE)", out)
        _, out = s_client(self.port, "-tls1_2", "-curves", "P-256")
        self.assertIn("Cipher is ECDHE-ECDSA-AES256-GCM-SHA384", out)

    def test_tls12_suite_order_is_the_servers(self):
        _, out = s_client(self.port, "-tls1_2", "-cipher",
                          "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
                          "ECDHE-ECDSA-AES256-GCM-SHA384")
        self.assertIn("Cipher is ECDHE-ECDSA-AES256-GCM-SHA384", out)


class TlsStartFailures(WithCertificates):
    def test_messages(self):
        key = self.certs.path("server.key")
        crt = self.certs.path("server.crt")
        cases = [
            ([], "the required flags `--tls-certificate` and `--tls-key` were not specified"),
            (["--tls-key", key], "the required flag `--tls-certificate` was not specified"),
            (["--tls-certificate", crt], "the required flag `--tls-key` was not specified"),
            (["--tls-certificate", crt, "--tls-key", key, "--tls-ca", self.certs.path("empty.pem")],
             "cannot parse CA certificate"),
            # The CA file is read before the certificate checks.
            (["--tls-ca", self.certs.path("empty.pem")], "cannot parse CA certificate"),
            (["--tls-certificate", crt, "--tls-key", self.certs.path("missing.key")],
             "no such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, _, err = run("--scheme", "https", "--host", "127.0.0.1", *args)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), 1, err)

    def test_tls_failure_after_unix_serving(self):
        sock = self.certs.path("tandor.sock")
        code, _, err = run("--scheme", "unix", "--scheme", "https", "--socket-path", sock,
                           "--tls-certificate", self.certs.path("server.crt"),
                           "--tls-key", self.certs.path("missing.key"))
        self.assertEqual(code, 1)
        self.assertIn(f"Serving tandor at unix://{sock}", err)
        self.assertTrue(os.path.exists(sock))
        os.unlink(sock)


class MutualTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.server = Server("--scheme", "https", "--host", "127.0.0.1", *cls.certs.tls_args(),
                            "--tls-ca", cls.certs.path("ca.crt"), wait_for=["https"])
        cls.url = f"https://localhost:{cls.server.port('https')}/data/lumatrix-interfaces/logical-interface=1"

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.certs.cleanup()

    def test_client_certificate_required(self):
        code, body, err = curl("--cacert", self.certs.path("ca.crt"), self.url)
        self.assertNotEqual(code, 0)
        self.server.wait_line(r"http: TLS handshake error from 127\.0\.0\.1:\d+: ")

    def test_client_certificate_from_the_ca_is_served(self):
        code, body, err = curl("--cacert", self.certs.path("ca.crt"),
                               "--cert", self.certs.path("client.crt"),
                               "--key", self.certs.path("client.key"),
                               "-o", "/dev/null", "-w", "%{http_code}", self.url)
        self.assertEqual((code, body), (0, b"200"), err)


if __name__ == "__main__":
    unittest.main()
