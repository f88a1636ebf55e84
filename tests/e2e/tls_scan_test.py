"""Scans the HTTPS side with the openssl client: versions, TLS 1.2 suites and their order,
key-exchange groups, ALPN and mandatory client certificates."""

import re
import subprocess
import unittest

from harness import Certificates, Server, curl

# The TLS 1.2 suites the server offers, in its order of preference.
SUITES = ["ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
          "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
          "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"]


def handshake(port, *args):
    """One handshake; returns (protocol, suite, alpn), protocol None when it failed."""
    p = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername",
                        "localhost", *args], input=b"", capture_output=True, timeout=15)
    out = p.stdout.decode("utf-8", "replace")
    m = re.search(r"New, (\S+), Cipher is (\S+)", out)
    if not m or m.group(2) == "(NONE)":
        return None, None, None
    alpn = re.search(r"ALPN protocol: (\S+)", out)
    return m.group(1).rstrip(","), m.group(2), alpn.group(1) if alpn else None


def tls12_suites():
    """Every suite this openssl can offer for TLS 1.2."""
    out = subprocess.run(["openssl", "ciphers", "-tls1_2", "-s", "ALL:COMPLEMENTOFALL:@SECLEVEL=0"],
                         capture_output=True, check=True, timeout=15).stdout.decode()
    return [c for c in out.strip().split(":") if c and not c.startswith("TLS_")]


class Scan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.servers = {kind: Server("--scheme", "https", "--host", "127.0.0.1",
                                    *cls.certs.tls_args(kind), wait_for=["https"])
                       for kind in ("server", "rsa-server")}
        cls.ports = {kind: s.port("https") for kind, s in cls.servers.items()}

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers.values():
            s.stop()
        cls.certs.cleanup()

    def test_only_tls12_and_tls13(self):
        port = self.ports["server"]
        for flag, expected in (("-tls1", None), ("-tls1_1", None), ("-tls1_2", "TLSv1.2"),
                               ("-tls1_3", "TLSv1.3")):
            with self.subTest(version=flag):
                protocol, _, _ = handshake(port, flag, "-cipher", "ALL:@SECLEVEL=0")
                self.assertEqual(protocol, expected)

    def test_tls12_offers_exactly_the_six_suites(self):
        accepted = set()
        for suite in tls12_suites():
            for port in self.ports.values():
                _, chosen, _ = handshake(port, "-tls1_2", "-cipher", suite + ":@SECLEVEL=0")
                if chosen:
                    accepted.add(chosen)
        self.assertEqual(accepted, set(SUITES))

    def test_tls12_server_order_wins(self):
        for kind, mine in (("server", "ECDSA"), ("rsa-server", "RSA")):
            remaining = [s for s in SUITES if f"-{mine}-" in s]
            chosen = []
            while remaining:
                # The client lists the suites in the reverse of the server's order.
                _, suite, _ = handshake(self.ports[kind], "-tls1_2", "-cipher",
                                        ":".join(reversed(remaining)))
                chosen.append(suite)
                remaining.remove(suite)
            with self.subTest(certificate=kind):
                self.assertEqual(chosen, [s for s in SUITES if f"-{mine}-" in s])

    def test_only_the_p256_group(self):
        port = self.ports["server"]
        for version in ("-tls1_2", "-tls1_3"):
            for group in ("P-256", "P-384", "P-521", "X25519", "X448", "ffdhe2048"):
                with self.subTest(version=version, group=group):
                    protocol, _, _ = handshake(port, version, "-groups", group)
                    self.assertEqual(protocol is not None, group == "P-256")

    def test_alpn(self):
        port = self.ports["server"]
        for offer, expected in (("h2", "h2"), ("http/1.1", "http/1.1"), ("http/1.1,h2", "h2"),
                                ("spdy/3", None)):
            with self.subTest(offer=offer):
                protocol, _, alpn = handshake(port, "-alpn", offer)
                self.assertIsNotNone(protocol)
                self.assertEqual(alpn, expected)


class ClientCertificates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = Certificates()
        cls.server = Server("--scheme", "https", "--host", "127.0.0.1", *cls.certs.tls_args(),
                            "--tls-ca", cls.certs.path("ca.crt"), wait_for=["https"])
        cls.url = f"https://localhost:{cls.server.port('https')}/data/lumatrix-interfaces/logical-interface=1/"

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.certs.cleanup()

    def test_no_exchange_without_a_certificate_from_the_ca(self):
        p = self.certs.path
        cases = [
            ([], False),
            (["--cert", p("stranger.crt"), "--key", p("stranger.key")], False),
            (["--cert", p("client.crt"), "--key", p("client.key")], True),
        ]
        for version in ("--tls-max", "1.2"), ("--tlsv1.3",):
            for client, served in cases:
                with self.subTest(version=version, client=client):
                    code, body, _ = curl("--cacert", p("ca.crt"), *version, *client, "-o",
                                         "/dev/null", "-w", "%{http_code}", self.url)
                    self.assertEqual(code == 0 and body == b"200", served)


if __name__ == "__main__":
    unittest.main()
