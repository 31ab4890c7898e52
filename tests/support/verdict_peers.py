#!/usr/bin/env python3
"""Peers for the command's verdict tests, run inside a network namespace of
the test: a TCP server that reads the probe's request and answers it with
given bytes (or holds the connection silent, or sends its first line alone
and the rest a moment later), and a DNS responder that answers every name
with one IPv4 address. Prints "ready" once listening; ends on SIGTERM, and
by itself after --lifetime seconds so that a test that died leaves none.

Usage: verdict_peers.py http ADDRESS PORT (--reply HEX | --silent) [--split]
       verdict_peers.py dns ADDRESS ANSWER
"""
import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time


def say_ready():
    """One write, after which the test stops reading: nothing may follow it."""
    os.write(1, b"ready\n")
    os.close(1)


def serve_http(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(16)
    reply = bytes.fromhex(args.reply) if args.reply else b""
    say_ready()

    def answer(connection):
        with connection:
            connection.settimeout(2)
            request = b""
            try:
                while b"\r\n\r\n" not in request:
                    data = connection.recv(4096)
                    if not data:
                        break
                    request += data
            except OSError:
                pass
            if args.silent:
                time.sleep(15)  # past the probe's 10 s
                return
            try:
                if args.split and b"\n" in reply:
                    line_end = reply.index(b"\n") + 1
                    connection.sendall(reply[:line_end])
                    time.sleep(0.5)
                    connection.sendall(reply[line_end:])
                else:
                    connection.sendall(reply)
            except OSError:
                pass

    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(connection,), daemon=True).start()


def serve_dns(args):
    answer = socket.inet_aton(args.answer)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((args.address, 53))
    say_ready()
    while True:
        query, client = server.recvfrom(512)
        if len(query) < 12:
            continue
        ident, _, qdcount = struct.unpack("!HHH", query[:6])
        # The question: labels up to the zero byte, then type and class.
        end = 12
        while end < len(query) and query[end] != 0:
            end += query[end] + 1
        question = query[12:end + 5]
        qtype = struct.unpack("!H", query[end + 1:end + 3])[0] if end + 3 <= len(query) else 0
        answers = 1 if qtype == 1 and qdcount == 1 else 0
        header = struct.pack("!HHHHHH", ident, 0x8180, 1, answers, 0, 0)
        record = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + answer if answers else b""
        server.sendto(header + question + record, client)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["http", "dns"])
    parser.add_argument("address")
    parser.add_argument("port_or_answer")
    parser.add_argument("--reply", default="")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--split", action="store_true")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    ender = threading.Timer(args.lifetime, lambda: signal.raise_signal(signal.SIGTERM))
    ender.daemon = True
    ender.start()
    if args.kind == "http":
        args.port = int(args.port_or_answer)
        serve_http(args)
    else:
        args.answer = args.port_or_answer
        serve_dns(args)


if __name__ == "__main__":
    main()
