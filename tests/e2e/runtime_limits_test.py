"""The limits taken from the environment: a bad value ends the start before anything listens."""

import os
import signal
import tempfile
import unittest

from harness import Server, clean_env, run


class EnvironmentLimits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tandor-e2e-")
        self.socket = os.path.join(self.dir.name, "tandor.sock")
        self.args = ("--scheme", "unix", "--scheme", "http", "--host", "127.0.0.1",
                     "--socket-path", self.socket)

    def tearDown(self):
        self.dir.cleanup()

    def test_bad_value_is_one_line_and_status_1_with_nothing_listening(self):
        cases = [
            ({"TANDOR_HANDLER_THREADS": "0"},
             'invalid TANDOR_HANDLER_THREADS "0": must be 1 to 1024'),
            ({"TANDOR_REQUEST_MEMORY": "bogus"},
             "invalid TANDOR_REQUEST_MEMORY \"bogus\": invalid size: 'bogus'"),
        ]
        for extra, message in cases:
            with self.subTest(env=extra):
                code, out, err = run(*self.args, env=clean_env(**extra))
                self.assertEqual((code, out, err), (1, "", message + "\n"))
                self.assertFalse(os.path.exists(self.socket))

    def test_good_values_serve(self):
        env = clean_env(TANDOR_HANDLER_THREADS="1", TANDOR_REQUEST_MEMORY="2MiB")
        with Server(*self.args, env=env, wait_for=["unix", "http"]) as s:
            self.assertTrue(os.path.exists(self.socket))
            s.signal(signal.SIGTERM)
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
