#!/usr/bin/env bash
# Builds the Debian package of a configured build tree and checks it without installing it:
#   1. the packaged binary, run from the unpacked package, answers one request on each of a Unix
#      socket, HTTP and HTTPS on loopback, reloads its TLS files on SIGHUP and exits with status 0
#      after SIGTERM, telling a NOTIFY_SOCKET READY=1, RELOADING=1, READY=1 and STOPPING=1 as a
#      Type=notify service manager expects; the run is traced, and the trace is checked against
#      the sandbox of the unit;
#   2. the unit is Type=notify with a SIGHUP ExecReload, passes systemd-analyze verify, and its
#      exposure level stays at most 2.0;
#   3. lintian reports no error and no warning;
#   4. cmake --install into another prefix writes a unit that names that prefix;
#   5. the maintainer scripts, run as dpkg runs them for a root directory (DPKG_ROOT) on a scratch
#      root, with systemctl and deb-systemd-invoke replaced by recorders: install, remove and
#      install again leave the unit enabled and not masked, and purge leaves no trace; systemd's
#      own offline reading (systemctl --root) judges the state;
#   6. the manual page shows every option of --help with its text.
# Usage: scripts/package_test.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
started=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/tandor-package.XXXXXX")
tracer=
server=
notifier=
cleanup() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
  [ -n "$tracer" ] && kill -KILL "$tracer" 2>/dev/null
  [ -n "$notifier" ] && kill -KILL "$notifier" 2>/dev/null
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

# 1. The packaged binary against the real clients, under strace, with a service manager's
# notification socket that records what it is told.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.crt" 2>/dev/null
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(60)
with open(sys.argv[2], "w") as out:
    while (m := s.recv(4096).decode()) != "STOPPING=1":
        print(m.replace("\n", " "), file=out, flush=True)
    print(m, file=out)
' "$work/notify" "$work/notified" &
notifier=$!
for _ in $(seq 100); do
  [ -S "$work/notify" ] && break
  sleep 0.05
done
NOTIFY_SOCKET=$work/notify env -u HOST -u PORT -u TLS_HOST -u TLS_PORT -u TLS_CERTIFICATE \
  -u TLS_PRIVATE_KEY -u TLS_CA_CERTIFICATE strace -f -qq -o "$work/trace" "$root/usr/bin/tandor-server" \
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

kill -HUP "$server"
for _ in $(seq 100); do
  grep -q 'SIGHUP: TLS configuration reloaded' "$work/log" && break
  sleep 0.1
done
grep -q 'SIGHUP: TLS configuration reloaded' "$work/log" ||
  fail "SIGHUP did not reload the TLS configuration: $(cat "$work/log")"
status=$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "https://$https$path") || true
[ "$status" = 200 ] || fail "GET https://$https$path after SIGHUP answered ${status:-nothing}"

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
wait "$notifier" || fail "the notification socket did not hear STOPPING=1: $(cat "$work/notified")"
notifier=
sed -E 's/MONOTONIC_USEC=[0-9]+/MONOTONIC_USEC=N/' "$work/notified" >"$work/notified.text"
printf '%s\n' READY=1 'RELOADING=1 MONOTONIC_USEC=N' READY=1 STOPPING=1 |
  cmp -s - "$work/notified.text" || fail "the service manager was told: $(cat "$work/notified")"
echo "package: NOTIFY_SOCKET heard READY=1, RELOADING=1, READY=1 and STOPPING=1"
python3 tests/package/sandbox_check.py "$root/$unit" "$work/trace"

# 2. The unit, against the unpacked package and the system's own targets.
grep -qx 'Type=notify' "$root/$unit" || fail "the unit is not Type=notify"
grep -qx 'ExecReload=kill -HUP $MAINPID' "$root/$unit" || fail "the unit does not reload by SIGHUP"
cp -a -n /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
# ExecReload's kill comes from procps, a dependency of the package.
mkdir -p "$root/bin" && cp /bin/kill "$root/bin/"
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

# 5. Install, remove, install again and purge, as dpkg runs the maintainer scripts for a root
# directory: deb-systemd-helper keeps its state under DPKG_ROOT; nothing touches the host's
# systemd (systemctl and deb-systemd-invoke only record their calls).
scratch=$work/scratch
mkdir -p "$scratch/$(dirname "$unit")" "$work/stubs"
dpkg-deb -e "$deb" "$work/control"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/invoked" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
version=$(dpkg-deb -f "$deb" Version)
maintainer() {
  DPKG_ROOT=$scratch DPKG_MAINTSCRIPT_PACKAGE=tandor-server DPKG_MAINTSCRIPT_NAME=$1 \
    PATH=$work/stubs:$PATH sh -e "$work/control/$1" "${@:2}" ||
    fail "$1 ${*:2} failed"
}
unit_state() { /usr/bin/systemctl --root="$scratch" is-enabled tandor-server.service 2>/dev/null; }
install_unit() { cp "$root/$unit" "$scratch/$unit"; }
remove_unit() { rm -f "$scratch/$unit"; }
install_unit
maintainer postinst configure ''
[ "$(unit_state)" = enabled ] || fail "a first installation leaves the unit $(unit_state)"
maintainer prerm remove
remove_unit
maintainer postrm remove
[ "$(unit_state)" = masked ] || fail "removal leaves the unit $(unit_state), not masked"
install_unit
maintainer postinst configure "$version"
[ "$(unit_state)" = enabled ] || fail "installing again after removal leaves the unit $(unit_state)"
maintainer prerm remove
remove_unit
maintainer postrm remove
maintainer postrm purge
leftover=$(find "$scratch/etc" "$scratch/var" -name 'tandor-server*' 2>/dev/null)
[ -z "$leftover" ] || fail "purge left $leftover"
echo "package: install, remove, install again: enabled, not masked; purge leaves nothing"

# 6. The manual page against --help.
python3 tests/package/manpage_check.py "$root/usr/bin/tandor-server" \
  "$root/usr/share/man/man1/tandor-server.1.gz"

echo "package: all checks passed in $((SECONDS - started)) s"
