#!/usr/bin/env python3
"""A local Web site for bench/prefetch.sh: serves the files of one folder on
127.0.0.1 over HTTP/1.0, each answer a fixed time late (a distant server),
and logs every path asked for, one per line, to stdout.

Usage: delayed_site.py ROOT DELAY_MS   (prints "port N" once it listens)
"""
import functools
import http.server
import sys
import time


class DelayedHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    delay_s = 0.2

    def do_GET(self):
        print("GET", self.path, flush=True)
        time.sleep(self.delay_s)
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, delay_ms = sys.argv[1], int(sys.argv[2])
    DelayedHandler.delay_s = delay_ms / 1000.0
    handler = functools.partial(DelayedHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
