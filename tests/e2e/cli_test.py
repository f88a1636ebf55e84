"""The command line of the real binary: help output, option errors, exit statuses."""

import fcntl
import os
import pty
import struct
import subprocess
import termios
import unittest

SERVER = os.environ["TANDOR_SERVER"]

# Standard input is not a terminal in these runs, so the help is wrapped at 80 columns.
HELP = """Usage:
  tandor-server [OPTIONS]

This module defines Ethernet and IP management interfaces support for
Orvex's Lumatrix Platform.

Application Options:
      --scheme=            the listeners to enable, this can be repeated and
                           defaults to the schemes in the swagger spec
      --cleanup-timeout=   grace period for which to wait before killing idle
                           connections (default: 10s)
      --graceful-timeout=  grace period for which to wait before shutting down
                           the server (default: 15s)
      --max-header-size=   controls the maximum number of bytes the server will
                           read parsing the request header's keys and values,
                           including the request line. It does not limit the
                           size of the request body. (default: 1MiB)
      --socket-path=       the unix socket to listen on (default:
                           /var/run/tandor.sock)
      --host=              the IP to listen on (default: localhost) [$HOST]
      --port=              the port to listen on for insecure connections,
                           defaults to a random value [$PORT]
      --listen-limit=      limit the number of outstanding requests
      --keep-alive=        sets the TCP keep-alive timeouts on accepted
                           connections. It prunes dead TCP connections ( e.g.
                           closing laptop mid-download) (default: 3m)
      --read-timeout=      maximum duration before timing out read of the
                           request (default: 30s)
      --write-timeout=     maximum duration before timing out write of the
                           response (default: 60s)
      --tls-host=          the IP to listen on for tls, when not specified it's
                           the same as --host [$TLS_HOST]
      --tls-port=          the port to listen on for secure connections,
                           defaults to a random value [$TLS_PORT]
      --tls-certificate=   the certificate to use for secure connections
                           [$TLS_CERTIFICATE]
      --tls-key=           the private key to use for secure connections
                           [$TLS_PRIVATE_KEY]
      --tls-ca=            the certificate authority file to be used with
                           mutual tls auth [$TLS_CA_CERTIFICATE]
      --tls-listen-limit=  limit the number of outstanding requests
      --tls-keep-alive=    sets the TCP keep-alive timeouts on accepted
                           connections. It prunes dead TCP connections ( e.g.
                           closing laptop mid-download)
      --tls-read-timeout=  maximum duration before timing out read of the
                           request
      --tls-write-timeout= maximum duration before timing out write of the
                           response

Help Options:
  -h, --help               Show this help message

"""


def run(*args):
    with open(os.devnull, "rb") as stdin:
        return subprocess.run([SERVER, *args], stdin=stdin, capture_output=True, timeout=30)


class CommandLineTest(unittest.TestCase):
    def test_help_goes_to_stdout_with_status_0(self):
        for args in (["--help"], ["-h"], ["--help", "--nosuch"], ["word", "--help"]):
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout.decode(), HELP)
                self.assertEqual(done.stderr, b"")

    def test_help_wraps_to_the_terminal_on_stdin(self):
        controller, terminal = pty.openpty()
        try:
            fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 60, 0, 0))
            done = subprocess.run([SERVER, "--help"], stdin=terminal, capture_output=True,
                                  timeout=30)
        finally:
            os.close(terminal)
            os.close(controller)
        self.assertEqual(done.returncode, 0)
        lines = done.stdout.decode().split("\n")
        self.assertLessEqual(max(len(line) for line in lines), 60)
        self.assertIn("      --host=              the IP to listen on (default:", lines)
        self.assertIn("                           localhost) [$HOST]", lines)

    def test_errors_are_one_line_on_stderr_with_status_1(self):
        cases = [
            (["--nosuch"], "unknown flag `nosuch'"),
            (["--nosuch", "--help"], "unknown flag `nosuch'"),
            (["--port"], "expected argument for flag `--port'"),
            (["--host", "-x"], "expected argument for flag `--host', but got option `-x'"),
            (["--help=x"], "bool flag `-h, --help' cannot have an argument"),
            (["--max-header-size", "10 bytes"],
             "invalid argument for flag `--max-header-size' (expected byte size): "
             "invalid size: '10 bytes'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), message + "\n")
                self.assertEqual(done.stdout, b"")


if __name__ == "__main__":
    unittest.main()
