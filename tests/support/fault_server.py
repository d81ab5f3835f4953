#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""HTTP(S) server that misbehaves on request, for the download tests; on 127.0.0.1 and a free port.

Prints "PORT <n>" once it listens, and ends when its standard input closes, so that it goes
with the process that started it however that process ends.

Every request is written to the log file as JSON lines: {"event": "begin", "path": ...,
"headers": {...}} when it arrives and {"event": "end", ...} right before the last bytes of its
answer go out (so a client cannot have asked for anything else before the "end" line exists).

A request path names a behaviour, its argument and its parameters:
    /BEHAVIOUR/ARG?PARAM=VALUE&...
routes.json in the root, when it is there, first maps a request path to such a path; it is read
on every request, so a test can send one path to another behaviour between two requests.

Behaviours (NAME is a file of the root, served as the body):
  files/NAME                       NAME, with the status given by status=CODE (200)
  status/CODE                      that status with a small HTML page
  html                             200 with an HTML page
  redirect/NAME                    302 to /files/NAME with an HTML body
  drop                             reads the request and closes the connection without an answer
  close-mid-body/NAME              declares the whole length, sends half, closes the connection
  stall                            reads the request and never answers
  stall-body/NAME                  sends the headers and half the body, then nothing
  slow/NAME?chunk=N&delay=S        NAME in chunks of N bytes, S seconds apart; with headers=1 the
                                   status line and the headers come that way too
  endless?chunk=N&delay=S          zeros without end, in chunks of N bytes (65536) S seconds apart
                                   (0), until the client hangs up ("closed" in the log) or cap=BYTES
                                   (64 MiB) are out ("cap"); the body ends with the connection, or
                                   is chunked with chunked=1, or follows Content-Length: length=L
  gzip/NAME                        NAME gzip-compressed, declared as Content-Encoding: gzip
  gzip-zeros?mib=M                 M MiB of zeros (4096) gzip-compressed on the fly, declared so
A new behaviour is one function below, registered with @behaviour("name").
"""
import argparse
import gzip
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

log_lock = threading.Lock()
BEHAVIOURS = {}
HTML = "text/html"
ZIP = "application/zip"
STALL_SECONDS = 3600  # longer than any test waits


def behaviour(name):
    def register(function):
        BEHAVIOURS[name] = function
        return function

    return register


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep stderr quiet
        pass

    def record(self, event, **extra):
        entry = {"event": event, "path": self.path, "headers": dict(self.headers.items())}
        entry.update(extra)
        with log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def file_bytes(self, name):
        path = os.path.join(self.server.root, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def head_bytes(self, code, length, content_type=ZIP, extra=()):
        lines = ["HTTP/1.1 %d %s" % (code, self.responses.get(code, ("Status",))[0]),
                 "Content-Type: " + content_type, "Content-Length: %d" % length]
        lines += ["%s: %s" % pair for pair in extra]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def send(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def answer(self, code, body, content_type=ZIP, extra=()):
        self.send(self.head_bytes(code, len(body), content_type, extra))
        self.record("end")
        self.send(body)

    def routed(self):
        try:
            with open(os.path.join(self.server.root, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        return routes.get(self.path, self.path)

    def do_GET(self):
        self.record("begin")
        url = urllib.parse.urlsplit(self.routed())
        params = {key: values[0] for key, values in urllib.parse.parse_qs(url.query).items()}
        parts = url.path.strip("/").split("/", 1)
        kind, arg = parts[0], (parts[1] if len(parts) > 1 else "")
        try:
            BEHAVIOURS.get(kind, unknown)(self, arg, params)
        except (BrokenPipeError, ConnectionResetError, FileNotFoundError):
            self.close_connection = True

    def close_now(self):
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)


def unknown(handler, arg, params):
    handler.answer(404, b"unknown path", "text/plain")


@behaviour("files")
def files(handler, name, params):
    handler.answer(int(params.get("status", "200")), handler.file_bytes(name))


@behaviour("status")
def status(handler, code, params):
    handler.answer(int(code), b"<html><body>status %s</body></html>" % code.encode(), HTML)


@behaviour("html")
def html(handler, arg, params):
    handler.answer(200, b"<!DOCTYPE html><html><body>Not a package</body></html>", HTML)


@behaviour("redirect")
def redirect(handler, name, params):
    handler.answer(302, b"<html><body>moved</body></html>", HTML, [("Location", "/files/" + name)])


@behaviour("drop")
def drop(handler, arg, params):
    handler.record("end")
    handler.close_now()


@behaviour("close-mid-body")
def close_mid_body(handler, name, params):
    body = handler.file_bytes(name)
    handler.send(handler.head_bytes(200, len(body)))
    handler.record("end")
    handler.send(body[: len(body) // 2])
    handler.close_now()


@behaviour("stall")
def stall(handler, arg, params):
    handler.record("end")
    time.sleep(STALL_SECONDS)


@behaviour("stall-body")
def stall_body(handler, name, params):
    body = handler.file_bytes(name)
    handler.send(handler.head_bytes(200, len(body)) + body[: len(body) // 2])
    handler.record("end")
    time.sleep(STALL_SECONDS)


@behaviour("slow")
def slow(handler, name, params):
    body = handler.file_bytes(name)
    chunk = int(params.get("chunk", "8"))
    delay = float(params.get("delay", "0.05"))
    head = handler.head_bytes(200, len(body))
    data = body
    if params.get("headers") == "1":
        data = head + body
    else:
        handler.send(head)
    for start in range(0, len(data), chunk):
        last = start + chunk >= len(data)
        if last:
            handler.record("end")
        handler.send(data[start : start + chunk])
        if not last:
            time.sleep(delay)


def stream(handler, head, pieces, cap):
    """Sends head, then the pieces, until the client hangs up or cap bytes of them are out."""
    handler.send(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
    sent = 0
    try:
        for piece in pieces:
            if sent >= cap:
                handler.record("cap", sent=sent)
                break
            handler.send(piece)
            sent += len(piece)
        else:
            handler.record("end", sent=sent)
    except (BrokenPipeError, ConnectionResetError):
        handler.record("closed", sent=sent)
    handler.close_now()


def repeated(piece, delay):
    while True:
        yield piece
        if delay:
            time.sleep(delay)


@behaviour("endless")
def endless(handler, arg, params):
    chunk = int(params.get("chunk", "65536"))
    delay = float(params.get("delay", "0"))
    head = ["HTTP/1.1 200 OK", "Content-Type: " + ZIP]
    zeros = bytes(chunk)
    if params.get("chunked") == "1":
        head.append("Transfer-Encoding: chunked")
        zeros = b"%x\r\n" % chunk + zeros + b"\r\n"
    elif "length" in params:
        head.append("Content-Length: " + params["length"])
    else:
        head.append("Connection: close")
    stream(handler, head, repeated(zeros, delay), int(params.get("cap", str(64 << 20))))


@behaviour("gzip")
def gzip_file(handler, name, params):
    handler.answer(200, gzip.compress(handler.file_bytes(name)), ZIP, [("Content-Encoding", "gzip")])


def gzip_of_zeros(mib):
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)  # 31: with the gzip header
    block = bytes(1 << 20)
    for _ in range(mib):
        out = compressor.compress(block)
        if out:
            yield out
    yield compressor.flush()


@behaviour("gzip-zeros")
def gzip_zeros(handler, arg, params):
    head = ["HTTP/1.1 200 OK", "Content-Type: " + ZIP, "Content-Encoding: gzip", "Connection: close"]
    stream(handler, head, gzip_of_zeros(int(params.get("mib", "4096"))), 1 << 40)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):  # a client that gives up is no error here
        pass


def end_with_parent():
    sys.stdin.buffer.read()
    os._exit(0)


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
    threading.Thread(target=end_with_parent, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
