"""Routes of the HTTPS stand-in (tests/support/https/https_stub.py) for the firmware service and its
sign-in service, for tests only.

The test writes the service's state as JSON into the --service file, which is read again on every request:
account, password, app_key, token; "versions" (the listing, in the order given); "descriptions" (release
description text per version; a version without one answers 404); "files" (base64 bytes per module id);
optional "config_urls" / "download_urls" (address answers per version / module id instead of the stub's
own); "hang_files" (file requests never answer). The sign-in service answers on the host name 127.0.0.1,
the firmware service on localhost: a request that reaches the wrong one is refused with 421.
Signatures are checked here with Python's own hashlib, independently of the viewer's code: a wrong token or
signature answers 403. Other requests go to the stand-in's plain routes.
"""
import base64
import hashlib
import json
import time

PRODUCT_ID = "qm4082"


def add_arguments(parser):
    parser.add_argument("--service", required=True)


def state(handler):
    with open(handler.server.opts.service) as f:
        return json.load(f)


def host_name(handler):
    return handler.headers.get("Host", "").rsplit(":", 1)[0]


def own_address(handler):
    return "https://localhost:%d" % handler.server.server_address[1]


def md5_hex(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def answer_json(handler, status, value):
    handler.send_body(status, json.dumps(value).encode())


def signed_post(handler, s, fields, values_after_key):
    """Reads the JSON body, checks content type, token and signature; returns the body or None (answered)."""
    body = json.loads(handler.read_body() or b"{}")
    extra = {"body": body, "content_type": handler.headers.get("Content-Type", "")}
    if host_name(handler) != "localhost":
        handler.record("wrong host", extra)
        answer_json(handler, 421, {"error": "wrong host"})
        return None
    if any(not isinstance(body.get(k), str) for k in fields + ["token", "signature"]):
        handler.record("missing field", extra)
        answer_json(handler, 400, {"error": "missing field"})
        return None
    if body["token"] != s["token"]:
        handler.record("wrong token", extra)
        answer_json(handler, 403, {"error": "wrong token"})
        return None
    expected = md5_hex(s["app_key"] + "".join(body[k] for k in values_after_key))
    if body["signature"] != expected:
        extra["expected_signature"] = expected
        handler.record("wrong signature", extra)
        answer_json(handler, 403, {"error": "wrong signature"})
        return None
    handler.record("ok", extra)
    return body


def do_post(handler):
    route = handler.path.split("?", 1)[0]
    if not route.startswith("/api/") and not route.startswith("/getfile/"):
        return False
    s = state(handler)
    if route == "/api/sign_in":
        body = json.loads(handler.read_body() or b"{}")
        matched = body.get("email") == s["account"] and body.get("password") == s["password"]
        # The password itself is not written to the log.
        extra = {"email": body.get("email"), "password_matched": matched,
                 "content_type": handler.headers.get("Content-Type", "")}
        if host_name(handler) != "127.0.0.1":
            handler.record("wrong host", extra)
            answer_json(handler, 421, {"error": "wrong host"})
            return True
        handler.record("ok" if matched else "refused", extra)
        if not matched:
            answer_json(handler, 200, {"status_msg": "wrong account or password"})
        else:
            answer_json(handler, 200, {"status_msg": "ok", "token": s["token"]})
        return True
    if route == "/getfile/getallfile":
        body = signed_post(handler, s, ["product_id", "language"], ["product_id", "token"])
        if body is not None:
            answer_json(handler, 200, [{"product_version": v, "product_id": PRODUCT_ID} for v in s["versions"]])
        return True
    if route == "/getfile/configpath":
        body = signed_post(handler, s, ["product_id", "product_version"], ["product_id", "product_version", "token"])
        if body is not None:
            version = body["product_version"]
            url = s.get("config_urls", {}).get(version, own_address(handler) + "/config/" + version + ".xml")
            answer_json(handler, 200, {"url": url})
        return True
    if route == "/getfile/downpath":
        body = signed_post(handler, s, ["file_name", "module_id", "module_version", "product_id", "product_version"],
                           ["product_id", "product_version", "module_id", "module_version", "token"])
        if body is not None:
            module = body["module_id"]
            url = s.get("download_urls", {}).get(module, own_address(handler) + "/files/" + module)
            answer_json(handler, 200, {"url": url})
        return True
    handler.record("no route")
    handler.send_body(404, b"no such route", "text/plain")
    return True


def do_get(handler):
    route = handler.path.split("?", 1)[0]
    extra = {"content_type": handler.headers.get("Content-Type", "")}
    if route.startswith("/config/") and route.endswith(".xml"):
        s = state(handler)
        version = route[len("/config/"):-len(".xml")]
        text = s.get("descriptions", {}).get(version)
        handler.record("ok" if text is not None else "no description", extra)
        if text is None:
            handler.send_body(404, b"no such release", "text/plain")
        else:
            handler.send_body(200, text.encode(), "application/xml")
        return True
    if route.startswith("/files/"):
        s = state(handler)
        module = route[len("/files/"):]
        handler.record("file", extra)
        if s.get("hang_files"):
            time.sleep(120)
            return True
        data = s.get("files", {}).get(module)
        if data is None:
            handler.send_body(404, b"no such file", "text/plain")
        else:
            handler.send_body(200, base64.b64decode(data), "application/octet-stream")
        return True
    return False
