#!/usr/bin/env bash
# Builds the Debian package of a configured build tree and checks it without installing it:
#   1. the packaged binary, run from the unpacked package, answers one request on each of a Unix
#      socket, HTTP and HTTPS on loopback and exits with status 0 after SIGTERM; the run is
#      traced, and the trace is checked against the sandbox of the unit;
#   2. the unit passes systemd-analyze verify, and its exposure level stays at most 2.0;
#   3. lintian reports no error and no warning;
#   4. cmake --install into another prefix writes a unit that names that prefix.
# Usage: scripts/package_test.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
started=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/tandor-package.XXXXXX")
tracer=
server=
cleanup() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
  [ -n "$tracer" ] && kill -KILL "$tracer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

rm -f "$dir"/tandor-server_*.deb
cmake --build "$dir" --target package >"$work/cpack" 2>&1 || fail "cpack failed: $(cat "$work/cpack")"
debs=("$dir"/tandor-server_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no package was built in $dir"
echo "package: built $deb"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb"
unit=usr/lib/systemd/system/tandor-server.service
for file in usr/bin/tandor-server $unit etc/default/tandor-server \
  usr/share/man/man1/tandor-server.1.gz usr/share/doc/tandor-server/README.md \
  usr/share/doc/tandor-server/copyright usr/share/doc/tandor-server/changelog.gz; do
  [ -f "$root/$file" ] || fail "$file is missing from the package"
done

# 1. The packaged binary against the real clients, under strace.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.crt" 2>/dev/null
env -u HOST -u PORT -u TLS_HOST -u TLS_PORT -u TLS_CERTIFICATE -u TLS_PRIVATE_KEY \
  -u TLS_CA_CERTIFICATE strace -f -qq -o "$work/trace" "$root/usr/bin/tandor-server" \
  --scheme unix --scheme http --scheme https --host 127.0.0.1 --port 0 --tls-port 0 \
  --socket-path "$work/tandor.sock" --tls-certificate "$work/server.crt" \
  --tls-key "$work/server.key" </dev/null >"$work/log" 2>&1 &
tracer=$!
for _ in $(seq 100); do
  [ "$(grep -c '^.* Serving tandor at ' "$work/log")" -eq 3 ] && break
  kill -0 "$tracer" 2>/dev/null || break
  sleep 0.1
done
http=$(sed -n 's|.* Serving tandor at http://||p' "$work/log")
https=$(sed -n 's|.* Serving tandor at https://||p' "$work/log")
[ -n "$http" ] && [ -n "$https" ] || fail "the server did not start: $(cat "$work/log")"
server=$(ps -o pid= --ppid "$tracer" | tr -d ' ')

path=/data/lumatrix-interfaces/logical-interface=1/
for target in "http://$http$path" "https://$https$path" "--unix-socket $work/tandor.sock http://localhost$path"; do
  # shellcheck disable=SC2086 # the Unix target carries its option
  status=$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' $target) || true
  [ "$status" = 200 ] || fail "GET $target answered ${status:-nothing}, not 200"
done

kill -TERM "$server"
for _ in $(seq 100); do
  kill -0 "$tracer" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$tracer" 2>/dev/null && fail "the server did not stop within 10 s of SIGTERM"
exit_status=0
wait "$tracer" || exit_status=$?
tracer=
server=
[ "$exit_status" = 0 ] || fail "the server exited with status $exit_status: $(cat "$work/log")"
echo "package: the packaged binary answered 200 on unix, http and https and stopped with status 0"
python3 tests/package/sandbox_check.py "$root/$unit" "$work/trace"

# 2. The unit, against the unpacked package and the system's own targets.
cp -a -n /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "/$unit" ||
  fail "systemd-analyze verify failed"
exposure=0
systemd-analyze security --offline=yes --root="$root" --threshold=20 --no-pager "/$unit" \
  >"$work/security" || exposure=$?
grep -E '^✗|Overall exposure' "$work/security"
[ "$exposure" = 0 ] || fail "the unit's exposure level is above 2.0"

# 3. lintian.
lint=0
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || lint=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lint" = 0 ] || fail "lintian reported an error or a warning"

# 4. cmake --install names its own prefix in the unit.
prefix=$work/prefix
cmake --install "$dir" --prefix "$prefix" >/dev/null
installed_unit=$prefix/lib/systemd/system/tandor-server.service
grep -qx "ExecStart=$prefix/bin/tandor-server .*" "$installed_unit" ||
  fail "the installed unit does not start $prefix/bin/tandor-server"
grep -qx "EnvironmentFile=-$prefix/etc/default/tandor-server" "$installed_unit" ||
  fail "the installed unit does not read $prefix/etc/default/tandor-server"
[ -x "$prefix/bin/tandor-server" ] && [ -f "$prefix/etc/default/tandor-server" ] ||
  fail "cmake --install did not install the binary and the defaults file"

echo "package: all checks passed in $((SECONDS - started)) s"
