#!/usr/bin/env python3
"""A scripted HTTPS server on 127.0.0.1 for the HTTP client's and the usage
uploader's tests.

At start it makes a throw-away authority and a server certificate for
IP 127.0.0.1 with the openssl tool, writes the authority to --ca-out, binds a
free port and prints "PORT <n>". Beside it, the same paths are served in
clear text on another port, written to --plain-port-out: the target of
tests that check nothing is ever sent unencrypted. It ends when its standard
input closes.

Every request is appended to --record as one JSON line: scheme ("https" or
"http"), method, path, headers (a list of [name, value]) and the body in hex.

Paths:
  /reply?status=N&body=TEXT&type=MIME   that status, body and content type
  /hex?status=N&body=HEX                 that status and body given in hex
  /big?size=N                            N bytes of 'x' (application/octet-stream)
  /endless                               an endless chunked body
  /redirect?to=URL&status=N              N (default 302) to URL
  /trickle?every=S                       200 with a body of one byte every S
                                         seconds (chunked), never ending
  /loop                                  302 to itself, for ever
  /close                                 closes the connection without a reply
  /stall                                 reads the request and never answers
  /log                                   the next reply of --plan (a file of
                                         JSON lines {"status": N, "body": HEX,
                                         "location": URL, "trickle": S},
                                         consumed from the top; 200 with an
                                         empty body once it is empty; a
                                         location is sent as Location, a
                                         trickle replaces the body by
                                         /trickle's)
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# How long /stall and /endless go on at most, so that a test that forgets
# them cannot leave the server busy for ever.
LIMIT_SECONDS = 20


def make_certificates(folder, ca_out):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key = os.path.join(folder, "ca.key")
    ca_pem = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    pem = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
        "-subj", "/CN=Beamtide HTTP test authority",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
        "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext)
    with open(ca_pem, "rb") as src, open(ca_out, "wb") as dst:
        dst.write(src.read())
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"scheme": self.server.scheme, "method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.hex()}
        with Handler.lock, open(self.server.record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", content_type=None, extra=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def next_planned(self):
        with Handler.lock:
            try:
                with open(self.server.plan_path) as f:
                    lines = [line for line in f if line.strip()]
            except FileNotFoundError:
                lines = []
            if not lines:
                return {}
            with open(self.server.plan_path, "w") as f:
                f.writelines(lines[1:])
        return json.loads(lines[0])

    def trickle(self, every):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        deadline = time.monotonic() + LIMIT_SECONDS
        try:
            while time.monotonic() < deadline:
                self.wfile.write(b"1\r\nz\r\n")
                self.wfile.flush()
                time.sleep(every)
        except OSError:
            pass
        self.close_connection = True

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        if path == "/reply":
            self.reply(int(query.get("status", "200")), query.get("body", "").encode(),
                       query.get("type"))
        elif path == "/hex":
            self.reply(int(query.get("status", "200")), bytes.fromhex(query.get("body", "")))
        elif path == "/big":
            self.reply(200, b"x" * int(query["size"]), "application/octet-stream")
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"y" * 16384
            deadline = time.monotonic() + LIMIT_SECONDS
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except OSError:
                pass
            self.close_connection = True
        elif path == "/redirect":
            self.reply(int(query.get("status", "302")), b"", None, [("Location", query["to"])])
        elif path == "/trickle":
            self.trickle(float(query.get("every", "0.1")))
        elif path == "/loop":
            self.reply(302, b"", None, [("Location", "/loop")])
        elif path == "/close":
            self.close_connection = True
        elif path == "/stall":
            self.connection.settimeout(LIMIT_SECONDS)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/log":
            step = self.next_planned()
            if "trickle" in step:
                self.trickle(float(step["trickle"]))
                return
            extra = [("Location", step["location"])] if "location" in step else []
            self.reply(int(step.get("status", 200)), bytes.fromhex(step.get("body", "")),
                       None, extra)
        else:
            self.reply(404, b"no such path")

    do_GET = do_POST = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca-out", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--plan", default=os.devnull)
    parser.add_argument("--plain-port-out")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        pem, key = make_certificates(folder, args.ca_out)
        servers = []
        for scheme in ("https", "http"):
            server = Server(("127.0.0.1", 0), Handler)
            server.scheme = scheme
            server.record_path = args.record
            server.plan_path = args.plan
            if scheme == "https":
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(pem, key)
                server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            servers.append(server)
        if args.plain_port_out:
            with open(args.plain_port_out, "w") as f:
                f.write("%d\n" % servers[1].server_address[1])
        print("PORT %d" % servers[0].server_address[1], flush=True)
        sys.stdin.read()
        for server in servers:
            server.shutdown()


if __name__ == "__main__":
    main()
