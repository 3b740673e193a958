#!/usr/bin/env python3
"""A scripted TLS server on loopback for the secure socket's tests.

    tls_peer.py CERT KEY PLAN

Listens on 127.0.0.1 on a free port, prints "PORT <n>" and serves one
connection after another. After each handshake it walks the plan file, one
step a line:

    tls <hex>   send the bytes through TLS (one sendall: one or more records)
    raw <hex>   send the bytes on the TCP connection, bypassing TLS
    recv        wait for the client to send something (and drop it)
    close       close the connection
    echo        send back every plaintext byte received, until the client closes
    hold        read and drop everything until the client closes

A plan that runs out holds. Stops on SIGTERM or when standard input closes.
"""
import os
import socket
import ssl
import sys
import threading


def serve(conn, plan):
    for step in plan:
        verb, _, arg = step.partition(" ")
        if verb == "tls":
            conn.sendall(bytes.fromhex(arg))
        elif verb == "raw":
            os.write(conn.fileno(), bytes.fromhex(arg))
        elif verb == "recv":
            if not conn.recv(65536):
                return
        elif verb == "close":
            return
        elif verb == "echo":
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                conn.sendall(data)
    while conn.recv(65536):
        pass


def main():
    cert, key, plan_path = sys.argv[1:4]
    with open(plan_path) as f:
        plan = [line.strip() for line in f if line.strip()]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    # The test keeps our standard input open for as long as it wants us.
    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            with context.wrap_socket(raw, server_side=True) as conn:
                serve(conn, plan)
        except (OSError, ssl.SSLError):
            pass


if __name__ == "__main__":
    main()
