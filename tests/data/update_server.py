#!/usr/bin/env python3
"""A local HTTPS server for the update-check tests.

Usage: update_server.py CERT KEY PORT_FILE
Listens on 127.0.0.1 on a free port, writes the port to PORT_FILE and serves
until it is killed. Routes:
  /ok             200, {"currentVersion": "9.1.0"}
  /echo           200, a manifest that reports the request's path and headers
  /status/N       status N with a small body
  /redirect       302 to /ok on this server
  /redirect-http  302 to http://127.0.0.1:PORT/ok
  /loop           302 to itself
  /body/NAME      200 with a body chosen by NAME (see BODIES and /size/N)
  /size/N         200, a valid manifest padded with spaces to exactly N bytes
  /stall          accepts the request and never answers
  /stall-body     sends the headers and part of the body, then stalls
  /trickle        sends the headers, then one byte of the body every 0.25 s
  /slow-redirect/N  waits 0.5 s, then 302 to /slow-redirect/N-1 (/ok after 0)
"""
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BODIES = {
    "empty": b"",
    "invalid-utf8": b'{"currentVersion": "9.1.0", "x": "\xff\xfe"}',
    "invalid-json": b'{"currentVersion": "9.1.0",',
    "bom": b'\xef\xbb\xbf{"currentVersion": "9.1.0"}',
    "array": b'["9.1.0"]',
    "no-version": b'{"version": "9.1.0"}',
    "number-version": b'{"currentVersion": 9.1}',
    "null-version": b'{"currentVersion": null}',
    "beta-version": b'{"currentVersion": "1.0-beta"}',
    "full": b'{"currentVersion": "9.1.0", "requiredAfterDays": "7", "downloadUrl": "https://downloads.example.org/tabfinch"}',
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        port = self.server.server_address[1]
        if path == "/ok":
            self.send_body(200, b'{"currentVersion": "9.1.0"}')
        elif path == "/echo":
            manifest = {
                "currentVersion": "9.1.0",
                "path": self.path,
                "accept": self.headers.get("Accept"),
                "userAgent": self.headers.get("User-Agent"),
            }
            self.send_body(200, json.dumps(manifest).encode())
        elif path.startswith("/status/"):
            self.send_body(int(path[len("/status/"):]), b'{"currentVersion": "9.1.0"}')
        elif path == "/redirect":
            self.redirect("/echo?from=redirect")
        elif path == "/redirect-http":
            self.redirect("http://127.0.0.1:%d/ok" % port)
        elif path == "/loop":
            self.redirect("/loop")
        elif path.startswith("/body/"):
            self.send_body(200, BODIES[path[len("/body/"):]])
        elif path.startswith("/size/"):
            size = int(path[len("/size/"):])
            head = b'{"currentVersion": "9.1.0"}'
            self.send_body(200, head + b" " * (size - len(head)))
        elif path == "/stall":
            time.sleep(60)
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b'{"currentVersion"')
            self.wfile.flush()
            time.sleep(60)
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            for _ in range(1000):
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(0.25)
        elif path.startswith("/slow-redirect/"):
            left = int(path[len("/slow-redirect/"):])
            time.sleep(0.5)
            self.redirect("/ok" if left <= 0 else "/slow-redirect/%d" % (left - 1))
        else:
            self.send_body(404, b"not found", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests


def main():
    cert, key, port_file = sys.argv[1:4]
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
