"""Graceful shutdown under reconnecting load: closed connections are never waited for."""

import shutil
import signal
import subprocess
import time
import unittest

from harness import Server, WithCertificates

PATH = "/data/lumatrix-interfaces/logical-interface=1/"
TRIES = 10


@unittest.skipUnless(shutil.which("wrk"), "wrk is not installed")
class ShutdownUnderLoad(WithCertificates):
    def test_sigterm_under_load_on_both_listeners_exits_at_once(self):
        times = []
        for _ in range(TRIES):
            with Server("--scheme", "http", "--scheme", "https", "--host", "127.0.0.1",
                        "--tls-host", "127.0.0.1", "--tls-port", "0", *self.certs.tls_args(),
                        "--graceful-timeout", "10s", wait_for=["http", "https"]) as s:
                loads = [subprocess.Popen(["wrk", "-t1", "-c8", "-d4s", s.url(PATH, scheme)],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                         for scheme in ("http", "https")]
                try:
                    time.sleep(1.5)
                    start = time.monotonic()
                    s.signal(signal.SIGTERM)
                    self.assertEqual(s.wait_exit(timeout=15), 0)
                    times.append(time.monotonic() - start)
                finally:
                    for load in loads:
                        load.kill()
                        load.wait(timeout=10)
                self.assertFalse([l for l in s.lines if "context deadline exceeded" in l], s.lines)
        print(f"  [exit after SIGTERM: {[round(t, 3) for t in times]} s]", flush=True)
        self.assertLess(max(times), 1.0, times)


if __name__ == "__main__":
    unittest.main(verbosity=2)
