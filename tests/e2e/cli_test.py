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
with open(os.path.join(os.environ["TANDOR_SOURCE_DIR"], "tests/data/help_80.txt")) as golden:
    HELP = golden.read()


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
