"""Start-up, serving lines, signals, graceful shutdown and exit statuses of the real binary."""

import os
import signal
import socket
import tempfile
import time
import unittest

from harness import Server, clean_env, curl, run

def partial_put(port, content_length, sent):
    """A PUT whose body has only partly arrived: its request keeps running."""
    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn.sendall(b"PUT /data/lumatrix-interfaces/routes/ HTTP/1.1\r\nHost: x\r\n"
                 b"Content-Type: application/yang-data+json\r\n"
                 b"Content-Length: %d\r\n\r\n%s" % (content_length, sent))
    time.sleep(0.3)
    return conn


NOT_IMPLEMENTED = (b'"operation orvex_lumatrix_interfaces.DeleteDataLumatrixInterfacesRoutes '
                   b'has not yet been implemented"\n')


class Defaults(unittest.TestCase):
    def test_serves_http_on_loopback_and_stops_on_sigint(self):
        with Server(wait_for=["http"]) as s:
            address = s.addresses["http"]
            self.assertRegex(address, r"^127\.0\.0\.1:\d+$")
            self.assertNotEqual(s.port("http"), 0)
            code, body, _ = curl("-i", s.url("/data/lumatrix-interfaces/logical-interface=1/"))
            self.assertEqual(code, 0)
            self.assertIn(b"HTTP/1.1 200 OK", body)
            self.assertIn(b"Content-Type: application/yang-data+json", body)
            self.assertTrue(body.endswith(b"\r\n\r\n"), body)

            code, body, _ = curl("-X", "DELETE", s.url("/data/lumatrix-interfaces/routes/"))
            self.assertEqual(body, NOT_IMPLEMENTED)

            s.signal(signal.SIGINT)
            self.assertEqual(s.wait_exit(), 0)
            self.assertIn("Shutting down... ", [line[20:] for line in s.lines])
            s.wait_line(rf"Stopped serving tandor at http://{address}$")
            self.assertEqual([l for l in s.lines if "Serving" in l][0][20:],
                             f"Serving tandor at http://{address}")

    def test_log_lines_are_standard(self):
        with Server(wait_for=["http"]) as s:
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), 0)
            for line in s.lines:
                self.assertRegex(line, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S")

    def test_ipv6_loopback(self):
        with Server("--host", "::1", wait_for=["http"]) as s:
            self.assertRegex(s.addresses["http"], r"^\[::1\]:\d+$")
            code, body, _ = curl("-g", "-o", "/dev/null", "-w", "%{http_code}",
                                 s.url("/data/lumatrix-interfaces/logical-interface=1"))
            self.assertEqual(body, b"200")

    def test_second_signal_does_not_cut_the_shutdown(self):
        with Server("--graceful-timeout", "2s", wait_for=["http"]) as s:
            # A request in progress keeps the shutdown waiting.
            conn = partial_put(s.port("http"), 10, b"{")
            s.signal(signal.SIGINT)
            s.wait_line("Shutting down... ")
            s.signal(signal.SIGINT)
            s.wait_line("Server already shutting down")
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(sum("Server already shutting down" in l for l in s.lines), 2)
            s.wait_line("HTTP server Shutdown: context deadline exceeded")
            conn.close()

    def test_request_within_the_graceful_timeout_is_answered(self):
        # The second is close to the largest duration: its deadline must not wrap into the past.
        for timeout in ("10s", "2562047h47m16s"):
            with self.subTest(timeout=timeout), Server("--graceful-timeout", timeout,
                                                       wait_for=["http"]) as s:
                conn = partial_put(s.port("http"), 2, b"{")
                s.signal(signal.SIGINT)
                s.wait_line("Stopped serving tandor at http://")
                # New connections are refused from the start of the shutdown.
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", s.port("http")), timeout=2).close()
                time.sleep(0.3)
                conn.sendall(b"}")
                reply = conn.recv(65536)
                self.assertTrue(reply.startswith(b"HTTP/1.1 501 "), reply)
                conn.close()
                self.assertEqual(s.wait_exit(), 0)
                self.assertFalse(any("HTTP server Shutdown" in l for l in s.lines), s.lines)

    def test_unknown_scheme_opens_nothing(self):
        with Server("--scheme", "ftp") as s:
            time.sleep(0.5)
            s.signal(signal.SIGINT)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual([l[20:] for l in s.lines], ["Shutting down... "])

    def test_trailing_word_is_ignored(self):
        with Server("word", wait_for=["http"]) as s:
            s.signal()
            self.assertEqual(s.wait_exit(), 0)


class UnixSocket(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tandor-e2e-")
        self.path = os.path.join(self.dir.name, "tandor.sock")

    def tearDown(self):
        self.dir.cleanup()

    def test_unix_and_http_together(self):
        with Server("--scheme", "http", "--scheme", "unix", "--socket-path", self.path,
                    wait_for=["unix", "http"]) as s:
            serving = [l[20:] for l in s.lines if "Serving" in l]
            self.assertEqual(serving[0], f"Serving tandor at unix://{self.path}")
            self.assertTrue(serving[1].startswith("Serving tandor at http://"))
            code, body, _ = curl("--unix-socket", self.path, "-o", "/dev/null", "-w",
                                 "%{http_code}", "http://x/data/lumatrix-interfaces/state")
            self.assertEqual(body, b"404")
            s.signal()
            self.assertEqual(s.wait_exit(), 0)
            s.wait_line(f"Stopped serving tandor at unix://{self.path}$")
            self.assertFalse(os.path.exists(self.path))

    def test_stale_socket_file_fails_the_start(self):
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(self.path)
        stale.close()
        code, _, err = run("--scheme", "unix", "--socket-path", self.path)
        self.assertEqual(code, 1)
        self.assertIn("address already in use", err)
        self.assertTrue(os.path.exists(self.path))

    def test_help_opens_nothing(self):
        code, out, _ = run("--scheme", "unix", "--socket-path", self.path, "--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Usage:"))
        self.assertFalse(os.path.exists(self.path))


class StartFailures(unittest.TestCase):
    def test_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            code, _, err = run("--host", "127.0.0.1", "--port", str(port))
        self.assertEqual(code, 1)
        self.assertRegex(err, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*address already in use\n$")

    def test_negative_port_fails_when_opened(self):
        code, _, err = run("--port", "-1")
        self.assertEqual(code, 1)
        self.assertIn("invalid port", err)

    def test_environment_port(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with Server(env=clean_env(PORT=str(port)), wait_for=["http"]) as s:
            self.assertEqual(s.port("http"), port)


if __name__ == "__main__":
    unittest.main()
