"""SIGHUP rebuilds the TLS configuration from its files, and the service manager hears of
readiness, reloads and the shutdown over NOTIFY_SOCKET."""

import os
import shutil
import signal
import socket
import ssl
import unittest

from harness import Server, WithCertificates, clean_env, curl

GET = b"GET /data/lumatrix-interfaces/logical-interface=1/ HTTP/1.1\r\nHost: x\r\n\r\n"


def connect(port):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return context.wrap_socket(raw, server_hostname="localhost")


def served_certificate(port):
    with connect(port) as tls:
        return tls.getpeercert(binary_form=True)


def exchange(tls):
    """One request on a kept-alive connection; the status line of its answer."""
    tls.sendall(GET)
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = tls.recv(4096)
        if not chunk:
            raise AssertionError(f"the connection closed; got {reply!r}")
        reply += chunk
    return reply.split(b"\r\n", 1)[0]


def der(pem_file):
    with open(pem_file) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


class TlsReload(WithCertificates):
    def setUp(self):
        # The server reads its own copies, which the test replaces as a renewal would.
        self.crt = self.certs.path(f"{self._testMethodName}.crt")
        self.key = self.certs.path(f"{self._testMethodName}.key")
        shutil.copy(self.certs.path("server.crt"), self.crt)
        shutil.copy(self.certs.path("server.key"), self.key)
        self.server = Server("--scheme", "https", "--host", "127.0.0.1", "--tls-certificate",
                             self.crt, "--tls-key", self.key, wait_for=["https"])
        self.addCleanup(self.server.stop)
        self.port = self.server.port("https")

    def replace(self, crt, key):
        # Renamed into place, as renewal tools do, so the server never reads half a file.
        for source, target in ((crt, self.crt), (key, self.key)):
            shutil.copy(source, target + ".new")
            os.replace(target + ".new", target)

    def test_new_handshakes_get_the_new_certificate_old_connections_go_on(self):
        old = served_certificate(self.port)
        self.assertEqual(old, der(self.certs.path("server.crt")))
        before = connect(self.port)
        self.addCleanup(before.close)
        self.assertEqual(exchange(before), b"HTTP/1.1 200 OK")

        self.replace(self.certs.path("rsa-server.crt"), self.certs.path("rsa-server.key"))
        self.server.signal(signal.SIGHUP)
        self.server.wait_line(r"SIGHUP: TLS configuration reloaded")
        self.assertEqual(served_certificate(self.port), der(self.certs.path("rsa-server.crt")))
        self.assertEqual(exchange(before), b"HTTP/1.1 200 OK")
        self.assertEqual(before.getpeercert(binary_form=True), old)

        self.server.signal(signal.SIGTERM)
        self.assertEqual(self.server.wait_exit(), 0)

    def test_a_broken_key_keeps_the_old_configuration_and_says_why(self):
        old = served_certificate(self.port)
        broken = self.certs.path(f"{self._testMethodName}.broken")
        with open(broken, "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
        self.replace(self.certs.path("rsa-server.crt"), broken)
        self.server.signal(signal.SIGHUP)
        m = self.server.wait_line(r"SIGHUP: TLS configuration not reloaded, the current one "
                                  r"stays: (.+)$")
        self.assertTrue(m.group(1).strip(), m.group(0))
        self.assertEqual(served_certificate(self.port), old)
        # A key that parses but does not match the certificate is refused too.
        self.replace(self.certs.path("rsa-server.crt"), self.certs.path("server.key"))
        self.server.signal(signal.SIGHUP)
        self.server.wait_line(r"not reloaded.*private key (type )?does not match public key")
        self.assertEqual(served_certificate(self.port), old)


class Notify(WithCertificates):
    def setUp(self):
        self.path = self.certs.path(f"{self._testMethodName}.notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(10)
        self.addCleanup(self.sock.close)

    def next_message(self):
        return self.sock.recv(4096).decode()

    def test_ready_reloading_and_stopping(self):
        with Server("--scheme", "http", "--scheme", "https", "--host", "127.0.0.1",
                    *self.certs.tls_args(), env=clean_env(NOTIFY_SOCKET=self.path)) as server:
            self.assertEqual(self.next_message(), "READY=1")
            # Both serving lines went to standard error before the message was sent.
            server.wait_serving("http", timeout=2)
            server.wait_serving("https", timeout=2)

            server.signal(signal.SIGHUP)
            lines = self.next_message().split("\n")
            self.assertEqual(lines[0], "RELOADING=1")
            self.assertRegex(lines[1], r"^MONOTONIC_USEC=\d+$")
            self.assertEqual(self.next_message(), "READY=1")
            server.wait_line(r"SIGHUP: TLS configuration reloaded")

            server.signal(signal.SIGTERM)
            self.assertEqual(self.next_message(), "STOPPING=1")
            self.assertEqual(server.wait_exit(), 0)

    def test_sighup_without_https_logs_and_changes_nothing(self):
        with Server("--host", "127.0.0.1", env=clean_env(NOTIFY_SOCKET=self.path),
                    wait_for=["http"]) as server:
            self.assertEqual(self.next_message(), "READY=1")
            server.signal(signal.SIGHUP)
            server.wait_line(r"SIGHUP: HTTPS is not enabled, nothing to reload")
            self.assertTrue(self.next_message().startswith("RELOADING=1\n"))
            self.assertEqual(self.next_message(), "READY=1")
            code, status, err = curl("-o", "/dev/null", "-w", "%{http_code}",
                                     server.url("/data/lumatrix-interfaces/logical-interface=1/"))
            self.assertEqual((code, status), (0, b"200"), err)
            server.signal(signal.SIGINT)
            self.assertEqual(server.wait_exit(), 0)
            self.assertEqual(sum("SIGHUP" in line for line in server.lines), 1, server.lines)


if __name__ == "__main__":
    unittest.main()
