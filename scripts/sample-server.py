#!/usr/bin/env python3
"""A static file server for the sample league on 127.0.0.1 only.

Usage: sample-server.py DIR [--port N] [--port-file FILE] [--slow SUBSTRING[,SUBSTRING...]]
                         [--slow-seconds S] [--log FILE]

Serves DIR over plain HTTP (the client accepts plain HTTP from the local
machine for testing). With --port 0 (the default) the system picks the
port, which is written to --port-file once the server listens. Files whose
path contains one of the --slow substrings are sent in about six seconds
(--slow-seconds; at least 8 KiB per second), so that a job on them stays
under way a while.
With --log, the path of every GET request is appended to FILE, one a line.
Files come with an ETag (size and modification time), so that a download
broken off can be kept for a resume.
"""
import argparse
import functools
import http.server
import os
import socketserver
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    slow = None
    slow_seconds = 6
    log = None

    def log_message(self, fmt, *args):
        pass

    def send_head(self):
        # A strong validator, as real servers send: its size and modification
        # time in nanoseconds. Last-Modified alone is too coarse for a resume
        # of a file written a moment ago.
        path = self.translate_path(self.path)
        self.etag = None
        if os.path.isfile(path):
            st = os.stat(path)
            self.etag = '"%x-%x"' % (st.st_size, st.st_mtime_ns)
        return super().send_head()

    def end_headers(self):
        if getattr(self, "etag", None):
            self.send_header("ETag", self.etag)
            self.etag = None
        super().end_headers()

    def do_GET(self):
        if self.log:
            with open(self.log, "a") as f:
                f.write(self.path + "\n")
        super().do_GET()

    def copyfile(self, source, outputfile):
        if not any(part in self.path for part in self.slow):
            return super().copyfile(source, outputfile)
        size = os.fstat(source.fileno()).st_size
        while True:
            piece = source.read(max(2048, size // (4 * self.slow_seconds)))
            if not piece:
                return
            outputfile.write(piece)
            outputfile.flush()
            time.sleep(0.25)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--slow")
    ap.add_argument("--slow-seconds", type=int, default=6)
    ap.add_argument("--log")
    args = ap.parse_args()
    Handler.slow = [part for part in (args.slow or "").split(",") if part]
    Handler.slow_seconds = max(1, args.slow_seconds)
    Handler.log = args.log
    handler = functools.partial(Handler, directory=os.path.abspath(args.dir))
    with Server(("127.0.0.1", args.port), handler) as srv:
        if args.port_file:
            tmp = args.port_file + ".tmp"
            with open(tmp, "w") as f:
                f.write("%d\n" % srv.server_address[1])
            os.replace(tmp, args.port_file)
        srv.serve_forever()


if __name__ == "__main__":
    main()
