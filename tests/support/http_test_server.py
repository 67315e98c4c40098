#!/usr/bin/env python3
"""Scripted HTTP test server for the client's network tests.

Listens on 127.0.0.1 only. Behaviour is chosen by the request path:

  /status/CODE                 answers CODE with a short body
  /redirect/N                  N redirects (302) down to /redirect/0, which answers 200 "done"
  /redirect-to?url=U           one 302 to U (U may be relative or absolute)
  /bytes/N                     N bytes (a repeating pattern) with Content-Length N
  /declare/N                   declares Content-Length N and sends nothing, keeping the connection
  /chunked/N                   N pattern bytes chunked, without a length
  /endless                     pattern bytes chunked, without a length, until the client
                               goes away
  /short/DECLARED/SENT         declares DECLARED bytes, sends SENT, then closes
  /quiet/DECLARED/SENT         declares DECLARED bytes, sends SENT, then nothing more while
                               the connection stays open (a connection gone quiet)
  /stall                       reads the request and never answers
  /slow/N                      declares N bytes and sends one every 50 ms
  /echo                        the request headers as "name: value" lines
  /png/W/H/SIZE                a valid W x H RGBA PNG, padded with an ancillary chunk
                               to exactly SIZE bytes (0: unpadded)
  /manifest-echo               a valid manifest whose "updated" is the request's
                               User-Agent|Cache-Control|Pragma|Cookie ("-" for absent)
  /_set?path=P&status=S&body=B answers later GETs of P with S and body B; with
         &length=L it declares Content-Length L whatever the body (closing
         when the body differs), with &length=none no length (closing after it)
  /_log?prefix=P               the paths (with query) of earlier requests that begin with P;
         with &header=H each line is "path|value" of that request header ("-" when absent)
  /_put?name=B&data=D          appends the bytes D (base64) to the blob B (a new name
         starts an empty blob; &reset=1 empties it first)
  /_res?path=P&size=N[&...]    a resource of N bytes at P that answers ranges like a static
         file server (bytes=A-, bytes=A-B and bytes=-N): byte i is (i + seed) % 256.
         Further settings:
           seed=S            the content (default 0)
           blob=B            the content is the blob B instead (size may be left out)
           then=B2&after=K   after K answers the content becomes the blob B2, and the
                             ETag then2etag=E2 (or none), as if the file had been replaced
           etag=E            sent as the ETag header, as given (quote it: "v1", W/"v1")
           lastmod=L         sent as Last-Modified, as given
           range=MODE        honour (default): Range with a matching or absent If-Range
                             gets 206 with Content-Range, a range beyond the end 416;
                             ignore: always 200; lie-start / lie-total: a 206 whose
                             Content-Range starts one byte late / names a total one
                             byte too many (the body is the asked range); bare: a 206
                             without Content-Range
           drop=N1,N2,...    each offset once: the first answer that would send the
                             byte at that offset stops just before it and closes
                             the connection (N = 0: headers only)
           stall=N1,N2,...   the same, but the connection stays open and goes quiet
                             until the client closes it
           fail=S1,S2,...    the next requests are answered with these statuses, one
                             each, before the resource is served again
           retryafter=R      a Retry-After header on those failures
  /_stats?path=P               "requests=N bytes=B": answers and body bytes sent for P
  /_drop?path=P&offset=N       one more drop, as /_res sets them, for a file below --root
  /_rate?path=P&bps=N          later answers for P (a /_res resource or a file below --root)
                               send their body at about N bytes per second (0: full speed)
  /_conns?prefix=P             one line per request beginning with P: "CONNECTION PATH",
                               CONNECTION numbering the connections the server accepted
  /_hold?path=P                later GETs of P wait, unanswered, until /_release?path=P
  /_release?path=P             answers the GETs of P held so far (and later ones at once)
  /_held?path=P                how many GETs of P are waiting now
  anything else set with /_set, or 404
A TLS handshake attempted on the plain port is never answered.

It is also a proxy, for requests in the absolute form (GET http://host/path)
and for CONNECT host:port (tunnelled to 127.0.0.1:port, whatever the host):

  /_proxy_auth?host=H&user=U&password=P  as a proxy, asks for Basic
         credentials U and P (407) for requests to host H
  /_proxy_log?host=H   "GET <url> <Proxy-Authorization>" (the URL without a
         default port) and
         "CONNECT <host:port> <Proxy-Authorization>" lines ("-" for none)
         of the requests for host H that came as to a proxy
A request in the absolute form is then answered from the routes above, as
the origin would answer it, without the Proxy-Authorization header (a proxy
never forwards it).

With --tls-dir, it also makes a test certificate authority with openssl and
serves the same routes over TLS on three more ports: one with a certificate
for 127.0.0.1 and localhost from that authority, one whose certificate names
another host, and one from an authority nobody trusts.

With --root DIR, paths that no route claims are files below DIR (with ETag,
Last-Modified and ranges as for /_res, sent with sendfile). --delay-ms MS
holds every answer for MS milliseconds first (a stand-in for a real
network's round trip), and --drop PATH:OFFSET sets up a drop as /_res does
for that path. Both are for the benchmarks.

It writes "key=value" lines to --info once every port listens: http, and with
TLS also https, https_wrong_host, https_untrusted and ca (the authority's PEM).
"""
import argparse
import base64
import email.utils
import http.server
import itertools
import json
import os
import re
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

ROUTES = {}
RESOURCES = {}  # path -> settings of a /_res resource
BLOBS = {}  # name -> bytes uploaded with /_put
STATS = {}  # path -> [answers, body bytes sent]
LOG = []  # (path with query, connection number, {lower-case header name: value})
PROXY_AUTH = {}  # target host -> the Proxy-Authorization value it needs
PROXY_LOG = []  # (target host, line)
HOLDS = {}  # path -> [threading.Event released, number of GETs waiting]
LOCK = threading.Lock()
CONNECTIONS = itertools.count(1)
PATTERN = bytes(range(256)) * 256  # 64 KiB
OPTIONS = argparse.Namespace(root=None, delay_ms=0, drops={}, rates={})


def pattern_bytes(n):
    out = bytearray()
    while len(out) < n:
        out += PATTERN[: n - len(out)]
    return bytes(out)


def png_chunk(kind, data):
    return (len(data).to_bytes(4, "big") + kind + data
            + zlib.crc32(kind + data).to_bytes(4, "big"))


def make_png(w, h, size):
    # One half-transparent orange; the rows compress to almost nothing, so
    # large images stay small on the wire.
    row = b"\x00" + bytes([230, 120, 30, 128]) * w
    ihdr = w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 6, 0, 0, 0])
    data = png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(row * h, 9))
    head, tail = b"\x89PNG\r\n\x1a\n" + data, png_chunk(b"IEND", b"")
    if size:
        pad = size - len(head) - len(tail) - 12
        if pad < 0:
            raise ValueError("PNG larger than the asked size")
        head += png_chunk(b"krVp", b"\x00" * pad)  # private, ancillary: decoders skip it
    return head + tail


def seeded_bytes(start, n, seed):
    """Bytes start..start+n of the /_res content with this seed."""
    out = bytearray()
    while len(out) < n:
        at = (start + len(out) + seed) % 256
        out += PATTERN[at: at + min(n - len(out), len(PATTERN) - 256)]
    return bytes(out)


def new_resource(query):
    def one(key, default=None):
        return query.get(key, [default])[0]

    def numbers(key):
        text = one(key, "")
        return [int(x) for x in text.split(",") if x]

    blob = one("blob")
    size = len(BLOBS[blob]) if blob is not None and one("size") is None else int(one("size"))
    return {"size": size, "seed": int(one("seed", "0")), "etag": one("etag"),
            "lastmod": one("lastmod"), "range": one("range", "honour"), "drop": numbers("drop"),
            "stall": numbers("stall"), "fail": numbers("fail"), "retryafter": one("retryafter"),
            "delay": int(one("delay", "0")), "file": None, "blob": blob, "then": one("then"),
            "after": int(one("after", "0")), "then_etag": one("then2etag"), "chosen": 0}


def content(res, start, n):
    """n bytes of the resource from start."""
    if res.get("blob") is not None:
        with LOCK:
            return BLOBS[res["blob"]][start:start + n]
    return seeded_bytes(start, n, res["seed"])


def parse_range(asked, size):
    """(first, last) of a single range header, or None when it is not one;
    first == size when nothing of the file is asked for."""
    m = re.fullmatch(r"bytes=(\d*)-(\d*)", asked.strip())
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return None
    if m.group(1) == "":
        n = int(m.group(2))
        return (max(size - n, 0), size - 1) if n > 0 else (size, size)
    first = int(m.group(1))
    if first >= size:
        return size, size
    last = int(m.group(2)) if m.group(2) else size - 1
    if last < first:
        return None
    return first, min(last, size - 1)


def file_resource(path):
    """A resource for a file below --root, or None."""
    rel = urllib.parse.unquote(path).lstrip("/")
    full = os.path.realpath(os.path.join(OPTIONS.root, rel))
    if not full.startswith(os.path.realpath(OPTIONS.root) + os.sep) or not os.path.isfile(full):
        return None
    st = os.stat(full)
    with LOCK:
        drops = OPTIONS.drops.setdefault(path, [])
    return {"size": st.st_size, "seed": 0, "etag": '"%x-%x"' % (st.st_mtime_ns, st.st_size),
            "lastmod": email.utils.formatdate(st.st_mtime, usegmt=True), "range": "honour",
            "drop": drops, "stall": [], "fail": [], "retryafter": None, "delay": 0,
            "file": full, "blob": None, "then": None, "after": 0, "then_etag": None, "chosen": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "krv-test"
    # Headers and body go out in separate writes: with Nagle's algorithm the
    # body of a kept-alive connection's next answer would wait for the
    # client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        with LOCK:
            self.connection_number = next(CONNECTIONS)

    def handle(self):
        # A TLS ClientHello on the plain port meets a server that never
        # answers: the client's handshake limit is what ends the wait.
        if not isinstance(self.connection, ssl.SSLSocket):
            try:
                first = self.connection.recv(1, socket.MSG_PEEK)
            except OSError:
                return
            if first == b"\x16":
                return self.hold()
        super().handle()

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def proxy_admits(self, method, target, host):
        """Logs a request that came as to a proxy; answers 407 and gives
        False when host needs a login that the request does not carry."""
        auth = self.headers.get("Proxy-Authorization")
        with LOCK:
            PROXY_LOG.append((host, "%s %s %s" % (method, target, auth or "-")))
            wanted = PROXY_AUTH.get(host)
        if wanted is None or auth == wanted:
            return True
        self.close_connection = True
        self.reply(407, b"proxy login required",
                   [("Proxy-Authenticate", 'Basic realm="krv"'), ("Connection", "close")])
        return False

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        if not self.proxy_admits("CONNECT", self.path, host):
            return
        self.close_connection = True
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
        except (OSError, ValueError):
            return self.reply(502, b"", [("Connection", "close")])
        upstream.settimeout(None)
        self.send_response(200, "Connection established")
        self.end_headers()

        def pipe(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        back = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
        back.start()
        pipe(self.connection, upstream)
        back.join()
        upstream.close()

    def do_GET(self):
        if self.path.startswith(("http://", "https://")):
            target = urllib.parse.urlsplit(self.path)
            shown = self.path  # logged without a default port, which some clients write
            if target.port == {"http": 80, "https": 443}[target.scheme]:
                shown = urllib.parse.urlunsplit(
                    (target.scheme, target.hostname, target.path, target.query, ""))
            if not self.proxy_admits("GET", shown, target.hostname):
                return
            del self.headers["Proxy-Authorization"]
            self.path = urllib.parse.urlunsplit(("", "", target.path or "/", target.query, ""))
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = urllib.parse.parse_qs(url.query)
        if parts[0] not in ("_set", "_log", "_res", "_put", "_stats", "_conns", "_drop", "_rate",
                            "_proxy_auth", "_proxy_log", "_hold", "_release", "_held"):
            with LOCK:
                LOG.append((self.path, self.connection_number,
                            {k.lower(): v for k, v in self.headers.items()}))
                hold = HOLDS.get(url.path)
                if hold:
                    hold[1] += 1
            if hold:
                hold[0].wait(120)
                with LOCK:
                    hold[1] -= 1
            if OPTIONS.delay_ms:
                time.sleep(OPTIONS.delay_ms / 1000)
        try:
            self.route(url, parts, query)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def route(self, url, parts, query):
        head = parts[0]
        if head == "_set":
            with LOCK:
                ROUTES[query["path"][0]] = (int(query["status"][0]),
                                            query.get("body", [""])[0].encode(),
                                            query.get("length", [None])[0])
            return self.reply(200, b"ok")
        if head == "_proxy_auth":
            login = "%s:%s" % (query.get("user", [""])[0], query.get("password", [""])[0])
            with LOCK:
                PROXY_AUTH[query["host"][0]] = "Basic " + base64.b64encode(login.encode()).decode()
            return self.reply(200, b"ok")
        if head == "_proxy_log":
            with LOCK:
                lines = [line for host, line in PROXY_LOG if host == query["host"][0]]
            return self.reply(200, "".join(line + "\n" for line in lines).encode())
        if head == "_log":
            prefix = query["prefix"][0]
            header = query.get("header", [None])[0]
            with LOCK:
                lines = [p if header is None else "%s|%s" % (p, h.get(header.lower(), "-"))
                         for p, _, h in LOG if p.startswith(prefix)]
            return self.reply(200, "".join(p + "\n" for p in lines).encode())
        if head == "_res":
            with LOCK:
                RESOURCES[query["path"][0]] = new_resource(query)
                STATS.pop(query["path"][0], None)
            return self.reply(200, b"ok")
        if head == "_put":
            name = query["name"][0]
            data = base64.b64decode(query.get("data", [""])[0])
            with LOCK:
                if query.get("reset", ["0"])[0] == "1" or name not in BLOBS:
                    BLOBS[name] = b""
                BLOBS[name] += data
            return self.reply(200, b"ok")
        if head == "_stats":
            with LOCK:
                answers, sent = STATS.get(query["path"][0], (0, 0))
            return self.reply(200, b"requests=%d bytes=%d" % (answers, sent))
        if head == "_drop":
            with LOCK:
                OPTIONS.drops.setdefault(query["path"][0], []).append(int(query["offset"][0]))
            return self.reply(200, b"ok")
        if head in ("_hold", "_release", "_held"):
            path = query["path"][0]
            with LOCK:
                hold = HOLDS.get(path)
                if head == "_hold" and (hold is None or hold[0].is_set()):
                    # Requests still waiting on an earlier hold are let go.
                    if hold:
                        hold[0].set()
                    HOLDS[path] = hold = [threading.Event(), 0]
                elif head == "_release" and hold:
                    hold[0].set()
                    del HOLDS[path]
                waiting = hold[1] if hold else 0
            return self.reply(200, b"%d" % waiting)
        if head == "_rate":
            with LOCK:
                OPTIONS.rates[query["path"][0]] = int(query["bps"][0])
            return self.reply(200, b"ok")
        if head == "_conns":
            prefix = query["prefix"][0]
            with LOCK:
                lines = ["%d %s\n" % (c, p) for p, c, _ in LOG if p.startswith(prefix)]
            return self.reply(200, "".join(lines).encode())
        if head == "status":
            return self.reply(int(parts[1]), b"status body")
        if head == "redirect":
            n = int(parts[1])
            if n == 0:
                return self.reply(200, b"done")
            return self.reply(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        if head == "redirect-to":
            return self.reply(302, b"", [("Location", query["url"][0])])
        if head == "bytes":
            return self.reply(200, pattern_bytes(int(parts[1])))
        if head == "declare":
            self.send_response(200)
            self.send_header("Content-Length", parts[1])
            self.end_headers()
            self.wfile.flush()
            return self.hold()
        if head == "chunked":
            return self.chunked(int(parts[1]))
        if head == "endless":
            return self.endless()
        if head == "short":
            self.send_response(200)
            self.send_header("Content-Length", parts[1])
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern_bytes(int(parts[2])))
            self.close_connection = True
            return
        if head == "quiet":
            self.send_response(200)
            self.send_header("Content-Length", parts[1])
            self.end_headers()
            self.wfile.write(pattern_bytes(int(parts[2])))
            self.wfile.flush()
            return self.hold()
        if head == "stall":
            return self.hold()
        if head == "slow":
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for i in range(n):
                self.wfile.write(PATTERN[i % 256: i % 256 + 1])
                self.wfile.flush()
                time.sleep(0.05)
            return
        if head == "manifest-echo":
            seen = "|".join(self.headers.get(k, "-")
                            for k in ("User-Agent", "Cache-Control", "Pragma", "Cookie"))
            body = json.dumps({"format": 1, "updated": seen, "client": {}, "championships": []})
            return self.reply(200, body.encode())
        if head == "png":
            return self.reply(200, make_png(int(parts[1]), int(parts[2]), int(parts[3])))
        if head == "echo":
            body = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            return self.reply(200, body.encode())
        with LOCK:
            route = ROUTES.get(url.path)
            resource = RESOURCES.get(url.path)
        if resource is None and route is None and OPTIONS.root:
            resource = file_resource(url.path)
        if resource is not None:
            return self.resource(url.path, resource)
        if route is None:
            return self.reply(404, b"not found")
        status, body, length = route
        if length is None:
            return self.reply(status, body)
        self.send_response(status)
        if length != "none":
            self.send_header("Content-Length", length)
        if length == "none" or len(body) != int(length):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def resource(self, path, res):
        if res["delay"]:
            time.sleep(res["delay"] / 1000)
        with LOCK:
            failure = res["fail"].pop(0) if res["fail"] else None
        if failure:
            extra = [("Retry-After", res["retryafter"])] if res["retryafter"] else []
            return self.reply(failure, b"failing on purpose", extra)
        with LOCK:
            # The answers of this resource (not of one set before it at the
            # path) count from the moment their content is chosen, not once
            # their bodies have gone out: a client may hold a whole body and
            # ask again before the thread that sent it has counted it, and
            # an answer of an earlier resource may finish after this one
            # was set.
            answers = res["chosen"]
            res["chosen"] += 1
            if res["then"] is not None and answers >= res["after"]:
                # The file is replaced: later answers serve the new one.
                res["blob"], res["then"] = res["then"], None
                res["size"], res["etag"] = len(BLOBS[res["blob"]]), res["then_etag"]
        size, start, end, code, extra = res["size"], 0, res["size"], 200, []
        asked = self.headers.get("Range")
        if asked and res["range"] != "ignore":
            span = parse_range(asked, size)
            validator = self.headers.get("If-Range")
            current = validator is None or (
                not validator.startswith("W/") and validator in (res["etag"], res["lastmod"]))
            if span and current:
                start, end, code = span[0], span[1] + 1, 206
                if start >= size:
                    return self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
                first = start + (1 if res["range"] == "lie-start" else 0)
                total = size + (1 if res["range"] == "lie-total" else 0)
                if res["range"] != "bare":
                    extra.append(("Content-Range", "bytes %d-%d/%d" % (first, end - 1, total)))
        with LOCK:
            # The first cut on the way ends this answer: a drop or a stall.
            cuts = [(d, kind) for kind in ("drop", "stall") for d in res[kind] if start <= d < end]
            cut = min(cuts) if cuts else None
            if cut is not None:
                res[cut[1]].remove(cut[0])
        self.send_response(code)
        self.send_header("Content-Length", str(end - start))
        self.send_header("Accept-Ranges", "bytes")
        for name, key in (("ETag", "etag"), ("Last-Modified", "lastmod")):
            if res[key]:
                self.send_header(name, res[key])
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if cut is not None:
            end = cut[0]
        sent = 0
        with LOCK:
            rate = OPTIONS.rates.get(path, 0)
        try:
            if rate:
                # Small pieces at a steady pace, so that a client sees the
                # transfer under way for a while.
                piece_size = max(1024, rate // 20)
                while start + sent < end:
                    n = min(piece_size, end - start - sent)
                    if res["file"]:
                        with open(res["file"], "rb") as f:
                            f.seek(start + sent)
                            piece = f.read(n)
                    else:
                        piece = content(res, start + sent, n)
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    time.sleep(len(piece) / rate)
            elif res["file"]:
                with open(res["file"], "rb") as f:
                    while start + sent < end:
                        n = self.connection.sendfile(f, start + sent, end - start - sent)
                        if n == 0:
                            break
                        sent += n
            else:
                while start + sent < end:
                    piece = content(res, start + sent, min(1 << 20, end - start - sent))
                    self.wfile.write(piece)
                    sent += len(piece)
        finally:
            with LOCK:
                stat = STATS.setdefault(path, [0, 0])
                stat[0] += 1
                stat[1] += sent
        if cut is not None and cut[1] == "stall":
            # The connection stays up and says nothing more.
            self.wfile.flush()
            return self.hold()
        if cut is not None:
            # The connection breaks off mid-body, as a dropped line would.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def endless(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = pattern_bytes(1 << 16)
        chunk = b"%x\r\n%s\r\n" % (len(piece), piece)
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            self.close_connection = True

    def chunked(self, n):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        data = pattern_bytes(n)
        for i in range(0, n, 7000):
            piece = data[i:i + 7000]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def hold(self):
        # Keeps the connection open without answering until the client goes
        # away (or two minutes pass).
        self.connection.settimeout(120)
        try:
            while self.connection.recv(65536):
                pass
        except OSError:
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are what the tests provoke


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(d, name):
    key, crt = os.path.join(d, name + ".key"), os.path.join(d, name + ".pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
            "-days", "2", "-subj", "/CN=KRV test " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, crt


def make_cert(d, name, ca, san):
    key, csr, crt = (os.path.join(d, name + ext) for ext in (".key", ".csr", ".pem"))
    ext = os.path.join(d, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % san)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", csr, "-CA", ca[1], "-CAkey", ca[0], "-CAcreateserial",
            "-out", crt, "-days", "2", "-extfile", ext)
    return crt, key


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tls_server(cert):
    srv = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(*cert)
    # The handshake runs in the connection's own thread, so a client that
    # never completes it cannot hold up the others.
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
    return srv


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--info", required=True)
    ap.add_argument("--tls-dir")
    ap.add_argument("--root")
    ap.add_argument("--delay-ms", type=int, default=0)
    ap.add_argument("--drop", action="append", default=[], metavar="PATH:OFFSET")
    args = ap.parse_args()
    OPTIONS.root, OPTIONS.delay_ms = args.root, args.delay_ms
    for d in args.drop:
        path, offset = d.rsplit(":", 1)
        OPTIONS.drops.setdefault(path, []).append(int(offset))

    info = {"http": serve(Server(("127.0.0.1", 0), Handler))}
    if args.tls_dir:
        d = args.tls_dir
        os.makedirs(d, exist_ok=True)
        ca = make_ca(d, "ca")
        other = make_ca(d, "other-ca")
        # *.krv.test: hosts reached through the server acting as a proxy.
        good = make_cert(d, "good", ca, "IP:127.0.0.1,DNS:localhost,DNS:*.krv.test")
        wrong = make_cert(d, "wrong", ca, "DNS:wrong.invalid")
        untrusted = make_cert(d, "untrusted", other, "IP:127.0.0.1,DNS:localhost")
        info["https"] = serve(tls_server(good))
        info["https_wrong_host"] = serve(tls_server(wrong))
        info["https_untrusted"] = serve(tls_server(untrusted))
        info["ca"] = ca[1]

    tmp = args.info + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join("%s=%s\n" % kv for kv in info.items()))
    os.replace(tmp, args.info)
    sys.stdout.flush()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
