#!/usr/bin/python3
# A scripted HTTP/1.1 server on 127.0.0.1 for the client tests: each path answers in one fixed, often
# broken, way. It prints its port, then serves until its standard input closes. Every request it reads is
# appended to the log file as one JSON line: connection number, method, target, headers (names in lower
# case) and body length.
#
#   scripted_server.py LOG_FILE [CERT_FILE KEY_FILE]    (with the two files it speaks TLS)

import gzip
import hashlib
import json
import socket
import ssl
import sys
import threading
import urllib.parse
import zlib

LOG = sys.argv[1]
log_lock = threading.Lock()
counter_lock = threading.Lock()
connections = [0]
attempts = {}
REALM = "test@example.org"
USER, PASSWORD = "Mufasa", "Circle Of Life"
TEXT = b"hello compressed world " * 100


def note(entry):
    with log_lock:
        with open(LOG, "a") as f:
            f.write(json.dumps(entry) + "\n")


def count(key):
    with counter_lock:
        attempts[key] = attempts.get(key, 0) + 1
        return attempts[key]


def read_head(conn, buffer):
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            return None, buffer
        buffer += data
    head, _, rest = buffer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def read_exact(conn, buffer, n):
    while len(buffer) < n:
        data = conn.recv(65536)
        if not data:
            break
        buffer += data
    return buffer[:n], buffer[n:]


def response(status, headers=(), body=b"", reason="X"):
    out = "HTTP/1.1 %s %s\r\n" % (status, reason)
    for name, value in headers:
        out += "%s: %s\r\n" % (name, value)
    return out.encode("latin-1") + b"\r\n" + body


def plain(status, body, extra=()):
    return response(status, [("Content-Length", len(body))] + list(extra), body)


def digest_params(value):
    params = {}
    for part in value[len("Digest "):].split(","):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            params[k] = v.strip('"')
    return params


def digest_ok(method, auth, body):
    if not auth or not auth.startswith("Digest "):
        return None
    p = digest_params(auth)
    h = lambda s: hashlib.md5(s.encode("latin-1")).hexdigest()
    ha1 = h("%s:%s:%s" % (p.get("username"), REALM, PASSWORD))
    qop = p.get("qop")
    if qop == "auth-int":
        ha2 = h("%s:%s:%s" % (method, p.get("uri"), hashlib.md5(body).hexdigest()))
    else:
        ha2 = h("%s:%s" % (method, p.get("uri")))
    if qop:
        expected = h("%s:%s:%s:%s:%s:%s" % (ha1, p.get("nonce"), p.get("nc"), p.get("cnonce"), qop, ha2))
    else:
        expected = h("%s:%s:%s" % (ha1, p.get("nonce"), ha2))
    return p if expected == p.get("response") else False


def challenge(qop, nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", stale=False):
    value = 'Digest realm="%s", nonce="%s", opaque="5ccc069c403ebaf9f0171e9517f40e41"' % (REALM, nonce)
    if qop:
        value += ', qop="%s"' % qop
    if stale:
        value += ", stale=true"
    return value


def answer(conn, method, path, headers, body, entry):
    """Returns the bytes to send and whether to close afterwards."""
    route, _, query = path.partition("?")
    if route == "/plain":
        return plain(200, b"hello"), False
    if route == "/echo":
        shown = {k: headers.get(k) for k in ("authorization", "cookie", "proxy-authorization", "x-custom")}
        shown["method"] = method
        shown["body"] = len(body)
        return plain(200, json.dumps(shown, sort_keys=True).encode()), False
    if route == "/chunked":
        return response(200, [("Transfer-Encoding", "chunked")],
                        b"5;ext=1;name=\"q\"\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: yes\r\nX-Other: 2\r\n\r\n"), False
    if route == "/chunked-cut-boundary":
        return response(200, [("Transfer-Encoding", "chunked")], b"5\r\nhello\r\n"), True
    if route == "/chunked-cut-inside":
        return response(200, [("Transfer-Encoding", "chunked")], b"5\r\nhel"), True
    if route == "/chunked-long-trailer":
        return response(200, [("Transfer-Encoding", "chunked")],
                        b"5\r\nhello\r\n0\r\nX-Long: " + b"a" * 2000 + b"\r\n\r\n"), False
    if route == "/chunked-and-length":
        return response(200, [("Transfer-Encoding", "chunked"), ("Content-Length", "99")],
                        b"5\r\nhello\r\n0\r\n\r\n"), False
    if route == "/gzip":
        return plain(200, gzip.compress(TEXT), [("Content-Encoding", "gzip")]), False
    if route == "/zlib":
        return plain(200, zlib.compress(TEXT), [("Content-Encoding", "deflate")]), False
    if route == "/deflate-raw":
        c = zlib.compressobj(wbits=-15)
        return plain(200, c.compress(TEXT) + c.flush(), [("Content-Encoding", "deflate")]), False
    if route == "/gzip-chunked":
        z = gzip.compress(TEXT)
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(z[i:i + 100]), z[i:i + 100]) for i in range(0, len(z), 100))
        return response(200, [("Transfer-Encoding", "chunked"), ("Content-Encoding", "gzip")],
                        chunks + b"0\r\n\r\n"), False
    if route == "/bomb":
        return plain(200, gzip.compress(b"\0" * (8 << 20)), [("Content-Encoding", "gzip")]), False
    if route == "/br-chunked":
        return response(200, [("Transfer-Encoding", "chunked"), ("Content-Encoding", "br")],
                        b"5\r\nhello\r\n0\r\n\r\n"), False
    if route == "/interim-102":
        return response(102, [], reason="Processing") + plain(200, b"after 102"), False
    if route.startswith("/redirect/"):
        code = int(route.split("/")[2])
        target = urllib.parse.unquote(query[len("to="):])
        return plain(code, b"moved", [("Location", target)]), False
    if route == "/set-cookie":
        return plain(200, b"ok", [("Set-Cookie", "a=1; Path=/"), ("Set-Cookie", "b=2; Path=/"),
                                  ("Set-Cookie", "c=3; Domain=.co.uk; Path=/")]), False
    if route.startswith("/digest/"):
        qop = route.split("/")[2]
        qop = "" if qop == "none" else qop
        if digest_ok(method, headers.get("authorization"), body):
            return plain(200, b"welcome"), False
        return plain(401, b"no", [("WWW-Authenticate", challenge(qop))]), False
    if route == "/digest-stale":
        p = digest_ok(method, headers.get("authorization"), body)
        if p and p.get("nonce") == "fresh-nonce":
            return plain(200, b"welcome again"), False
        return plain(401, b"no", [("WWW-Authenticate", challenge("auth", "fresh-nonce" if p else "old-nonce", bool(p)))]), False
    if route == "/digest-multi":
        if digest_ok(method, headers.get("authorization"), body):
            return plain(200, b"welcome"), False
        return plain(401, b"no", [("WWW-Authenticate", 'Basic realm="%s"' % REALM),
                                  ("WWW-Authenticate", 'Newauth realm="x", ' + challenge("auth,auth-int"))]), False
    if route == "/always-401":
        return plain(401, b"never", [("WWW-Authenticate", challenge("auth", "n%d" % count(route), True))]), False
    if route == "/head-8192" or route == "/head-8193":
        base = response(200, [("Content-Length", 2), ("X-Pad", "")], b"")
        pad = int(route[-4:]) - len(base)
        return response(200, [("Content-Length", 2), ("X-Pad", "p" * pad)], b"ok"), False
    if route == "/lf-only":
        return b"HTTP/1.1 200 OK\nContent-Length: 2\nX-Pad: " + b"p" * 9000 + b"\n\nok", True
    if route == "/cl-signed":
        return response(200, [("Content-Length", "+5")], b"hello"), True
    if route == "/cl-differ":
        return response(200, [("Content-Length", "5"), ("Content-Length", "6")], b"hello!"), True
    if route == "/cl-same":
        return response(200, [("Content-Length", "5"), ("Content-Length", "5")], b"hello"), False
    if route == "/close-after":
        return plain(200, b"closing"), True
    if route == "/mid-close":
        return response(200, [("Content-Length", "10")], b"hello"), True
    if route == "/no-length":
        return response(200, [], b"until the end"), True
    if route == "/not-found":
        return plain(404, b"missing"), False
    if route == "/silent":
        return b"", None
    return plain(404, b"unknown"), False


def serve(conn):
    with counter_lock:
        connections[0] += 1
        number = connections[0]
    buffer = b""
    try:
        while True:
            head, buffer = read_head(conn, buffer)
            if head is None:
                return
            lines = head.split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            entry = {"conn": number, "method": method, "path": path, "headers": headers}
            route = path.partition("?")[0]
            length = int(headers.get("content-length", "0"))
            expect = headers.get("expect", "").lower() == "100-continue"
            if route == "/expect-417" and expect:
                entry["body"] = 0
                note(entry)
                conn.sendall(plain(417, b"no body please"))
                return
            if route == "/early-2xx":
                entry["body"] = 0
                note(entry)
                conn.sendall(plain(200, b"too early"))
                conn.shutdown(socket.SHUT_WR)
                return
            if expect and length > 0:
                conn.sendall(response(100, [], reason="Continue"))
            body, buffer = read_exact(conn, buffer, length)
            entry["body"] = len(body)
            note(entry)
            data, close = answer(conn, method, path, headers, body, entry)
            if close is None:
                threading.Event().wait(30)
                return
            conn.sendall(data)
            if close:
                conn.shutdown(socket.SHUT_WR)
                return
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        listener = context.wrap_socket(listener, server_side=True)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            try:
                conn, _ = listener.accept()
            except (ssl.SSLError, OSError):
                continue  # a refused handshake
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()


main()
