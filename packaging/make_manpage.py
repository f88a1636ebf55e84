#!/usr/bin/env python3
"""Writes the server's manual page from its own --help text, so the two cannot drift apart.

Usage: make_manpage.py SERVER VERSION OUTPUT
Writes OUTPUT (roff) and OUTPUT.gz (compressed reproducibly, as Debian installs manual pages).
"""

import gzip
import re
import subprocess
import sys

# An option line: its names (", " between them) from the first columns, then its text. The longest
# option is followed by one space only; continuation lines start further right, in the text column.
OPTION = re.compile(r"^ {1,8}(-[^\s,]+(?:, -[^\s,]+)*)(?: +(\S.*))?$")
VARIABLE = re.compile(r" \[\$(\w+)\]")


def roff_text(text):
    """Escapes running text; a dash that starts a word is a minus sign (option names)."""
    text = text.replace("\\", "\\e")
    return re.sub(r"(?<![\w])-", r"\\-", text)


def roff_line(text):
    text = roff_text(text)
    return "\\&" + text if text[:1] in (".", "'") else text


def roff_option(spec):
    """"--scheme=" -> bold name and an italic value; "-h, --help" -> two bold names."""
    names = []
    for name in spec.split(", "):
        if name.endswith("="):
            names.append(f"\\fB{roff_text(name[:-1])}\\fR=\\fIvalue\\fR")
        else:
            names.append(f"\\fB{roff_text(name)}\\fR")
    return ", ".join(names)


def parse_help(text):
    """Returns (command, description lines, [(group, [(spec, help text)])])."""
    lines = text.split("\n")
    if lines[0] != "Usage:":
        raise SystemExit(f"make_manpage: unexpected help output: {lines[0]!r}")
    command = lines[1].split()[0]
    at = 3
    description = []
    while lines[at]:
        description.append(lines[at].strip())
        at += 1
    groups = []
    for line in lines[at:]:
        if not line:
            continue
        if not line.startswith(" ") and line.endswith(":"):
            groups.append((line[:-1], []))
        elif m := OPTION.match(line):
            groups[-1][1].append([m.group(1), m.group(2) or ""])
        else:
            option = groups[-1][1][-1]
            option[1] = f"{option[1]} {line.strip()}".strip()
    return command, description, groups


def manual(command, version, description, groups):
    out = [
        f'.TH {command.upper()} 1 "" "{command} {version}" "User Commands"',
        ".SH NAME",
        f"{command} \\- REST server of the orvex\\-lumatrix\\-interfaces API",
        ".SH SYNOPSIS",
        f"\\fB{command}\\fR [\\fIOPTIONS\\fR]",
        ".SH DESCRIPTION",
        *[roff_line(line) for line in description],
        ".PP",
        "It stops gracefully on SIGINT or SIGTERM and then exits with status 0. On SIGHUP it reads",
        "the TLS certificate, key and CA files again: new connections use them, running ones keep",
        "theirs; when they cannot be loaded the current ones stay and the log says why.",
    ]
    variables = []
    for title, options in groups:
        out.append(f".SH {roff_text(title.upper())}")
        for spec, help_text in options:
            variables += [(v, spec) for v in VARIABLE.findall(help_text)]
            out += [".TP", roff_option(spec), roff_line(help_text)]
    out.append(".SH ENVIRONMENT")
    for variable, spec in variables:
        out += [".TP", f"\\fB{variable}\\fR", f"the default of {roff_option(spec)}"]
    out += [".TP", "\\fBTANDOR_ACCESS_LOG\\fR",
            "when 1, one log line per answered request: client, client certificate subject, "
            "method, target, protocol, status, body bytes, duration"]
    out += [".TP", "\\fBTANDOR_REQUEST_MEMORY\\fR",
            "the most request memory (header lists and bodies) all connections hold together, "
            "a size as for the options; by default 256 MiB or a quarter of the memory the "
            "process may use, whichever is smaller"]
    out += [".TP", "\\fBTANDOR_HANDLER_THREADS\\fR",
            "the threads that run handlers that may wait, 1 to 1024; 64 by default"]
    out += [
        ".SH FILES",
        ".TP",
        "\\fI/etc/default/tandor\\-server\\fR",
        "the environment of the tandor\\-server.service unit",
        ".SH SEE ALSO",
        "\\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1)",
    ]
    return "\n".join(out) + "\n"


def main():
    server, version, output = sys.argv[1:]
    # Without a terminal on standard input the help is wrapped at 80 columns, the same every build.
    text = subprocess.run([server, "--help"], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, check=True).stdout
    command, description, groups = parse_help(text)
    page = manual(command, version, description, groups)
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)
    with open(output + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as f:
            f.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
