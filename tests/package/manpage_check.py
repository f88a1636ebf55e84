#!/usr/bin/env python3
"""Checks that the manual page lists every option of the server's --help with its whole text.

Usage: manpage_check.py SERVER PAGE   (PAGE: roff, or gzip-compressed roff)

The help is read by its layout (all texts start in one column, that of the help option's text),
independently of how make_manpage.py parses it; the page is rendered by man, so a markup slip
(an option's text taken for its name) shows as it would to a reader.
"""

import os
import re
import subprocess
import sys


def help_options(text):
    """[(names, text)] of every option line of the help, continuation lines joined."""
    lines = text.split("\n")
    help_line = next(l for l in lines if l.lstrip().startswith("-h, --help"))
    column = help_line.index("Show this help message")
    options = []
    for line in lines:
        if not line.startswith(" "):
            continue
        names, rest = line[:column].strip(), line[column:].strip()
        if names.startswith("-"):
            options.append([names, rest])
        elif names:
            continue  # the usage line
        elif options and rest:
            options[-1][1] += " " + rest
    return options


def rendered(page):
    env = dict(os.environ, LC_ALL="C", MANWIDTH="250")
    text = subprocess.run(["man", "--no-hyphenation", "--no-justification", "-l", page],
                          env=env, capture_output=True, text=True, check=True).stdout
    return " ".join(re.sub(r".\x08", "", text).split())


def main():
    server, page = sys.argv[1:]
    help_text = subprocess.run([server, "--help"], stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, check=True).stdout
    options = help_options(help_text)
    shown = rendered(page)
    missing = []
    for names, text in options:
        name = names + "value" if names.endswith("=") else names
        if f" {name} {text} " not in f" {shown} ":
            missing.append(f"{name} {text}")
    # The server's 20 options and the help option: a help layout this cannot read fails here.
    if len(options) != 21 or missing:
        print(f"manpage: {len(options)} options in --help; not on the page as such:",
              *missing, sep="\n  ", file=sys.stderr)
        return 1
    print(f"manpage: all {len(options)} options of --help are on the page with their text")
    return 0


if __name__ == "__main__":
    sys.exit(main())
