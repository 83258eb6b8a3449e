#!/usr/bin/env python3
"""A scripted HTTPS server for tests, bound to 127.0.0.1.

  scripted_https_server.py make-certs DIR
      Creates a CA (ca.pem, ca.key) and a server certificate signed by it for 127.0.0.1
      and localhost (server.pem, server.key) in DIR.

  scripted_https_server.py serve --cert PEM --key KEY [--port N]
      Serves HTTPS. Prints {"port": N} on its first line of standard output, then takes one
      JSON command per line on standard input and answers each with one JSON line:

      {"cmd": "script", "path": "/p", "replies": [REPLY, ...]}
          Requests to the path (query ignored) take the replies in turn; the last repeats.
      {"cmd": "requests"}     -> {"requests": [...]}: every request, in arrival order, with
                                 its connection, raw request line, target and headers.
      {"cmd": "connections"}  -> {"connections": [...]}: each connection with its peer,
                                 the requests it carried and whether it is closed.
      {"cmd": "clear"}        forgets scripts and records.
      {"cmd": "quit"}

      REPLY: {"status": 200, "reason": "OK", "headers": [[name, value], ...],
              "body_b64": "...", "delay_ms": 0, "body_delay_ms": 0,
              "truncate_at": null, "reset": false, "raw_b64": null}
      delay_ms waits before the status line, body_delay_ms between the headers and the body;
      a client that closes meanwhile ends the wait and the connection.
      truncate_at sends only that many body bytes (Content-Length stays whole) and closes;
      reset closes with a TCP reset instead of an orderly close. raw_b64 replaces the whole
      reply with these bytes, then closes.
      Unscripted paths get 404 with a plain-text body.
"""

import base64
import http.server
import json
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time


def make_certs(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=Tarnwick test CA", "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr")
    with open(f"{folder}/server.ext", "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}
        self.requests = []
        self.connections = {}
        self.next_connection = 0

    def next_reply(self, path):
        with self.lock:
            replies = self.scripts.get(path)
            if not replies:
                return None
            return replies.pop(0) if len(replies) > 1 else replies[0]


STATE = State()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go out as separate writes: without this, the body waits for
        # the client's delayed acknowledgement (some 40 ms) behind Nagle's algorithm.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with STATE.lock:
            self.connection_id = STATE.next_connection
            STATE.next_connection += 1
            self.record = {"id": self.connection_id, "peer": "%s:%d" % self.client_address[:2],
                           "requests": 0, "closed": False}
            STATE.connections[self.connection_id] = self.record

    def finish(self):
        try:
            super().finish()
        finally:
            with STATE.lock:
                self.record["closed"] = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with STATE.lock:
            self.record["requests"] += 1
            STATE.requests.append({
                "connection": self.connection_id,
                "request_line": self.raw_requestline.decode("latin-1").rstrip("\r\n"),
                "target": self.path,
                "path": path,
                "headers": [[name, value] for name, value in self.headers.items()],
            })
        reply = STATE.next_reply(path)
        if reply is None:
            reply = {"status": 404, "headers": [["Content-Type", "text/plain"]],
                     "body_b64": base64.b64encode(b"no script for this path").decode()}
        self.answer(reply)

    def wait_unless_closed(self, seconds):
        """Waits up to `seconds`; False as soon as the client closes the connection."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([self.connection], [], [], left)
            if not readable:
                continue
            # A client waiting for its reply sends nothing: readable means it has gone.
            try:
                data = self.connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                self.close_connection = True
                return False

    def answer(self, reply):
        if not self.wait_unless_closed(reply.get("delay_ms", 0) / 1000):
            return
        if reply.get("raw_b64") is not None:
            self.wfile.write(base64.b64decode(reply["raw_b64"]))
            self.wfile.flush()
            self.end(reply)
            return
        body = base64.b64decode(reply.get("body_b64", ""))
        self.send_response_only(reply.get("status", 200), reply.get("reason"))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        if not self.wait_unless_closed(reply.get("body_delay_ms", 0) / 1000):
            return
        truncate_at = reply.get("truncate_at")
        self.wfile.write(body if truncate_at is None else body[:truncate_at])
        self.wfile.flush()
        if truncate_at is not None or reply.get("reset"):
            self.end(reply)

    def end(self, reply):
        self.close_connection = True
        if reply.get("reset"):
            # Linger zero: close() sends a reset instead of an orderly end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        super().__init__(address, Handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a stalled client blocks
        # nobody else.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


def serve(cert, key, port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", port), context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)

    for line in sys.stdin:
        if not line.strip():
            continue
        command = json.loads(line)
        answer = {"ok": True}
        with STATE.lock:
            if command["cmd"] == "script":
                STATE.scripts[command["path"]] = list(command["replies"])
            elif command["cmd"] == "requests":
                answer["requests"] = list(STATE.requests)
            elif command["cmd"] == "connections":
                answer["connections"] = [dict(c) for c in STATE.connections.values()]
            elif command["cmd"] == "clear":
                STATE.scripts.clear()
                STATE.requests.clear()
                STATE.connections.clear()
            elif command["cmd"] == "quit":
                print(json.dumps(answer), flush=True)
                break
            else:
                answer = {"ok": False, "error": "unknown command"}
        print(json.dumps(answer), flush=True)
    server.shutdown()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make-certs":
        make_certs(sys.argv[2])
        return
    if len(sys.argv) >= 2 and sys.argv[1] == "serve":
        args = dict(zip(sys.argv[2::2], sys.argv[3::2]))
        serve(args["--cert"], args["--key"], int(args.get("--port", "0")))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
