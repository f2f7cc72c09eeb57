#!/usr/bin/env python3
"""A plain IMAP proxy in front of a test Dovecot that makes it look like a server with labels.

A server with labels shows one stored message in several folders and names it by X-GM-MSGID in every
one of them. Dovecot has no such item, but its X-GUID of a Maildir message is the file's base name:
two folders holding files of one base name show one message. The proxy asks Dovecot for X-GUID where
the client asks for X-GM-MSGID, and answers with a number made from the GUID. Everything else passes
through byte for byte, literals included.

Usage: imap_label_proxy.py UPSTREAM_PORT. Listens on a free port of 127.0.0.1, prints it on a line of
its own, and serves until it is killed.
"""

import hashlib
import re
import socket
import sys
import threading

GUID = re.compile(rb'X-GUID ("(?:[^"\\]|\\.)*"|[^ ()\r\n]+)')
LITERAL = re.compile(rb"\{(\d+)\+?\}\r\n$")


def label_id(match):
    guid = match.group(1).strip(b'"')
    return b"X-GM-MSGID %d" % int(hashlib.sha1(guid).hexdigest()[:15], 16)


def pump(source, sink, rewrite):
    """Copies lines from source to sink, rewriting the text of each line (never a literal)."""
    reader = source.makefile("rb")
    try:
        while True:
            line = reader.readline()
            if not line:
                break
            sink.sendall(rewrite(line))
            literal = LITERAL.search(line)
            if literal:
                left = int(literal.group(1))
                while left > 0:
                    chunk = reader.read(min(left, 65536))
                    if not chunk:
                        return
                    sink.sendall(chunk)
                    left -= len(chunk)
    except OSError:
        pass
    finally:
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def run(upstream_port, to_server, to_client):
    """Listens on a free port of 127.0.0.1, prints it on a line of its own, and serves each client with
    a connection of its own to the upstream port, its lines rewritten each way; until it is killed."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", upstream_port))
        threading.Thread(target=pump, args=(client, server, to_server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, to_client), daemon=True).start()


def main():
    run(int(sys.argv[1]), lambda line: line.replace(b"X-GM-MSGID", b"X-GUID"), lambda line: GUID.sub(label_id, line))


if __name__ == "__main__":
    main()
