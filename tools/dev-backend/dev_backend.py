#!/usr/bin/env python3
"""Dev backend of the Tarnwick event stack: the launcher's three HTTPS endpoints,
served from a small event configuration file, with real LiveKit access tokens and
presence read from the game server's tarnwick_rooms mod.

    python3 tools/dev-backend/dev_backend.py --config tools/dev-backend/event.example.json \
        --game-world build/dev-stack/world

Prints "CA <path>" (the certificate the launcher's demo build must trust) and then
"READY <port>" on stdout once it listens; one line per request goes to stderr, with
event tokens masked and without passwords or access tokens. See README.md.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import certs  # noqa: E402
import event_config  # noqa: E402
import presence  # noqa: E402
import organiser_state  # noqa: E402

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
MASK = "********"

BOOTSTRAP = "/api/launcher_bootstrap.php"
PRESENCE = "/api/voice_presence_status.php"
LIVEKIT_TOKEN = "/api/livekit_token.php"


class ApiError(Exception):
    """A refused request: its status and the French text the launcher shows."""

    def __init__(self, status: int, error: str, note: str = ""):
        super().__init__(error)
        self.status = status
        self.error = error
        self.note = note


class Masker:
    """Takes every secret out of a log line."""

    TOKEN_PARAM = re.compile(r"(token=)[^&\s'\"]*")

    def __init__(self, secrets: list[str]):
        forms = set()
        for s in secrets:
            forms |= {s, urllib.parse.quote(s, safe=""), urllib.parse.quote_plus(s)}
        # Longest first, so a secret that contains another is masked whole.
        self._forms = sorted((f for f in forms if f), key=len, reverse=True)

    def __call__(self, text: str) -> str:
        text = self.TOKEN_PARAM.sub(r"\1" + MASK, text)
        for form in self._forms:
            text = text.replace(form, MASK)
        return text


class Log:
    def __init__(self, masker: Masker, stream=None):
        self._mask = masker
        self._stream = stream or sys.stderr
        self._lock = threading.Lock()

    def line(self, text: str) -> None:
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        with self._lock:
            self._stream.write(f"{stamp} {self._mask(text)}\n")
            self._stream.flush()


class MediaNodes:
    """The media servers' addresses the backend hands out. One node: always that one. A
    cluster: the nodes that answer their health check, in turn, as a load balancer in
    front of a LiveKit cluster would; any node relays the signalling to the room's node."""

    CHECK_EVERY = 1.0

    def __init__(self, urls: list[str]):
        self.urls = list(urls)
        self._alive = list(self.urls)
        self._next = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        if len(self.urls) > 1:
            threading.Thread(target=self._check_loop, daemon=True).start()

    @staticmethod
    def _answers(url: str) -> bool:
        http = "http" + url[2:] if url.startswith("ws") else url
        try:
            with urllib.request.urlopen(http.rstrip("/") + "/", timeout=0.8) as reply:
                return reply.status == 200
        except OSError:
            return False

    def _check_loop(self) -> None:
        while not self._stop.wait(self.CHECK_EVERY):
            alive = [u for u in self.urls if self._answers(u)]
            with self._lock:
                self._alive = alive

    def stop(self) -> None:
        self._stop.set()

    def pick(self) -> str:
        with self._lock:
            # With none answering, hand one out anyway: the launcher then says it cannot connect.
            choices = self._alive or self.urls
            url = choices[self._next % len(choices)]
            self._next += 1
            return url


class Backend:
    """The three endpoints, as functions from query parameters to a JSON reply."""

    def __init__(self, config: event_config.EventConfig, *, livekit_url: str | list[str], livekit_key: str,
                 livekit_secret: str, game_world: Path | None, game_host: str | None,
                 game_port: int | None, state_dir: Path | None = None):
        from livekit import api  # imported here so --help and --init-only work without it

        self._api = api
        self.config = config
        self.media = MediaNodes([livekit_url] if isinstance(livekit_url, str) else livekit_url)
        self.livekit_key = livekit_key
        self.livekit_secret = livekit_secret
        self.game_world = game_world
        self.game_host = game_host
        self.game_port = game_port
        self.state_dir = state_dir

    # ---- parameters ----

    @staticmethod
    def _param(params: dict[str, list[str]], name: str) -> str:
        values = params.get(name)
        if values is None:
            raise ApiError(400, f"Paramètre manquant : {name}")
        if len(values) != 1:
            raise ApiError(400, f"Paramètre en double : {name}")
        return values[0]

    def _participant(self, params) -> tuple[event_config.Event, event_config.Participant]:
        token = self._param(params, "token")
        if not token:
            raise ApiError(400, "Jeton manquant")
        found = self.config.by_token.get(token)
        if found is None:
            raise ApiError(403, "Jeton inconnu")
        return found

    def _voice_request(self, params):
        """The checks shared by the two voice requests; returns event, participant, room."""
        event, participant = self._participant(params)
        raw_id = self._param(params, "event_id")
        if not re.fullmatch(r"-?[0-9]+", raw_id):
            raise ApiError(400, f"Identifiant d'événement invalide : {raw_id}")
        if int(raw_id) != event.id:
            raise ApiError(403, f"Ce jeton n'est pas valable pour l'événement {raw_id}")
        player_name = self._param(params, "player_name")
        if player_name != participant.player_name:
            raise ApiError(403, f"Ce jeton n'appartient pas au joueur « {player_name} »")
        room = self._param(params, "room")
        return event, participant, room

    def _world(self, event: event_config.Event) -> Path | None:
        return self.game_world or event.game_world

    # ---- endpoints ----

    def bootstrap(self, params):
        event, p = self._participant(params)
        reply = {
            "ok": True,
            "event": {"id": event.id, "name": event.name},
            "user": {"display_name": p.display_name, "email": p.email},
            "luanti": {
                "host": self.game_host or event.luanti_host,
                "port": self.game_port or event.luanti_port,
                "player_name": p.player_name,
                "password": p.password,
            },
            "voice": {"auto_connect_default": event.auto_connect_default},
        }
        return reply, f"joueur {p.player_name}"

    def presence(self, params):
        event, p, room = self._voice_request(params)
        found = presence.player_room(self._world(event), event.id, p.player_name)
        reply = {
            "ok": True,
            "present": found.room is not None,
            "room": found.room,
            "expected_room": room,
            "same_room": found.room is not None and found.room == room,
        }
        note = f"joueur {p.player_name} : " + (f"dans {found.room}" if found.room else found.reason)
        return reply, note

    def livekit_token(self, params):
        event, p, room = self._voice_request(params)
        if not event.owns_room(room):
            raise ApiError(403, f"La salle « {room} » n'appartient pas à l'événement {event.id}")
        # The organisers may have withdrawn this participant's right to speak (organiser.py).
        speaking, note = True, ""
        if self.state_dir is not None:
            try:
                speaking = p.player_name not in organiser_state.withdrawn(self.state_dir)
            except (OSError, ValueError) as e:
                note = f", {organiser_state.FILE_NAME} illisible ({type(e).__name__})"
        grants = self._api.VideoGrants(room_join=True, room=room, can_publish=speaking, can_subscribe=True)
        jwt = (self._api.AccessToken(self.livekit_key, self.livekit_secret)
               .with_identity(p.player_name)
               .with_name(p.display_name or p.player_name)
               .with_grants(grants)
               .to_jwt())
        reply = {"ok": True, "url": self.media.pick(), "token": jwt, "room": room, "identity": p.player_name}
        return reply, f"joueur {p.player_name}, salle {room}" + ("" if speaking else ", parole retirée") + note

    ROUTES = {BOOTSTRAP: "bootstrap", PRESENCE: "presence", LIVEKIT_TOKEN: "livekit_token"}

    def handle(self, path: str, query: str):
        """Returns (status, reply object, note for the log)."""
        name = self.ROUTES.get(path)
        if name is None:
            return 404, {"ok": False, "error": "Adresse inconnue"}, ""
        try:
            try:
                params = urllib.parse.parse_qs(query, keep_blank_values=True, errors="strict")
            except (UnicodeDecodeError, ValueError):
                raise ApiError(400, "Paramètres mal encodés") from None
            reply, note = getattr(self, name)(params)
            return 200, reply, note
        except ApiError as e:
            return e.status, {"ok": False, "error": e.error}, e.note or e.error


class Handler(BaseHTTPRequestHandler):
    server_version = "TarnwickDevBackend/1.0"
    timeout = 30  # a stuck client must not hold a thread forever

    def setup(self):
        super().setup()
        # The TLS handshake runs here, in the connection's own thread.
        self.request.do_handshake()
        # Headers and body are separate writes: without this the body waits some 40 ms for
        # the client's delayed acknowledgement.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        started = time.monotonic()
        path, _, query = self.path.partition("?")
        status, reply, note = self.server.backend.handle(path, query)
        body = json.dumps(reply, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
        ms = (time.monotonic() - started) * 1000
        self.server.log.line(f"{self.client_address[0]} GET {self.path} {status} {ms:.0f} ms"
                             + (f" ({note})" if note else ""))

    def _not_allowed(self):
        body = json.dumps({"ok": False, "error": "Méthode non acceptée"}, ensure_ascii=False).encode()
        self.send_response(405)
        self.send_header("Allow", "GET")
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.server.log.line(f"{self.client_address[0]} {self.command} {self.path} 405")

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _not_allowed

    def log_request(self, code="-", size="-"):
        pass  # do_GET writes its own line, with the outcome

    def log_message(self, format, *args):
        # Protocol errors land here; the raw request line may carry a token.
        self.server.log.line(f"{self.client_address[0]} {format % args}")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, backend: Backend, log: Log, tls: ssl.SSLContext):
        self.backend = backend
        self.log = log
        super().__init__(address, Handler)
        self.socket = tls.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        self.log.line(f"{client_address[0]} connexion interrompue : {type(error).__name__}: {error}")


def tls_context(paths: certs.Paths) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(paths.server_cert, paths.server_key)
    return context


def parse_args(argv=None):
    parser = argparse.ArgumentParser(description="Backend de développement de la pile d'événement Tarnwick")
    parser.add_argument("--config", type=Path, default=HERE / "event.example.json",
                        help="fichier des événements (défaut : %(default)s)")
    parser.add_argument("--state-dir", type=Path, default=REPO / "build" / "dev-stack",
                        help="dossier des certificats et de l'état (défaut : %(default)s)")
    parser.add_argument("--bind", default="127.0.0.1", help="adresse d'écoute (défaut : %(default)s)")
    parser.add_argument("--port", type=int, default=8443, help="port HTTPS, 0 pour un port libre (défaut : %(default)s)")
    parser.add_argument("--game-world", type=Path, help="dossier du monde dont on lit tarnwick_presence.json")
    parser.add_argument("--game-host", help="hôte du serveur de jeu annoncé (défaut : celui du fichier)")
    parser.add_argument("--game-port", type=int, help="port du serveur de jeu annoncé (défaut : celui du fichier)")
    parser.add_argument("--livekit-url", action="append",
                        help="adresse du serveur média (défaut : celle du fichier) ; répétée pour les nœuds "
                             "d'une grappe, qui sont alors donnés tour à tour parmi ceux qui répondent")
    parser.add_argument("--livekit-key", help="clé d'API LiveKit (défaut : celle du fichier)")
    parser.add_argument("--livekit-secret", help="secret d'API LiveKit (visible dans la liste des processus : "
                                                 "préférer --livekit-secret-file)")
    parser.add_argument("--livekit-secret-file", type=Path, help="fichier contenant le secret d'API LiveKit")
    parser.add_argument("--pidfile", type=Path, help="écrit le numéro du processus dans ce fichier")
    parser.add_argument("--init-only", action="store_true",
                        help="crée les certificats, affiche « CA <chemin> » et s'arrête")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    try:
        paths = certs.ensure(args.state_dir.resolve())
    except certs.CertError as e:
        print(f"erreur : {e}", file=sys.stderr)
        return 1
    print(f"CA {paths.ca_cert}", flush=True)
    if args.init_only:
        return 0

    try:
        config = event_config.load(args.config)
    except event_config.ConfigError as e:
        print(f"erreur : {e}", file=sys.stderr)
        return 1
    secret = config.livekit.api_secret
    if args.livekit_secret_file:
        secret = args.livekit_secret_file.read_text(encoding="utf-8").strip()
    elif args.livekit_secret:
        secret = args.livekit_secret
    key = args.livekit_key or config.livekit.api_key
    if not key or not secret:
        print("erreur : clé ou secret d'API LiveKit manquant (fichier de configuration ou options)",
              file=sys.stderr)
        return 1

    masker = Masker(config.secrets() + [secret])
    log = Log(masker)
    # livekit-server's dev secret is short on purpose; say it once, not on every token.
    warnings.filterwarnings("ignore", message="The HMAC key is")
    if len(secret) < 32:
        log.line("note : clé d'API LiveKit courte (moins de 32 caractères), réservée au développement")
    backend = Backend(config, livekit_url=args.livekit_url or config.livekit.url, livekit_key=key,
                      livekit_secret=secret, game_world=args.game_world.resolve() if args.game_world else None,
                      game_host=args.game_host, game_port=args.game_port, state_dir=args.state_dir.resolve())
    try:
        server = Server((args.bind, args.port), backend, log, tls_context(paths))
    except OSError as e:
        print(f"erreur : impossible d'écouter sur {args.bind}:{args.port} : {e.strerror}", file=sys.stderr)
        return 1

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    if args.pidfile:
        args.pidfile.write_text(f"{os.getpid()}\n")
    port = server.server_address[1]
    log.line(f"à l'écoute sur https://{args.bind}:{port} ; monde : {backend.game_world or 'celui du fichier'}")
    log.line(f"serveur média : {', '.join(backend.media.urls)}")
    print(f"READY {port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        backend.media.stop()
        if args.pidfile:
            args.pidfile.unlink(missing_ok=True)
        log.line("arrêté")
    return 0


if __name__ == "__main__":
    sys.exit(main())
