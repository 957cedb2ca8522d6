#!/usr/bin/env python3
"""A loopback web server for the web client's tests.

Usage: webpeer.py FOLDER. Listens on 127.0.0.1 at a free port and prints
"PORT PID" on its first line. Every accepted connection adds a line to
FOLDER/connections; the bytes of every request, exactly as they came, go to
FOLDER/last-request before the answer starts.

Paths:
  /length/NAME     FOLDER/NAME with Content-Length, connection kept open
  /chunked/NAME    FOLDER/NAME chunked, one chunk per piece of FOLDER/NAME.cuts
                   (byte offsets, one a line), each piece sent on its own
  /close/NAME      FOLDER/NAME without a length, then the connection closes
  /keepalive       part of a page without length or end tag, then silence
                   with the connection open until the client leaves, which
                   adds a line to FOLDER/closed
  /big/MIB         MIB mebibytes of text without a length, then close
  anything else    404 with a short page
"""
import http.server
import os
import socketserver
import sys
import time

FOLDER = sys.argv[1]


class Recording:
    """Wraps the request stream and keeps every byte read from it."""

    def __init__(self, stream):
        self.stream = stream
        self.seen = bytearray()

    def readline(self, limit=-1):
        line = self.stream.readline(limit)
        self.seen += line
        return line

    def read(self, n=-1):
        data = self.stream.read(n)
        self.seen += data
        return data

    def __getattr__(self, name):
        return getattr(self.stream, name)


def page(name):
    with open(os.path.join(FOLDER, os.path.basename(name)), "rb") as f:
        return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with open(os.path.join(FOLDER, "connections"), "a") as f:
            f.write("connection\n")
        self.rfile = Recording(self.rfile)

    def log_message(self, *args):
        pass

    def record(self):
        with open(os.path.join(FOLDER, "last-request.tmp"), "wb") as f:
            f.write(bytes(self.rfile.seen))
        os.replace(os.path.join(FOLDER, "last-request.tmp"), os.path.join(FOLDER, "last-request"))
        self.rfile.seen = bytearray()

    def send_piece(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        self.record()
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        arg = "/".join(parts[2:])
        if kind == "length":
            body = page(arg)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.send_piece(body)
        elif kind == "chunked":
            body = page(arg)
            with open(os.path.join(FOLDER, os.path.basename(arg) + ".cuts")) as f:
                cuts = [int(line) for line in f if line.strip()]
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            start = 0
            for end in cuts + [len(body)]:
                piece = body[start:end]
                start = end
                if piece:
                    self.send_piece(b"%x\r\n%s\r\n" % (len(piece), piece))
                    # Each piece reaches the client on its own.
                    time.sleep(0.05)
            self.send_piece(b"0\r\n\r\n")
        elif kind == "close":
            body = page(arg)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Connection", "close")
            self.end_headers()
            self.send_piece(body)
            self.close_connection = True
        elif kind == "keepalive":
            try:
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Connection", "Keep-Alive")
                self.end_headers()
                self.send_piece(b"<html><body>a page that never ends")
                # Silence until the client gives up and closes.
                while self.rfile.stream.read(1):
                    pass
            except OSError:
                pass
            finally:
                with open(os.path.join(FOLDER, "closed"), "a") as f:
                    f.write("closed\n")
            self.close_connection = True
        elif kind == "big":
            mib = int(arg)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Connection", "close")
            self.end_headers()
            line = (b"x" * 1023) + b"\n"
            try:
                for _ in range(mib * 1024):
                    self.wfile.write(line)
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        else:
            body = b"<html><body>Not here</body></html>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.send_piece(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that leaves early is part of the tests.
        pass


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("%d %d" % (server.server_address[1], os.getpid()), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
