#!/usr/bin/python3
"""A local stand-in for the cloud-control service, for tests only.

Serves HTTPS on 127.0.0.1 with a self-signed certificate made for the run (openssl), checks the signed
announcement request with Python's own hmac module (independently of the viewer's code) and answers 403 when
the signature, the secret id, the timestamp's freshness or the nonce's novelty is wrong. Other routes serve the
HTTP client's tests. Prints "PORT <n>" once it listens; every request is logged as one JSON line.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONFIG_PATH = "/api/cloudcontrol/config"


def make_certificate(folder, name):
    cert = os.path.join(folder, name + ".pem")
    key = os.path.join(folder, name + ".key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def signed_text(target, headers):
    return (target + "&X-Qz-Nonce=" + headers.get("X-Qz-Nonce", "") +
            "&X-Qz-SecretId=" + headers.get("X-Qz-SecretId", "") +
            "&X-Qz-Signature-Method=" + headers.get("X-Qz-Signature-Method", "") +
            "&X-Qz-Timestamp=" + headers.get("X-Qz-Timestamp", ""))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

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

    def check_signature(self):
        o = self.server.opts
        h = self.headers
        text = signed_text(self.path, h)
        expected = base64.b64encode(hmac.new(o.signing_key.encode("latin-1"), text.encode("latin-1"),
                                             hashlib.sha256).digest()).decode()
        if h.get("X-Qz-SecretId") != o.secret_id:
            return "wrong secret id", text, expected
        if h.get("X-Qz-Signature-Method") != "HmacSHA256":
            return "wrong method", text, expected
        if not hmac.compare_digest(h.get("X-Qz-Sign", ""), expected):
            return "wrong signature", text, expected
        stamp = h.get("X-Qz-Timestamp", "")
        if len(stamp) != 10 or not stamp.isdigit() or abs(int(stamp) - time.time()) > 300:
            return "stale timestamp", text, expected
        nonce = h.get("X-Qz-Nonce", "")
        with self.server.log_lock:
            if len(nonce) != 5 or not nonce.isdigit() or (stamp, nonce) in self.server.seen:
                return "replayed nonce", text, expected
            self.server.seen.add((stamp, nonce))
        return "ok", text, expected

    def do_GET(self):
        o = self.server.opts
        route = self.path.split("?", 1)[0]
        if route == CONFIG_PATH:
            verdict, text, expected = self.check_signature()
            self.record(verdict, {"signed_text": text, "expected_sign": expected})
            if o.mode == "hang":
                time.sleep(120)
                return
            if o.mode == "404":
                return self.send_body(404, b'{"error":"not found"}')
            if verdict != "ok":
                return self.send_body(403, b'{"error":"forbidden"}')
            with open(o.answer, "rb") as f:
                return self.send_body(200, f.read())
        self.record("other")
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
        if route == "/text":
            return self.send_body(200, b"hello from the stub", "text/plain")
        if route == "/hang":
            time.sleep(120)
            return
        return self.send_body(404, b"no such route", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record("other", {"body": body.decode("latin-1")})
        if self.path == "/echo":
            return self.send_body(200, b"echo:" + body, "text/plain")
        return self.send_body(500, b"failed", "text/plain")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--workdir", required=True)
    p.add_argument("--cert-name", default="stub")
    p.add_argument("--secret-id", default="")
    p.add_argument("--signing-key", default="")
    p.add_argument("--answer", default="")
    p.add_argument("--mode", default="serve", choices=["serve", "404", "hang"])
    p.add_argument("--max-tls", default="", choices=["", "1.1"])
    p.add_argument("--log", default="")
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
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.opts = opts
    server.seen = set()
    server.log_lock = threading.Lock()
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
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
