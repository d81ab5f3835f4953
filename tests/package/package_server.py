#!/usr/bin/env python3
"""HTTP(S) server for the package download tests, on 127.0.0.1 and a free port.

Prints "PORT <n>" once it listens. Every request is written to the log file as JSON lines:
{"event": "begin", "path": ..., "headers": {...}} when it arrives and {"event": "end", ...}
right before the last bytes of its answer go out (so a client cannot have asked for anything
else before the "end" line exists).

Paths:
  /files/NAME                  NAME from the root directory, 200
  /status/CODE                 that status with a small body
  /close-mid-body/NAME         declares the whole length, sends half, closes the connection
  /stall                       reads the request and never answers
  /stall-body/NAME             sends the headers and half the body, then nothing
  /redirect/NAME               302 to /files/NAME with an HTML body
  /html                        200 with an HTML page
  /slow/NAME?chunk=N&delay=S   NAME in chunks of N bytes, S seconds apart
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep stderr quiet
        pass

    def record(self, event):
        entry = {"event": event, "path": self.path, "headers": dict(self.headers.items())}
        with log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def file_bytes(self, name):
        path = os.path.join(self.server.root, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def head(self, code, length, content_type="application/zip", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()

    def answer(self, code, body, content_type="application/zip", extra=()):
        self.head(code, len(body), content_type, extra)
        self.record("end")
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        self.record("begin")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/", 1)
        kind, arg = parts[0], (parts[1] if len(parts) > 1 else "")
        try:
            if kind == "files":
                self.answer(200, self.file_bytes(arg))
            elif kind == "status":
                self.answer(int(arg), b"<html><body>status %s</body></html>" % arg.encode(), "text/html")
            elif kind == "close-mid-body":
                body = self.file_bytes(arg)
                self.head(200, len(body))
                self.record("end")
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "stall":
                self.record("end")
                time.sleep(3600)
            elif kind == "stall-body":
                body = self.file_bytes(arg)
                self.head(200, len(body))
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.record("end")
                time.sleep(3600)
            elif kind == "redirect":
                body = b"<html><body>moved</body></html>"
                self.answer(302, body, "text/html", [("Location", "/files/" + arg)])
            elif kind == "html":
                self.answer(200, b"<!DOCTYPE html><html><body>Not a package</body></html>", "text/html")
            elif kind == "slow":
                body = self.file_bytes(arg)
                chunk = int(query.get("chunk", ["8"])[0])
                delay = float(query.get("delay", ["0.05"])[0])
                self.head(200, len(body))
                for start in range(0, len(body), chunk):
                    if start + chunk >= len(body):
                        self.record("end")
                    self.wfile.write(body[start : start + chunk])
                    self.wfile.flush()
                    if start + chunk < len(body):
                        time.sleep(delay)
            else:
                self.answer(404, b"unknown path", "text/plain")
        except (BrokenPipeError, ConnectionResetError, FileNotFoundError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # a client that gives up is no error here
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.log_path = args.log
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
