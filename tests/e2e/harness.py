"""Starts the real tandor-server binary and watches its log; shared by the end-to-end tests."""

import os
import queue
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

SERVER = os.environ["TANDOR_SERVER"]
# The same server with the tests' own handlers installed (tests/e2e/test_handlers.h).
TEST_SERVER = os.environ.get("TANDOR_TEST_SERVER", "")
OPTION_ENV = ("HOST", "PORT", "TLS_HOST", "TLS_PORT", "TLS_CERTIFICATE", "TLS_PRIVATE_KEY",
              "TLS_CA_CERTIFICATE")
SERVING = re.compile(r"Serving tandor at (\w+)://(\S+)")
# Reports of the sanitizer builds; the server's own exit status does not carry them.
SANITIZER_REPORT = re.compile(r"(Address|Thread|Leak|UndefinedBehavior)Sanitizer|runtime error:")


def check_sanitizer_output(text):
    if SANITIZER_REPORT.search(text):
        raise AssertionError(f"sanitizer report in the server's output:\n{text}")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in OPTION_ENV}
    env.update(extra)
    return env


class Server:
    """One running server process; its standard error is collected line by line."""

    def __init__(self, *args, env=None, wait_for=None, binary=SERVER, prefix=()):
        self.proc = subprocess.Popen([*prefix, binary, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env if env is not None else clean_env())
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.addresses = {}
        for scheme in wait_for or []:
            self.wait_serving(scheme)

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self._queue.put(line)

    def wait_line(self, pattern, timeout=10):
        """Waits for a log line matching the regular expression; returns the match."""
        regex = re.compile(pattern)
        for line in self.lines:
            if m := regex.search(line):
                return m
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self._queue.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.lines.append(line)
            if m := regex.search(line):
                return m
        raise AssertionError(f"no log line matching {pattern!r}; got {self.lines!r}")

    def wait_serving(self, scheme, timeout=10):
        m = self.wait_line(rf"Serving tandor at {scheme}://(\S+)", timeout)
        self.addresses[scheme] = m.group(1)
        return m.group(1)

    def port(self, scheme):
        return int(self.addresses[scheme].rsplit(":", 1)[1])

    def url(self, path, scheme="http"):
        return f"{scheme}://{self.addresses[scheme]}{path}"

    def signal(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)

    def wait_exit(self, timeout=30):
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self._drain()
        check_sanitizer_output("\n".join(self.lines))
        return code

    def _drain(self):
        while not self._queue.empty():
            self.lines.append(self._queue.get())

    def stop(self):
        """Ends the process if it still runs (tests end only what they started)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self._reader.join(timeout=5)
        self._drain()
        self.proc.stdout.close()
        self.proc.stderr.close()
        check_sanitizer_output("\n".join(self.lines))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class SharedServerTest(unittest.TestCase):
    """Tests that share one plain-HTTP server, started with SERVER_ARGS, as `server` and `port`."""

    SERVER_ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.SERVER_ARGS, wait_for=["http"])
        cls.port = cls.server.port("http")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


def run(*args, env=None, timeout=20):
    """Runs the binary to its end; returns (exit status, stdout, stderr)."""
    p = subprocess.run([SERVER, *args], stdin=subprocess.DEVNULL, capture_output=True,
                       env=env if env is not None else clean_env(), timeout=timeout)
    check_sanitizer_output(p.stderr.decode())
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def curl(*args, timeout=20):
    """Runs curl and returns (exit status, stdout bytes, stderr text)."""
    p = subprocess.run(["curl", "-sS", "--max-time", str(timeout - 2), *args],
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode()


def http_exchange(host, port, data, timeout=10, family=socket.AF_INET):
    """Sends raw bytes and reads until the server closes or the timeout passes."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(data)
        chunks = []
        try:
            while chunk := s.recv(65536):
                chunks.append(chunk)
        except socket.timeout:
            pass
        return b"".join(chunks)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS line")


class RssPeak:
    """Samples the server's resident size in the background while the block runs."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, rss_mb(self.pid))
            self._stop.wait(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)
        self.peak = max(self.peak, rss_mb(self.pid))


class Certificates:
    """A throwaway CA with server certificates for localhost (EC P-256 and RSA) and a client
    certificate, plus a self-signed client certificate from outside the CA."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tandor-e2e-")
        d = self.dir.name
        self.path = lambda name: os.path.join(d, name)

        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=d, timeout=60)

        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=test ca")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
        with open(self.path("san.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.ext")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa-server.key", "-out",
                "rsa-server.csr", "-subj", "/CN=localhost")
        openssl("x509", "-req", "-in", "rsa-server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "rsa-server.crt", "-days", "2", "-extfile", "san.ext")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "client.key", "-out", "client.csr", "-subj", "/CN=client")
        openssl("x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "client.crt", "-days", "2")
        # A client certificate that the test CA did not issue.
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "stranger.key", "-out", "stranger.crt", "-days", "2", "-subj",
                "/CN=stranger")
        with open(self.path("empty.pem"), "w") as f:
            f.write("no certificates here\n")

    def tls_args(self, kind="server"):
        """Certificate options for the EC ("server") or the RSA ("rsa-server") certificate."""
        return ["--tls-certificate", self.path(f"{kind}.crt"), "--tls-key", self.path(f"{kind}.key")]

    def cleanup(self):
        self.dir.cleanup()


class WithCertificates(unittest.TestCase):
    """A test case whose class shares one set of Certificates, as certs."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.certs = Certificates()

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()
        super().tearDownClass()
