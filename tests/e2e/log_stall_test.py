"""A standard error that is not read for a while: requests are still answered, the lines that did
not fit are counted in one log line, and the shutdown lines still come out."""

import fcntl
import os
import queue
import re
import select
import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import SERVER, check_sanitizer_output, clean_env

CONNECTIONS = 8
REQUESTS_EACH = 1250
STALL_SECONDS = 10
# Long targets make long access lines, so the log's queue fills well before the last request.
PAD = "p" * 200
ACCESS = re.compile(r'access: 127\.0\.0\.1:\d+ - "GET /stall/c(\d+)/r(\d+)/p+ HTTP/1\.1" 404 ')
DROPPED = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
                     r"log: (\d+) lines? dropped: standard error was not read$")


def read_line(fd, pending, deadline):
    """The next line of the pipe, waiting until the deadline; None at its end."""
    while b"\n" not in pending:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError(f"no complete line in time; have {bytes(pending)!r}")
        chunk = os.read(fd, 65536)
        if not chunk:
            return None
        pending += chunk
    line, _, rest = bytes(pending).partition(b"\n")
    pending[:] = rest
    return line.decode("utf-8", "replace")


def requests_on_one_connection(port, connection, answered):
    """Sends this connection's requests one after another, keeping it alive; counts the answers."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        buffer = b""
        for i in range(REQUESTS_EACH):
            s.sendall(f"GET /stall/c{connection}/r{i}/{PAD} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            while b"\r\n\r\n" not in buffer:
                chunk = s.recv(65536)
                if not chunk:
                    return
                buffer += chunk
            head, _, buffer = buffer.partition(b"\r\n\r\n")
            length = int(re.search(rb"\r\ncontent-length: *(\d+)", head, re.I).group(1))
            while len(buffer) < length:
                chunk = s.recv(65536)
                if not chunk:
                    return
                buffer += chunk
            buffer = buffer[length:]
            if head.startswith(b"HTTP/1.1 404 "):
                answered[connection] += 1


class LogStall(unittest.TestCase):
    def test_requests_pass_a_standard_error_nobody_reads(self):
        proc = subprocess.Popen([SERVER, "--scheme", "http", "--host", "127.0.0.1"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, env=clean_env(TANDOR_ACCESS_LOG="1"))
        fd = proc.stderr.fileno()
        lines = []
        try:
            # The smallest pipe: the server feels the stall after a dozen lines.
            fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)
            pending = bytearray()
            port = None
            deadline = time.monotonic() + 10
            while (line := read_line(fd, pending, deadline)) is not None:
                lines.append(line)
                if m := re.search(r"Serving tandor at http://\S+:(\d+)$", line):
                    port = int(m.group(1))
                    break
            self.assertIsNotNone(port, lines)

            # Standard error is not read from here on.
            stall_start = time.monotonic()
            answered = [0] * CONNECTIONS
            clients = [threading.Thread(target=requests_on_one_connection, args=(port, c, answered))
                       for c in range(CONNECTIONS)]
            for client in clients:
                client.start()
            for client in clients:
                client.join(timeout=120)
            burst = time.monotonic() - stall_start
            self.assertEqual(answered, [REQUESTS_EACH] * CONNECTIONS)
            print(f"  [{CONNECTIONS * REQUESTS_EACH} requests answered in {burst:.2f} s while "
                  "standard error was not read]", flush=True)
            # The stall outlasts the burst: the server keeps waiting on its reader meanwhile.
            time.sleep(max(0.0, STALL_SECONDS - burst))

            # Read again: the line that counts the dropped lines comes once the queue is written.
            rest = queue.Queue()

            def read_rest():
                while (line := read_line(fd, pending, time.monotonic() + 60)) is not None:
                    rest.put(line)
                rest.put(None)

            reader = threading.Thread(target=read_rest, daemon=True)
            reader.start()
            deadline = time.monotonic() + 30
            while not any(DROPPED.match(l) for l in lines):
                line = rest.get(timeout=max(0.01, deadline - time.monotonic()))
                self.assertIsNotNone(line, lines[-5:])
                lines.append(line)

            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
            reader.join(timeout=30)
            while (line := rest.get(timeout=5)) is not None:
                lines.append(line)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=10)
            proc.stderr.close()
        check_sanitizer_output("\n".join(lines))

        # Every request has its line, or is counted in a report; each connection's lines, which
        # one loop thread logs, come in the order of its requests.
        dropped = sum(int(m.group(1)) for l in lines if (m := DROPPED.match(l)))
        last = [-1] * CONNECTIONS
        logged = 0
        for line in lines:
            if m := ACCESS.search(line):
                connection, request = int(m.group(1)), int(m.group(2))
                self.assertGreater(request, last[connection], line)
                last[connection] = request
                logged += 1
        print(f"  [{logged} access lines written, {dropped} dropped]", flush=True)
        self.assertGreater(dropped, 0)
        self.assertEqual(logged + dropped, CONNECTIONS * REQUESTS_EACH)
        messages = [line[20:] for line in lines]
        self.assertIn("Shutting down... ", messages)
        self.assertTrue(any(m.startswith("Stopped serving tandor at http://") for m in messages),
                        lines[-5:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
