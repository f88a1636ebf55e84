-- One fixed request per connection loop (method from WRK_METHOD), and a machine-readable summary.
wrk.method = os.getenv("WRK_METHOD") or "GET"

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT rps=%.0f p50_us=%d p99_us=%d requests=%d connect=%d read=%d write=%d timeout=%d status=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99),
    summary.requests, e.connect, e.read, e.write, e.timeout, e.status))
end
