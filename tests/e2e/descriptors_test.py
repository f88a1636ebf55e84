"""A process short of file descriptors: at start-up, and for a moment while serving."""

import os
import resource
import socket
import subprocess
import unittest

from harness import SERVER, Server, check_sanitizer_output, clean_env

GET = b"GET /data/lumatrix-interfaces/logical-interface=1/ HTTP/1.1\r\nHost: x\r\n\r\n"


def skip_under_address_sanitizer(test):
    # The undefined-behaviour checks of that build read object types through a pipe of their own;
    # without a descriptor for it they report sound code as broken.
    reason = "the sanitizer needs descriptors of its own"
    return unittest.skipIf(os.environ.get("TANDOR_SANITIZER") == "address", reason)(test)


def answered(connection):
    return connection.recv(4096).startswith(b"HTTP/1.1 200 OK")


@skip_under_address_sanitizer
class DescriptorShortage(unittest.TestCase):
    def test_serving_resumes_once_descriptors_are_back(self):
        with Server("--host", "127.0.0.1", wait_for=["http"]) as s:
            port, pid = s.port("http"), s.proc.pid
            limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            in_use = len(os.listdir(f"/proc/{pid}/fd"))
            # Only the soft limit, which is what runs out; raising it back needs no privilege.
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use + 2, limits[1]))
            clients = []
            try:
                for _ in range(5):
                    clients.append(socket.create_connection(("127.0.0.1", port), timeout=10))
                    self.addCleanup(clients[-1].close)
                    clients[-1].sendall(GET)
                s.wait_line(r"http: Accept error: accept tcp \S+: accept4: too many open files; "
                            r"retrying in \d+m?s$")
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
            for i, client in enumerate(clients):
                self.assertTrue(answered(client), f"connection {i + 1} of 5")
            with socket.create_connection(("127.0.0.1", port), timeout=10) as late:
                late.sendall(GET)
                self.assertTrue(answered(late))

    def test_loops_without_descriptors_fail_the_start(self):
        # Standard input, output and error, and one more: too few for the first loop.
        def few_descriptors():
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, hard))

        p = subprocess.run([SERVER, "--host", "127.0.0.1"], stdin=subprocess.DEVNULL,
                           capture_output=True, env=clean_env(), timeout=20,
                           preexec_fn=few_descriptors)
        err = p.stderr.decode()
        check_sanitizer_output(err)
        self.assertEqual(p.returncode, 1, err)
        self.assertRegex(err, r"^\S+ \S+ start the event loops: \S+: too many open files\n\Z")


if __name__ == "__main__":
    unittest.main()
