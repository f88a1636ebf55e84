#!/usr/bin/env python3
"""Small measuring tools for bench/load.sh: free ports, idle connections and their memory,
start-up time, h2load statistics and the final table. Standard library only."""

import argparse
import os
import socket
import ssl
import statistics
import subprocess
import sys
import time


def free_ports(args):
    # Bound all at once so the same port is not handed out twice.
    socks = []
    for _ in range(args.count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        socks.append(s)
    print(" ".join(str(s.getsockname()[1]) for s in socks))
    for s in socks:
        s.close()


def read_status(pid):
    """VmRSS and VmHWM of one process, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def read_pss(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def memory(pids):
    """Summed VmRSS, VmHWM and Pss over the given processes, in KiB."""
    total = {"rss": 0, "hwm": 0, "pss": 0}
    for pid in pids:
        status = read_status(pid)
        total["rss"] += status["VmRSS"]
        total["hwm"] += status["VmHWM"]
        total["pss"] += read_pss(pid)
    return total


def recv_response(sock, deadline):
    """Reads until a complete header block arrived plus the body its Content-Length announces."""
    data = b""
    while True:
        head, sep, body = data.partition(b"\r\n\r\n")
        if sep:
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(body) >= length:
                return head.split(b"\r\n", 1)[0]
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the answer was complete")
        data += chunk


def h2_frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + \
        payload


def h2_request(path):
    """The client preface, an empty SETTINGS frame and GET of the path on stream 1 (HPACK static
    entries and literals that are not indexed)."""
    block = b"\x82\x87\x04" + bytes([len(path)]) + path.encode() + b"\x01\x09127.0.0.1"
    return (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(4, 0, 0) +
            h2_frame(1, 0x5, 1, block))


def recv_h2_response(sock, deadline):
    """Reads frames until stream 1 ends; returns a status-line-like text for the check."""
    data = b""
    while True:
        while len(data) >= 9 and len(data) >= 9 + int.from_bytes(data[:3], "big"):
            length, kind, flags = int.from_bytes(data[:3], "big"), data[3], data[4]
            stream = int.from_bytes(data[5:9], "big") & 0x7fffffff
            data = data[9 + length:]
            if stream == 1 and kind in (0, 1) and flags & 0x1:
                return b"HTTP/2 200 "
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the answer was complete")
        data += chunk


def idle(args):
    """Opens COUNT kept-alive connections, one answered request on each, then reports memory.
    With --tls ALPN the connections are TLS, speaking HTTP/1.1 or (with h2) HTTP/2."""
    pids = [int(p) for p in args.pids.split(",")]
    for pid in pids:
        read_status(pid)  # fails early on a wrong PID
    request = (f"GET {args.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode()
    receive = recv_response
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols([args.tls])
        if args.tls == "h2":
            request, receive = h2_request(args.path), recv_h2_response
    before = memory(pids)["rss"]
    deadline = time.monotonic() + args.timeout
    socks = []
    try:
        for _ in range(args.count):
            s = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout)
            if context:
                s = context.wrap_socket(s)
            s.sendall(request)
            socks.append(s)
        for s in socks:
            status = receive(s, deadline)
            if b" 200 " not in status + b" ":
                raise RuntimeError(f"unexpected answer {status!r}")
        time.sleep(args.settle)
        # Every connection must still be open, or the figure would not be the one asked for.
        for s in socks:
            s.setblocking(False)
            try:
                if s.recv(1) == b"":
                    raise RuntimeError("the server closed an idle connection before measuring")
            except (BlockingIOError, ssl.SSLWantReadError):
                pass
        m = memory(pids)
        per_connection = (m["rss"] - before) / len(socks)
        print(f"rss={m['rss']} hwm={m['hwm']} pss={m['pss']} open={len(socks)} "
              f"per_connection_kib={per_connection:.1f}")
    finally:
        for s in socks:
            s.close()


def idle_memory(args):
    m = memory([int(p) for p in args.pids.split(",")])
    print(f"rss={m['rss']} hwm={m['hwm']} pss={m['pss']}")


def answered(port, path):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
            return recv_response(s, time.monotonic() + 1).split(b" ")[1] == b"200"
    except OSError:
        return False


def startup(args):
    """Median time from spawning the command to its first 200 answer, over RUNS runs.
    The command line may hold {run}, replaced by the run number (for per-run paths)."""
    times = []
    for run in range(args.runs):
        cmd = [part.replace("{run}", str(run)) for part in args.command]
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            deadline = start + args.timeout
            while not answered(args.port, args.path):
                if proc.poll() is not None:
                    sys.exit(f"startup: {cmd[0]} exited with {proc.returncode} before answering")
                if time.monotonic() > deadline:
                    sys.exit(f"startup: no 200 within {args.timeout}s")
                time.sleep(0.0005)
            times.append((time.monotonic() - start) * 1000)
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    print(f"median_ms={statistics.median(times):.2f} runs=" + ",".join(f"{t:.2f}" for t in times))


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = max(0, min(len(sorted_values) - 1, round(p / 100 * len(sorted_values) + 0.5) - 1))
    return sorted_values[k]


def h2stats(args):
    """Throughput from h2load's summary and p50/p99 from its per-request log (microseconds)."""
    rps = None
    succeeded = failed = 0
    with open(args.output) as f:
        for line in f:
            if line.startswith("finished in"):
                rps = float(line.split(",")[1].split()[0])
            elif line.startswith("requests:"):
                fields = dict(
                    (part.split()[1], int(part.split()[0])) for part in line[9:].split(",")
                    if len(part.split()) >= 2 and part.split()[0].isdigit())
                succeeded = fields.get("succeeded", 0)
                failed = fields.get("failed", 0) + fields.get("errored", 0)
    if rps is None:
        sys.exit("h2stats: no summary in h2load output")
    latencies = []
    statuses = set()
    with open(args.log) as f:
        for line in f:
            parts = line.split("\t")
            if len(parts) >= 3:
                statuses.add(parts[1])
                latencies.append(int(parts[2]))
    latencies.sort()
    print(f"rps={rps:.0f} p50_us={percentile(latencies, 50)} p99_us={percentile(latencies, 99)}"
          f" ok={succeeded} failed={failed} statuses={'/'.join(sorted(statuses))}")


# Each row: key, label, unit, target kind (min ratio / max ratio / absolute max), bound.
CASES = [
    ("h1_tcp_200", "HTTP/1.1 TCP GET 200"),
    ("h1_tcp_501", "HTTP/1.1 TCP DELETE 501"),
    ("h1_unix_200", "HTTP/1.1 Unix GET 200"),
    ("h1_unix_501", "HTTP/1.1 Unix DELETE 501"),
    ("h2_tls_200", "HTTP/2 TLS GET 200"),
]
# Each row: key, label, unit, target kind (min ratio / max ratio / absolute max), bound.
ROWS = []
for key, label in CASES:
    h2 = key.startswith("h2")
    ROWS += [
        (f"{key}.rps", f"{label} throughput", "req/s", "ratio>=", 0.8),
        (f"{key}.p50", f"{label} p50", "ms", None, None),
        (f"{key}.p99", f"{label} p99", "ms", None if h2 else "ratio<=", None if h2 else 1.5),
        (f"{key}.cpu", f"{label} server CPU per request", "us", None, None),
        (f"{key}.uinstr", f"{label} user instructions per request", "instr", None, None),
    ]
ROWS += [
    ("rss_idle.rss", "RSS idle", "KiB", None, None),
    ("rss_idle.pss", "PSS idle", "KiB", None, None),
    ("rss_conns.rss", "RSS with 1,000 idle connections", "KiB", "ratio<=", 1.0),
    ("rss_conns.pss", "PSS with 1,000 idle connections", "KiB", None, None),
    ("rss_conns.hwm", "peak RSS (VmHWM) up to 1,000 idle connections", "KiB", None, None),
    ("tls_conn.http1", "RSS per idle TLS HTTP/1.1 connection", "KiB", "ratio<=", 1.0),
    ("tls_conn.h2", "RSS per idle TLS HTTP/2 connection", "KiB", "ratio<=", 1.0),
    ("rss_load.hwm", "peak RSS (VmHWM) after the load runs", "KiB", None, None),
    ("startup.median", "start-up to first 200 (median)", "ms", "abs<", 50.0),
]


def table(args):
    runs = {}
    with open(args.results) as f:
        for line in f:
            server, key, value = line.rstrip("\n").split("\t")
            if value not in ("", "n/a"):
                runs.setdefault((server, key), []).append(float(value))
    results = {k: statistics.median(v) for k, v in runs.items()}
    header = ("measure", "unit", "tandor", "nginx", "tandor/nginx", "target", "verdict")
    lines = [header]
    verdicts = {"PASS": 0, "FAIL": 0}
    for key, label, unit, kind, bound in ROWS:
        tv, nv = results.get(("tandor", key)), results.get(("nginx", key))
        ratio = tv / nv if tv is not None and nv else None
        target, verdict = "", ""
        if kind == "ratio>=":
            target = f">= {bound} x nginx"
            ok = ratio is not None and ratio >= bound
        elif kind == "ratio<=":
            target = f"<= {bound} x nginx"
            ok = ratio is not None and ratio <= bound
        elif kind == "abs<":
            target = f"< {bound:g} {unit}"
            ok = tv is not None and tv < bound
        if kind:
            measured = tv is not None and (kind == "abs<" or nv is not None)
            verdict = ("PASS" if ok else "FAIL") if measured else "NOT MEASURED"
            if verdict in verdicts:
                verdicts[verdict] += 1

        def fmt(v):
            if v is None:
                return "n/a"
            return f"{v:,.0f}" if abs(v) >= 100 else f"{v:.3f}"

        lines.append((label, unit, fmt(tv), fmt(nv), f"{ratio:.2f}" if ratio else "n/a",
                      target, verdict))
    widths = [max(len(row[i]) for row in lines) for i in range(len(header))]
    for i, row in enumerate(lines):
        print("  ".join(cell.ljust(widths[j]) if j in (0, 1, 5, 6) else cell.rjust(widths[j])
                        for j, cell in enumerate(row)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    print(f"\n{verdicts['PASS']} passed, {verdicts['FAIL']} failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest="tool", required=True)
    p = sub.add_parser("ports")
    p.add_argument("count", type=int)
    p.set_defaults(func=free_ports)
    p = sub.add_parser("idle")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pids", required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--settle", type=float, default=1.0)
    p.add_argument("--timeout", type=float, default=30.0)
    p.add_argument("--tls", choices=("http/1.1", "h2"), help="ALPN protocol of TLS connections")
    p.set_defaults(func=idle)
    p = sub.add_parser("memory")
    p.add_argument("--pids", required=True)
    p.set_defaults(func=idle_memory)
    p = sub.add_parser("startup")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--timeout", type=float, default=10.0)
    p.add_argument("command", nargs=argparse.REMAINDER)
    p.set_defaults(func=startup)
    p = sub.add_parser("h2stats")
    p.add_argument("output")
    p.add_argument("log")
    p.set_defaults(func=h2stats)
    p = sub.add_parser("table")
    p.add_argument("results")
    p.set_defaults(func=table)
    args = parser.parse_args()
    if args.func is startup and args.command[:1] == ["--"]:
        args.command = args.command[1:]
    args.func(args)


if __name__ == "__main__":
    main()
