#!/usr/bin/env python3
"""Hand-run benchmark of handlers that may wait, on the tests' build of the server
(build/tests/e2e/tandor-server-test-handlers, whose PUT of a logical interface sleeps `index` ms).

1. What the blocking pool costs a handler that may wait: wrk against GET of a logical interface
   (the entry point's inline handler) and PUT with index 0 (a may-wait handler that returns at
   once); the two bind and answer alike, so the difference is the pool's (its loop runs such a
   job itself, BlockingPool::Seat). Once with 64 connections, where any wake-up of a thread that
   slept shows in the throughput of clients that wait for each answer, and once with 256, enough
   to keep the server busy on either path.
2. The issue's load: CLIENTS connections sending the slow PUT (SLOW_MS) back to back for DURATION
   seconds while a probe sends the built-in 501 on a new connection in a loop; prints the probe's
   p50 and p99 and the slow requests answered against what the pool size allows.

Usage: bench/blocking.py [server binary]
Environment: SERVER_CPUS [4-7]  LOAD_CPUS [8-11]  DURATION [6]  CONNECTIONS [64,256]
             CLIENTS [64]  SLOW_MS [200]
Talks to loopback only; every process it starts is ended by its PID.
"""

import http.client
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    ROOT, "build/tests/e2e/tandor-server-test-handlers")
SERVER_CPUS = os.environ.get("SERVER_CPUS", "4-7")
LOAD_CPUS = os.environ.get("LOAD_CPUS", "8-11")
DURATION = int(os.environ.get("DURATION", "6"))
CLIENTS = int(os.environ.get("CLIENTS", "64"))
SLOW_MS = int(os.environ.get("SLOW_MS", "200"))
CONNECTIONS = [int(c) for c in os.environ.get("CONNECTIONS", "64,256").split(",")]
POOL_THREADS = 64  # BlockingPool::kDefaultThreads
HOST = "127.0.0.1"


def start_server():
    proc = subprocess.Popen(["taskset", "-c", SERVER_CPUS, BINARY, "--host", HOST, "--port", "0"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if m := re.search(r"Serving tandor at http://\S+:(\d+)", line):
            return proc, int(m.group(1))
    raise SystemExit("the server did not start")


def wrk(port, method, path, connections):
    with tempfile.NamedTemporaryFile("w", suffix=".lua") as script:
        script.write(f'wrk.method = "{method}"\n')
        script.flush()
        out = subprocess.run(
            ["taskset", "-c", LOAD_CPUS, "wrk", "-t4", f"-c{connections}", f"-d{DURATION}s",
             "--latency", "-s", script.name, f"http://{HOST}:{port}{path}"],
            capture_output=True, text=True, timeout=DURATION + 30).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    # Anchored to the latency distribution's lines: a column of the thread stats may end in "50%".
    p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1)
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)
    return rate, p50, p99


def slow_load(port):
    stop = threading.Event()
    answered = [0] * CLIENTS

    def client(i):
        conn = http.client.HTTPConnection(HOST, port, timeout=30)
        while not stop.is_set():
            conn.request("PUT", f"/data/lumatrix-interfaces/logical-interface={SLOW_MS}/")
            conn.getresponse().read()
            answered[i] += 1
        conn.close()

    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(CLIENTS)]
    for t in threads:
        t.start()
    latencies = []
    start = time.monotonic()
    while time.monotonic() - start < DURATION:
        t0 = time.monotonic()
        conn = http.client.HTTPConnection(HOST, port, timeout=30)
        conn.request("GET", "/data/lumatrix-interfaces/routes/")
        conn.getresponse().read()
        conn.close()
        latencies.append(time.monotonic() - t0)
    took = time.monotonic() - start
    stop.set()
    for t in threads:
        t.join(30)
    latencies.sort()
    pick = lambda p: latencies[min(len(latencies) - 1, int(len(latencies) * p))] * 1000
    allowed = min(CLIENTS, POOL_THREADS) * took * 1000 / SLOW_MS
    return pick(0.5), pick(0.99), len(latencies), sum(answered), allowed, took


def main():
    subprocess.run([os.path.join(ROOT, "scripts/deps.sh"), "bench"], stdout=sys.stderr, check=True)
    proc, port = start_server()
    try:
        for connections in CONNECTIONS:
            path = "/data/lumatrix-interfaces/logical-interface=0/"
            inline = wrk(port, "GET", path, connections)
            pooled = wrk(port, "PUT", path, connections)
            print(f"may wait against inline, wrk -t4 -c{connections} {DURATION}s, "
                  f"server on CPUs {SERVER_CPUS}:")
            for name, (rate, p50, p99) in (("inline   GET", inline), ("may wait PUT", pooled)):
                print(f"  {name}  {rate:>10.0f} req/s  p50 {p50:>8}  p99 {p99:>8}")
            print(f"  may wait / inline throughput {pooled[0] / inline[0]:.2f}")
        p50, p99, probes, slow, allowed, took = slow_load(port)
        print(f"{CLIENTS} clients sending a {SLOW_MS} ms PUT back to back for {took:.1f} s:")
        print(f"  probe p50 {p50:.2f} ms  p99 {p99:.2f} ms  ({probes} probes)")
        print(f"  slow requests answered {slow} of {allowed:.0f} the pool allows "
              f"({100 * slow / allowed:.0f} %)")
    finally:
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    main()
