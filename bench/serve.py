#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Serves DIR over HTTP on 127.0.0.1 for the URL benchmark, on a free port that it prints
as its first line of output. Runs until it is killed or its standard input closes.

    serve.py DIR
"""

import functools
import http.server
import sys
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps the connection open between the timed requests

    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    handler = functools.partial(QuietHandler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The benchmark holds our standard input; when it goes away, so do we.
    sys.stdin.read()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
