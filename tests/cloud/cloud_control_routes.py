"""Routes of the HTTPS stand-in (tests/support/https/https_stub.py) for the cloud-control service, for tests
only.

Checks the signed announcement request with Python's own hmac module (independently of the viewer's code) and
answers 403 when the signature, the secret id, the timestamp's freshness or the nonce's novelty is wrong;
otherwise the --answer file's bytes. --mode 404 answers every announcement request with 404, --mode hang never
answers it. Other requests go to the stand-in's plain routes.
"""
import base64
import hashlib
import hmac
import time

CONFIG_PATH = "/api/cloudcontrol/config"


def add_arguments(parser):
    parser.add_argument("--secret-id", default="")
    parser.add_argument("--signing-key", default="")
    parser.add_argument("--answer", default="")
    parser.add_argument("--mode", default="serve", choices=["serve", "404", "hang"])


def setup(server):
    server.seen = set()


def signed_text(target, headers):
    return (target + "&X-Qz-Nonce=" + headers.get("X-Qz-Nonce", "") +
            "&X-Qz-SecretId=" + headers.get("X-Qz-SecretId", "") +
            "&X-Qz-Signature-Method=" + headers.get("X-Qz-Signature-Method", "") +
            "&X-Qz-Timestamp=" + headers.get("X-Qz-Timestamp", ""))


def check_signature(handler):
    o = handler.server.opts
    h = handler.headers
    text = signed_text(handler.path, h)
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
    with handler.server.log_lock:
        if len(nonce) != 5 or not nonce.isdigit() or (stamp, nonce) in handler.server.seen:
            return "replayed nonce", text, expected
        handler.server.seen.add((stamp, nonce))
    return "ok", text, expected


def do_get(handler):
    o = handler.server.opts
    if handler.path.split("?", 1)[0] != CONFIG_PATH:
        return False
    verdict, text, expected = check_signature(handler)
    handler.record(verdict, {"signed_text": text, "expected_sign": expected})
    if o.mode == "hang":
        time.sleep(120)
    elif o.mode == "404":
        handler.send_body(404, b'{"error":"not found"}')
    elif verdict != "ok":
        handler.send_body(403, b'{"error":"forbidden"}')
    else:
        with open(o.answer, "rb") as f:
            handler.send_body(200, f.read())
    return True


def do_post(handler):
    return False
