#!/usr/bin/env python3
"""Checks a system-call trace of the server against the sandbox its systemd unit sets up.

Usage: sandbox_check.py UNIT STRACE_LOG

The unit's system-call filter, address families, write-xor-execute rule and /proc subset are
enforced by systemd only when the service runs; this replays what the traced run did against
them, so a filter that would break the service fails here rather than on a host. The trace comes
from `strace -f -qq -o LOG`.
"""

import re
import subprocess
import sys

CALL = re.compile(r"^\d+\s+(?:<\.\.\. )?([a-z_0-9]+)[( ]")
SOCKET = re.compile(r"^\d+\s+socket(?:pair)?\((AF_\w+)")
MAPPING = re.compile(r"^\d+\s+(?:mmap|mprotect|pkey_mprotect)\(.*PROT_WRITE\|PROT_EXEC")
PROC_OPEN = re.compile(r'^\d+\s+(?:open|openat|openat2|stat|newfstatat|statx|access|faccessat2?)'
                       r'\([^"]*"(/proc/[^"]*)"')
PROC_PROCESS = re.compile(r"^/proc/(self|thread-self|\d+)(/|$)")


def unit_values(unit_text, key):
    return [line.split("=", 1)[1].strip() for line in unit_text.splitlines()
            if line.startswith(key + "=")]


def syscall_groups():
    """Every named group of `systemd-analyze syscall-filter`, as {name: [members]}."""
    text = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"], check=True,
                          capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in text.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
        elif not line.strip():
            current = None
    return groups


def expand(names, groups):
    out = set()
    for name in names:
        out |= expand(groups[name], groups) if name.startswith("@") else {name}
    return out


def allowed_calls(filters, groups):
    """Applies SystemCallFilter= lines in order: an allow list (which systemd always extends by
    @default) narrowed by the "~" lines. Returns (allowed or None, denied)."""
    allowed, denied = None, set()
    for value in filters:
        invert = value.startswith("~")
        names = expand(value.lstrip("~").split(), groups)
        if invert:
            if allowed is None:
                denied |= names
            else:
                allowed -= names
        else:
            if allowed is None:
                allowed = expand(["@default"], groups)
            allowed |= names
    return allowed, denied


def main():
    unit_path, log_path = sys.argv[1:]
    unit = open(unit_path, encoding="utf-8").read()
    trace = open(log_path, encoding="utf-8", errors="replace").read().splitlines()
    problems = []

    calls = {m.group(1) for line in trace if (m := CALL.match(line))}
    allowed, denied = allowed_calls(unit_values(unit, "SystemCallFilter"), syscall_groups())
    blocked = {c for c in calls if (allowed is not None and c not in allowed) or c in denied}
    problems += [f"system call {c} is not allowed by SystemCallFilter=" for c in sorted(blocked)]

    families = set(" ".join(unit_values(unit, "RestrictAddressFamilies")).split())
    used = {m.group(1) for line in trace if (m := SOCKET.match(line))}
    if families:
        problems += [f"address family {f} is not in RestrictAddressFamilies="
                     for f in sorted(used - families)]

    if "yes" in unit_values(unit, "MemoryDenyWriteExecute"):
        problems += [f"writable and executable mapping: {line}"
                     for line in trace if MAPPING.match(line)]

    if "pid" in unit_values(unit, "ProcSubset"):
        hidden = {m.group(1) for line in trace if (m := PROC_OPEN.match(line))
                  if not PROC_PROCESS.match(m.group(1))}
        problems += [f"{path} is hidden by ProcSubset=pid" for path in sorted(hidden)]

    for problem in problems:
        print(f"sandbox: {problem}", file=sys.stderr)
    print(f"sandbox: {len(calls)} distinct system calls, address families "
          f"{' '.join(sorted(used)) or 'none'}: {'FAILED' if problems else 'all allowed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
