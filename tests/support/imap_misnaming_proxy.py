#!/usr/bin/env python3
"""A plain IMAP proxy in front of a test Dovecot that names another message than the one a copy, move
or store made: in every COPYUID and APPENDUID answer the new message's UID is one less than Dovecot
said (UID 1 stays). Dovecot itself answers so, now and then, when it has taken over the lock of a
session that was killed while it stored into the folder: it names the message that session left there.
Everything else passes through byte for byte.

Usage: imap_misnaming_proxy.py UPSTREAM_PORT. Listens on a free port of 127.0.0.1, prints it on a line
of its own, and serves until it is killed.
"""

import re
import sys

sys.dont_write_bytecode = True  # the import below leaves nothing in the source tree
from imap_label_proxy import run  # noqa: E402

NEW_UID = re.compile(rb"\[((?:COPYUID \d+ [0-9:,]+|APPENDUID \d+) )(\d+)\]")


def misname(line):
    return NEW_UID.sub(lambda m: b"[" + m.group(1) + b"%d]" % max(int(m.group(2)) - 1, 1), line)


def main():
    run(int(sys.argv[1]), lambda line: line, misname)


if __name__ == "__main__":
    main()
