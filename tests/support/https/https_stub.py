#!/usr/bin/python3
"""A local HTTPS stand-in for the outside services the viewer talks to, for tests only.

Serves HTTPS on 127.0.0.1 with a self-signed certificate made for the run (openssl; its names are localhost
and 127.0.0.1), so only a test that trusts that certificate gets through. What the service answers comes from
a routes file (--routes FILE.py) that defines add_arguments(parser), do_get(handler) and do_post(handler),
each returning True when it answered, and optionally setup(server); the handler offers send_body, read_body
and record. Requests the routes leave alone get the plain routes of HTTP client tests: GET /text, /empty,
/hang (never answers), /chunks?count=N&size=M (N flushed chunks of M bytes), anything else 404; POST /echo
(the body back behind "echo:"), anything else 500. Prints "PORT <n>" once it listens; every request is logged
as one JSON line. Ends with the process that started it.
"""
import argparse
import importlib.util
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certificate(folder, name):
    cert = os.path.join(folder, name + ".pem")
    key = os.path.join(folder, name + ".key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def load_routes(path):
    module_spec = importlib.util.spec_from_file_location("stub_routes", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread: a client slow to send its greeting
        # (a loaded machine, a sanitizer build) holds up only itself, never the accepting of other connections.
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def record(self, verdict, extra=None):
        entry = {"method": self.command, "target": self.path, "verdict": verdict,
                 "headers": {k: v for k, v in self.headers.items()}}
        if extra:
            entry.update(extra)
        with self.server.log_lock, open(self.server.opts.log, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def send_body(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length)

    def do_GET(self):
        if self.server.routes.do_get(self):
            return
        self.record("other")
        route = self.path.split("?", 1)[0]
        if route == "/text":
            return self.send_body(200, b"hello from the stub", "text/plain")
        if route == "/empty":
            return self.send_body(200, b"", "text/plain")
        if route == "/hang":
            time.sleep(120)
            return
        if route == "/chunks":
            # count chunks of size bytes each, flushed apart: the client sees them as separate reads
            query = dict(p.split("=", 1) for p in self.path.split("?", 1)[1].split("&"))
            count, size = int(query["count"]), int(query["size"])
            self.send_response(200)
            self.send_header("Content-Length", str(count * size))
            self.end_headers()
            for i in range(count):
                self.wfile.write(bytes([65 + i % 26]) * size)
                self.wfile.flush()
                time.sleep(0.05)
            return
        return self.send_body(404, b"no such route", "text/plain")

    def do_POST(self):
        if self.server.routes.do_post(self):
            return
        body = self.read_body()
        self.record("other", {"body": body.decode("latin-1")})
        if self.path == "/echo":
            return self.send_body(200, b"echo:" + body, "text/plain")
        return self.send_body(500, b"failed", "text/plain")


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A refused handshake (an untrusted certificate, an old protocol) or a client gone away is an answer.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


def main():
    pre = argparse.ArgumentParser(add_help=False)
    pre.add_argument("--routes", required=True)
    known, _ = pre.parse_known_args()
    routes = load_routes(known.routes)

    p = argparse.ArgumentParser()
    p.add_argument("--routes", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--cert-name", default="stub")
    p.add_argument("--max-tls", default="", choices=["", "1.1"])
    p.add_argument("--log", default="")
    routes.add_arguments(p)
    opts = p.parse_args()
    if not opts.log:
        opts.log = os.path.join(opts.workdir, "requests.log")
    cert, key = make_certificate(opts.workdir, opts.cert_name)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if opts.max_tls == "1.1":
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        ctx.set_ciphers("DEFAULT@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    ctx.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.opts = opts
    server.routes = routes
    server.log_lock = threading.Lock()
    if hasattr(routes, "setup"):
        routes.setup(server)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    # The stand-in ends with the test that started it, even when the test dies.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
