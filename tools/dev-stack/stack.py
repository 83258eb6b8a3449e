#!/usr/bin/env python3
"""Starts the local event stack on 127.0.0.1 and stops it again:

  1. the game server (minetestserver, game minetest_game, the tarnwick_rooms mod),
  2. the LiveKit media server (livekit-server --dev); with --media-nodes N > 1, a Redis
     (Debian's redis-server) and N nodes sharing it as one cluster,
  3. the dev backend (tools/dev-backend/dev_backend.py),

waits until each one answers, prints where everything is and the demo event token,
and stops them all on Ctrl-C or SIGTERM. With a command after "--", runs it once the
stack is ready and stops the stack when it exits (the demo runs the launcher so).

Machine-readable output on stdout, for scripts and tests:
    TOKEN <event token of the demo participant>
    READY <state dir>/stack.json          (ports, addresses, paths, token; see README.md)
"""

from __future__ import annotations

import argparse
import ctypes
import fcntl
import json
import os
import queue
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
BACKEND_DIR = REPO / "tools" / "dev-backend"
MOD_DIR = REPO / "tools" / "luanti-mod" / "tarnwick_rooms"

sys.path.insert(0, str(BACKEND_DIR))
sys.path.insert(0, str(HERE))
import cluster  # noqa: E402
import event_config  # noqa: E402

PR_SET_PDEATHSIG = 1
MAX_MEDIA_NODES = 8
# Event rooms opened by the stack stay on their node all evening, even when empty.
ROOM_KEEP_SECONDS = 12 * 3600


class StackError(RuntimeError):
    pass


class Stop(Exception):
    """Raised by the signal handlers to unwind into the shutdown path."""


def say(text: str) -> None:
    print(text, flush=True)


# ---------------------------------------------------------------------------
# Ports

def free_port(kind: int) -> int:
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_port_free(port: int, kind: int, what: str) -> None:
    with socket.socket(socket.AF_INET, kind) as s:
        if kind == socket.SOCK_STREAM:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            proto = "TCP" if kind == socket.SOCK_STREAM else "UDP"
            raise StackError(f"le port {proto} {port} ({what}) est déjà utilisé : une autre pile tourne-t-elle ? "
                             f"Choisir un autre port ou --free-ports.") from None


# ---------------------------------------------------------------------------
# Child processes

def _die_with_parent():
    # Servers must not outlive the stack, even if it is killed outright.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def rotate(log: Path) -> None:
    """Keeps the previous run's log as <name>.1, for a look after a failed evening."""
    if log.exists():
        os.replace(log, log.with_name(log.name + ".1"))


class Child:
    def __init__(self, name: str, args: list[str], log: Path, *, stdout_pipe: bool = False, env=None):
        self.name = name
        self.media_node = False
        self.log = log
        rotate(log)
        self._log_file = open(log, "wb")
        self.process = subprocess.Popen(
            args, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stdout_pipe else self._log_file,
            stderr=self._log_file,
            # Own session: Ctrl-C reaches the stack only, which stops the servers in order.
            start_new_session=True, preexec_fn=_die_with_parent, env=env)

    def running(self) -> bool:
        return self.process.poll() is None

    def tail(self, lines: int = 15) -> str:
        try:
            text = self.log.read_text(encoding="utf-8", errors="replace").splitlines()
        except OSError:
            return ""
        return "\n".join("    " + line for line in text[-lines:])

    def stop(self, grace: float) -> None:
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                say(f"{self.name} ne s'arrête pas en {grace:.0f} s : arrêt forcé")
                self.process.kill()
                self.process.wait()
        self._log_file.close()


def wait_until(child: Child, ready, timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ready():
            return
        if not child.running():
            raise StackError(f"{child.name} s'est arrêté (code {child.process.returncode}) avant d'être prêt ; "
                             f"fin de {child.log} :\n{child.tail()}")
        time.sleep(0.2)
    raise StackError(f"{child.name} n'est pas prêt après {timeout:.0f} s ({what}) ; fin de {child.log} :\n"
                     f"{child.tail()}")


# ---------------------------------------------------------------------------
# Game server

def find_minetestserver(explicit: str | None) -> str:
    # Debian's /usr/games/minetestserver is a wrapper that forces the system-wide
    # config and log file; the binary behind it takes ours.
    for candidate in ([explicit] if explicit else ["/usr/lib/minetest/minetestserver",
                                                   shutil.which("minetestserver"),
                                                   "/usr/games/minetestserver",
                                                   shutil.which("luantiserver")]):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise StackError("minetestserver introuvable (paquet Debian minetest-server, ou --minetestserver)")


def write_world_mt(world: Path) -> None:
    path = world / "world.mt"
    lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
    settings = {}
    for line in lines:
        key, sep, value = line.partition("=")
        if sep:
            settings[key.strip()] = value.strip()
    if settings.get("gameid", "minetest") != "minetest":
        raise StackError(f"{world} est un monde du jeu « {settings['gameid']} », pas minetest_game")
    wanted = {"gameid": "minetest", "backend": settings.get("backend", "sqlite3"),
              "player_backend": settings.get("player_backend", "sqlite3"),
              "auth_backend": settings.get("auth_backend", "sqlite3"),
              "load_mod_tarnwick_rooms": "true"}
    if all(settings.get(k) == v for k, v in wanted.items()):
        return
    settings.update(wanted)
    path.write_text("".join(f"{k} = {v}\n" for k, v in settings.items()), encoding="utf-8")


def prepare_world(world: Path, event: event_config.Event, managed: bool) -> str:
    world.mkdir(parents=True, exist_ok=True)
    write_world_mt(world)
    # A copy, not a link: the world keeps working if the checkout moves.
    mod_target = world / "worldmods" / "tarnwick_rooms"
    if mod_target.exists():
        shutil.rmtree(mod_target)
    shutil.copytree(MOD_DIR, mod_target)

    rooms_file = world / "tarnwick_rooms.json"
    rooms_text = json.dumps(event.mod_rooms_file(), ensure_ascii=False, indent=2) + "\n"
    if managed or not rooms_file.exists():
        rooms_file.write_text(rooms_text, encoding="utf-8")
        note = f"salles : celles de l'événement {event.id} dans le fichier de configuration"
    else:
        note = f"salles : celles de {rooms_file} (conservé)"
    # Stale state from an earlier run would make a stopped server look alive.
    for name in ("tarnwick_presence.json", "tarnwick_control.txt", "tarnwick_control.txt.work"):
        (world / name).unlink(missing_ok=True)
    return note


def write_game_conf(path: Path, event: event_config.Event, port: int, admin: str | None) -> None:
    lines = [
        "# Written by the event stack on every start.",
        "server_name = Tarnwick (pile locale)",
        "server_announce = false",
        "bind_address = 127.0.0.1",
        "ipv6_server = false",
        f"port = {port}",
        "mg_name = flat",
        "enable_damage = false",
        "creative_mode = true",
        "disallow_empty_password = true",
        f"tarnwick_event_id = {event.id}",
    ]
    if admin:
        lines.append(f"name = {admin}")
    if event.lobby_spawn is not None:
        x, y, z = event.lobby_spawn
        lines.append(f"static_spawnpoint = ({x}, {y}, {z})")
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def game_ready(log: Path, world: Path, started: float):
    def ready() -> bool:
        try:
            listening = "listening on" in log.read_text(encoding="utf-8", errors="replace")
            data = json.loads((world / "tarnwick_presence.json").read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return False
        # The mod writes the file from its first server step on: the server is running.
        return listening and isinstance(data, dict) and data.get("updated", 0) >= int(started)
    return ready


# ---------------------------------------------------------------------------
# Media server

def find_livekit_server(explicit: str | None) -> str:
    for candidate in ([explicit] if explicit else [str(REPO / "build" / "tools" / "bin" / "livekit-server"),
                                                   shutil.which("livekit-server")]):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise StackError("livekit-server introuvable : lancer scripts/install-deps.sh (il le construit dans "
                     "build/tools/bin), ou --livekit-server")


def write_livekit_conf(path: Path, port: int, key: str, secret: str,
                       redis: tuple[int, str] | None = None) -> None:
    # The keys go in a private file rather than on the command line, where any
    # local user could read them.
    text = (f"port: {port}\n"
            "bind_addresses: [\"127.0.0.1\"]\n"
            "rtc:\n"
            f"  tcp_port: {port + 1}\n"
            f"  udp_port: {port + 2}\n"
            "  use_external_ip: false\n"
            "  node_ip: 127.0.0.1\n"
            "keys:\n"
            f"  {json.dumps(key)}: {json.dumps(secret)}\n")
    if redis:
        redis_port, password = redis
        # New rooms go to the node with the fewest rooms (the default picks at random).
        text += ("redis:\n"
                 f"  address: 127.0.0.1:{redis_port}\n"
                 f"  password: {json.dumps(password)}\n"
                 "node_selector:\n"
                 "  kind: any\n"
                 "  sort_by: rooms\n")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o600)


def livekit_ready(port: int):
    def ready() -> bool:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as reply:
                return reply.status == 200
        except OSError:
            return False
    return ready


# ---------------------------------------------------------------------------
# Media cluster

def node_name(index: int, count: int) -> str:
    return "serveur média" if count == 1 else f"nœud média {index + 1}"


def ephemeral_range() -> tuple[int, int]:
    try:
        low, high = Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()
        return int(low), int(high)
    except (OSError, ValueError):
        return 32768, 60999


def free_livekit_base(nodes: int, avoid: set[int]) -> int:
    """A free port with the 3 * nodes ports from it free too, below the range the system
    hands out to outgoing connections, which could take one of them before a node binds it."""
    import random

    low = ephemeral_range()[0]
    span = 3 * nodes
    for _ in range(200):
        base = random.randrange(10000, low - span) if low - span > 10000 else free_port(socket.SOCK_STREAM)
        if base + span > 65536 or avoid & set(range(base, base + span)):
            continue
        try:
            for i in range(3 * nodes):
                kind = socket.SOCK_DGRAM if i % 3 == 2 else socket.SOCK_STREAM
                check_port_free(base + i, kind, "LiveKit")
        except StackError:
            continue
        return base
    raise StackError(f"aucune plage de {3 * nodes} ports libres pour le serveur média")


MAX_CROWD_SEATS = 200


def add_crowd_seats(source: Path, target: Path, event_id: int, seats: int) -> list[str]:
    """Writes a copy of the event file with `seats` more participants (crowd-001, ...) for
    tools/crowd; returns their player names. Fresh random tokens and passwords each start."""
    data = json.loads(source.read_text(encoding="utf-8"))
    event = next(e for e in data["events"] if e.get("id") == event_id)
    taken = {p.get("player_name") for p in event.get("participants", [])}
    names = []
    for i in range(1, seats + 1):
        name = f"crowd-{i:03d}"
        if name in taken:
            raise StackError(f"{source} : le joueur {name} existe déjà ; il est réservé à la foule")
        event["participants"].append({
            "token": f"crowd-{i:03d}-{secrets.token_hex(8)}",
            "display_name": f"Foule {i}",
            "email": f"{name}@crowd.invalid",
            "player_name": name,
            "password": secrets.token_urlsafe(12),
        })
        names.append(name)
    target.parent.mkdir(parents=True, exist_ok=True)
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)
    os.chmod(target, 0o600)
    return names


def find_redis_server(explicit: str | None) -> str:
    for candidate in ([explicit] if explicit else [shutil.which("redis-server"), "/usr/bin/redis-server"]):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise StackError("redis-server introuvable (paquet Debian redis-server, installé par scripts/install-stack.sh), "
                     "ou --redis-server")


def redis_ready(port: int, password: str):
    def ready() -> bool:
        try:
            with cluster.Redis(port, password) as r:
                return r.command("PING") == "PONG"
        except (OSError, cluster.RedisError):
            return False
    return ready


def nodes_registered(port: int, password: str, count: int):
    def ready() -> bool:
        try:
            with cluster.Redis(port, password) as r:
                return r.command("HLEN", cluster.NODES_KEY) >= count
        except (OSError, cluster.RedisError):
            return False
    return ready


def open_rooms(http_url: str, key: str, secret: str, placement: list[tuple[str, str]]) -> None:
    """Opens each room on the node given, so an evening's rooms are spread from the start."""
    import asyncio

    try:
        from livekit import api
    except ImportError:
        raise StackError("le paquet Python livekit-api manque : lancer la pile avec build/venv "
                         "(tools/dev-stack/start-stack.sh)") from None

    import warnings
    # The dev key's secret is short on purpose; the server accepts it in dev mode.
    warnings.filterwarnings("ignore", message="The HMAC key is")

    async def create():
        async with api.LiveKitAPI(http_url, key, secret) as lk:
            for room, node_id in placement:
                await lk.room.create_room(api.CreateRoomRequest(
                    name=room, node_id=node_id, empty_timeout=ROOM_KEEP_SECONDS,
                    departure_timeout=ROOM_KEEP_SECONDS))

    try:
        asyncio.run(asyncio.wait_for(create(), 30))
    except Exception as e:  # the server's refusal, a time-out: the stack cannot promise placement
        raise StackError(f"ouverture des salles sur les nœuds impossible : {type(e).__name__}: {e}") from None


# ---------------------------------------------------------------------------
# Dev backend

def backend_python(explicit: str | None) -> str:
    if explicit:
        return explicit
    venv = REPO / "build" / "venv" / "bin" / "python"
    return str(venv) if venv.exists() else sys.executable


def read_lines(stream, lines: queue.Queue) -> None:
    for raw in stream:
        lines.put(raw.decode("utf-8", errors="replace").rstrip("\n"))
    lines.put(None)


# ---------------------------------------------------------------------------

def parse_args(argv=None):
    parser = argparse.ArgumentParser(
        description="Pile d'événement locale : serveur de jeu, serveur média et backend de développement",
        epilog="Tout ce qui suit « -- » est une commande lancée une fois la pile prête ; "
               "la pile s'arrête quand elle se termine.")
    parser.add_argument("--config", type=Path, default=BACKEND_DIR / "event.example.json",
                        help="fichier des événements (défaut : %(default)s)")
    parser.add_argument("--state-dir", type=Path, default=REPO / "build" / "dev-stack",
                        help="dossier du monde, des journaux et des certificats (défaut : %(default)s)")
    parser.add_argument("--event-id", type=int, help="événement accueilli (défaut : le premier du fichier)")
    parser.add_argument("--participant", help="joueur dont le jeton est affiché (défaut : le premier)")
    parser.add_argument("--admin", help="joueur administrateur du serveur de jeu (défaut : --participant)")
    parser.add_argument("--world", type=Path, help="monde existant à utiliser (défaut : <state-dir>/world)")
    parser.add_argument("--fresh-world", action="store_true", help="recrée <state-dir>/world")
    parser.add_argument("--keep-going", action="store_true",
                        help="un serveur qui s'arrête est signalé, les autres continuent (pour les tests "
                             "qui en arrêtent un exprès)")
    parser.add_argument("--game-port", type=int, help="port UDP du jeu (défaut : celui du fichier, 30000)")
    parser.add_argument("--livekit-port", type=int, default=7880,
                        help="port du serveur média ; +1 TCP et +2 UDP pour le média ; le nœud suivant d'une "
                             "grappe prend les trois ports d'après (défaut : %(default)s)")
    parser.add_argument("--media-nodes", type=int, default=1,
                        help=f"nœuds du serveur média, 1 à {MAX_MEDIA_NODES} ; plus d'un : une grappe qui "
                             "partage un Redis (défaut : %(default)s)")
    parser.add_argument("--redis-port", type=int, default=6390,
                        help="port du Redis de la grappe (défaut : %(default)s)")
    parser.add_argument("--redis-server", help="chemin de redis-server")
    parser.add_argument("--crowd-seats", type=int, default=0,
                        help=f"ajoute à l'événement jusqu'à {MAX_CROWD_SEATS} participants simulés pour "
                             "tools/crowd (défaut : aucun)")
    parser.add_argument("--backend-port", type=int, default=8443, help="port HTTPS du backend (défaut : %(default)s)")
    parser.add_argument("--free-ports", action="store_true", help="prend des ports libres pour tout (tests)")
    parser.add_argument("--minetestserver", help="chemin de minetestserver")
    parser.add_argument("--livekit-server", help="chemin de livekit-server")
    parser.add_argument("--python", help="Python du backend (défaut : build/venv)")
    parser.add_argument("--timeout", type=float, default=120, help="attente maximale de chaque serveur, en s")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="commande à lancer, après --")
    args = parser.parse_args(argv)
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if not 0 <= args.crowd_seats <= MAX_CROWD_SEATS:
        parser.error(f"--crowd-seats : entre 0 et {MAX_CROWD_SEATS}")
    if not 1 <= args.media_nodes <= MAX_MEDIA_NODES:
        parser.error(f"--media-nodes : entre 1 et {MAX_MEDIA_NODES}")
    if args.fresh_world and args.world:
        parser.error("--fresh-world ne s'applique qu'au monde de la pile, pas à --world")
    return args


class Stack:
    def __init__(self, args):
        self.args = args
        self.children: list[Child] = []
        self.info: dict | None = None
        self._reported: set[str] = set()
        self._placement: dict[str, int] = {}
        self._placement_read = 0.0
        self.state = args.state_dir.resolve()
        self.logs = self.state / "logs"

    def start(self) -> dict:
        args = self.args
        try:
            config = event_config.load(args.config)
        except event_config.ConfigError as e:
            raise StackError(str(e)) from None
        event = config.event(args.event_id) if args.event_id else config.events[0]
        if event is None:
            raise StackError(f"l'événement {args.event_id} n'est pas dans {args.config}")
        if not event.participants:
            raise StackError(f"l'événement {event.id} n'a aucun participant")
        participant = next((p for p in event.participants
                            if args.participant in (None, p.player_name)), None)
        if participant is None:
            raise StackError(f"le joueur {args.participant} ne participe pas à l'événement {event.id}")

        nodes = args.media_nodes
        clustered = nodes > 1
        if args.free_ports:
            game_port = free_port(socket.SOCK_DGRAM)
            backend_port = free_port(socket.SOCK_STREAM)
            redis_port = free_port(socket.SOCK_STREAM)
            livekit_port = free_livekit_base(nodes, {game_port, backend_port, redis_port})
        else:
            game_port = args.game_port or event.luanti_port
            backend_port, livekit_port, redis_port = args.backend_port, args.livekit_port, args.redis_port
        if livekit_port + 3 * nodes > 65536:
            raise StackError(f"--livekit-port {livekit_port} : pas assez de ports au-dessus pour {nodes} nœuds")
        wanted = [(game_port, socket.SOCK_DGRAM, "jeu"), (backend_port, socket.SOCK_STREAM, "backend")]
        for i in range(nodes):
            base, name = livekit_port + 3 * i, node_name(i, nodes)
            # Each node needs three neighbours: signalling, media over TCP and UDP.
            wanted += [(base, socket.SOCK_STREAM, name), (base + 1, socket.SOCK_STREAM, f"{name}, média TCP"),
                       (base + 2, socket.SOCK_DGRAM, f"{name}, média UDP")]
        if clustered:
            wanted.append((redis_port, socket.SOCK_STREAM, "Redis"))
        for port, kind, what in wanted:
            check_port_free(port, kind, what)

        minetestserver = find_minetestserver(args.minetestserver)
        livekit_server = find_livekit_server(args.livekit_server)
        redis_server = find_redis_server(args.redis_server) if clustered else None
        self.logs.mkdir(parents=True, exist_ok=True)

        managed = args.world is None
        world = (args.world or self.state / "world").resolve()
        if args.fresh_world and world.exists():
            shutil.rmtree(world)
        rooms_note = prepare_world(world, event, managed)
        game_conf = self.state / "minetest.conf"
        write_game_conf(game_conf, event, game_port, args.admin or participant.player_name)

        game_log = self.logs / "game.log"
        # Rotated away, too: readiness is read from this log.
        rotate(game_log)
        say(f"Démarrage du serveur de jeu (port UDP {game_port}, journal {game_log})")
        started = time.time()
        game = self._spawn("serveur de jeu",
                           [minetestserver, "--world", str(world), "--gameid", "minetest",
                            "--config", str(game_conf), "--logfile", str(game_log), "--port", str(game_port)],
                           self.logs / "game.console.log")

        key = config.livekit.api_key
        secret = config.livekit.api_secret
        if not key or not secret:
            raise StackError(f"{args.config} : livekit.api_key et livekit.api_secret sont nécessaires")

        redis = None
        redis_info = None
        if clustered:
            # A fresh password each start, kept only in the private configuration files.
            password = secrets.token_urlsafe(24)
            redis_conf = self.state / "redis" / "redis.conf"
            cluster.write_redis_conf(redis_conf, redis_port, password)
            redis_log = self.logs / "redis.log"
            say(f"Démarrage de Redis (port {redis_port}, journal {redis_log})")
            redis = self._spawn("Redis", [redis_server, str(redis_conf)], redis_log)
            wait_until(redis, redis_ready(redis_port, password), args.timeout, f"PING sur le port {redis_port}")
            redis_info = {"port": redis_port, "config": str(redis_conf), "log": str(redis_log),
                          "pid": redis.process.pid}

        media = []
        for i in range(nodes):
            port = livekit_port + 3 * i
            suffix = f"-{i + 1}" if clustered else ""
            log = self.logs / f"livekit{suffix}.log"
            conf = self.state / f"livekit{suffix}.yaml"
            write_livekit_conf(conf, port, key, secret, (redis_port, password) if clustered else None)
            name = node_name(i, nodes)
            say(f"Démarrage du {name} (port {port}, journal {log})")
            child = self._spawn(name, [livekit_server, "--dev", "--config", str(conf),
                                       "--bind", "127.0.0.1", "--node-ip", "127.0.0.1"], log)
            child.media_node = True
            media.append((child, port, log))

        livekit_urls = [f"ws://127.0.0.1:{port}" for _, port, _ in media]
        backend_config = args.config.resolve()
        crowd_info = None
        if args.crowd_seats:
            backend_config = self.state / "event.crowd.json"
            seats = add_crowd_seats(args.config, backend_config, event.id, args.crowd_seats)
            crowd_info = {"config": str(backend_config), "players": seats}
        backend_log = self.logs / "backend.log"
        say(f"Démarrage du backend (port {backend_port}, journal {backend_log})")
        backend = self._spawn("backend",
                              [backend_python(args.python), str(BACKEND_DIR / "dev_backend.py"),
                               "--config", str(backend_config), "--state-dir", str(self.state),
                               "--port", str(backend_port), "--bind", "127.0.0.1",
                               "--game-world", str(world), "--game-port", str(game_port)]
                              + [a for url in livekit_urls for a in ("--livekit-url", url)],
                              backend_log, stdout_pipe=True)

        lines: queue.Queue = queue.Queue()
        threading.Thread(target=read_lines, args=(backend.process.stdout, lines), daemon=True).start()
        ca_file = None
        backend_ready = []

        def backend_answers() -> bool:
            nonlocal ca_file
            while True:
                try:
                    line = lines.get_nowait()
                except queue.Empty:
                    return bool(backend_ready)
                if line is None:
                    return False
                if line.startswith("CA "):
                    ca_file = line[3:]
                elif line.startswith("READY "):
                    backend_ready.append(int(line.split()[1]))

        wait_until(backend, backend_answers, args.timeout, "ligne READY")
        for child, port, _ in media:
            wait_until(child, livekit_ready(port), args.timeout, f"http://127.0.0.1:{port}/")
        rooms = [event.lobby] + [event.room_prefix + r.name for r in event.rooms]
        node_ids = [cluster.node_id_from_log(log) for _, _, log in media]
        room_nodes = {room: 1 for room in rooms}
        if clustered:
            wait_until(redis, nodes_registered(redis_port, password, nodes), args.timeout,
                       f"{nodes} nœuds inscrits dans Redis")
            for (child, _, log), node_id in zip(media, node_ids):
                if node_id is None:
                    raise StackError(f"identifiant du {child.name} absent de {log}")
            # The rooms take the nodes in turn: with two nodes or more, neighbours never share one.
            placement = [(room, node_ids[i % nodes]) for i, room in enumerate(rooms)]
            open_rooms(f"http://127.0.0.1:{livekit_port}", key, secret, placement)
            # What the cluster itself says, not what was asked of it.
            with cluster.Redis(redis_port, password) as r:
                placed = {room: node.decode() for room, node in r.hash(cluster.ROOM_NODE_KEY).items()}
            room_nodes = {room: node_ids.index(placed[room]) + 1 for room in rooms if placed.get(room) in node_ids}
        wait_until(game, game_ready(game_log, world, started), args.timeout,
                   "« listening on » dans le journal et tarnwick_presence.json à jour")

        info = {
            "event_id": event.id,
            "event_name": event.name,
            # The organiser command signs its server requests with this file's API key.
            "event_config": str(args.config.resolve()),
            "token": participant.token,
            "player_name": participant.player_name,
            "display_name": participant.display_name,
            "game": {"host": "127.0.0.1", "port": game_port, "world": str(world),
                     "presence_file": str(world / "tarnwick_presence.json"),
                     "control_file": str(world / "tarnwick_control.txt"),
                     "log": str(game_log), "pid": game.process.pid},
            # url, port, log and pid: the first node's, as a single-node stack has them.
            "livekit": {"url": livekit_urls[0], "port": livekit_port, "log": str(media[0][2]),
                        "pid": media[0][0].process.pid,
                        "nodes": [{"url": url, "port": port, "log": str(log), "pid": child.process.pid,
                                   "node_id": node_id}
                                  for url, (child, port, log), node_id in zip(livekit_urls, media, node_ids)]},
            "backend": {"url": f"https://127.0.0.1:{backend_ready[0]}", "port": backend_ready[0],
                        "ca_file": ca_file, "log": str(backend_log), "pid": backend.process.pid},
            "rooms": rooms,
            "room_nodes": room_nodes,
        }
        if redis_info:
            info["redis"] = redis_info
        if crowd_info:
            info["crowd"] = crowd_info
        stack_file = self.state / "stack.json"
        fd = os.open(stack_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(info, f, ensure_ascii=False, indent=2)

        say("")
        say(f"Pile prête pour l'événement {event.id} « {event.name} »")
        say(f"  jeu      127.0.0.1:{game_port}   monde {world}")
        say(f"           {rooms_note} : {', '.join(info['rooms'])}")
        if clustered:
            say(f"  média    grappe de {nodes} nœuds (Redis 127.0.0.1:{redis_port}) :")
            for i, url in enumerate(livekit_urls):
                hosted = [room for room, n in room_nodes.items() if n == i + 1]
                say(f"           nœud {i + 1}  {url}  ({node_ids[i]})  salles : {', '.join(hosted) or 'aucune'}")
            if len(set(room_nodes.values())) < min(nodes, len(rooms)):
                say("           les salles ne sont pas réparties sur tous les nœuds : voir les journaux des nœuds")
        else:
            say(f"  média    {livekit_urls[0]}   (un seul nœud : toutes les salles)")
        if crowd_info:
            say(f"  foule    {args.crowd_seats} places pour tools/crowd dans {backend_config}")
        say(f"  backend  {info['backend']['url']}   CA {ca_file}")
        say(f"  journaux {self.logs}/ (game.log, {'livekit-N.log, redis.log' if clustered else 'livekit.log'}, "
            "backend.log)")
        say(f"  déplacer un joueur : echo 'goto {participant.player_name} "
            f"{event.rooms[0].name if event.rooms else 'lobby'}' >> {world / 'tarnwick_control.txt'}")
        say(f"  jeton de {participant.display_name or participant.player_name} "
            f"(joueur {participant.player_name}) :")
        say(f"TOKEN {participant.token}")
        say(f"READY {stack_file}")
        self.info = info
        self._placement = dict(room_nodes)
        self._placement_read = time.monotonic()
        return info

    def watch(self, strict: bool = True) -> None:
        """Reports servers that stopped and rooms that moved to another node. A cluster
        outlives the loss of some of its nodes; any other loss ends a bare stack (strict)."""
        for child in self.children:
            if child.running() or child.name in self._reported:
                continue
            self._reported.add(child.name)
            alive = [c for c in self.children if c.media_node and c.running()]
            if child.media_node and alive:
                say(f"{child.name} arrêté (code {child.process.returncode}) : la grappe continue avec "
                    f"{len(alive)} nœud(s) ; ses salles passent sur un nœud restant dès qu'un participant y entre")
                continue
            message = (f"{child.name} s'est arrêté (code {child.process.returncode}) ; "
                       f"fin de {child.log} :\n{child.tail()}")
            if strict:
                raise StackError(message)
            say(message)
        if self.info and "redis" in self.info and time.monotonic() - self._placement_read >= 5:
            self._placement_read = time.monotonic()
            try:
                now = cluster.room_nodes(self.info)
            except (OSError, cluster.RedisError):
                return  # Redis itself stopping is reported above
            for room, node in sorted(now.items()):
                if self._placement.get(room) != node:
                    say(f"salle {room} : désormais sur le nœud {node}")
            self._placement = now

    def _spawn(self, name, cmd, log, **kw) -> Child:
        child = Child(name, cmd, log, **kw)
        self.children.append(child)
        return child

    def stop(self) -> None:
        # Reverse order: the backend first, the game server last (it saves the world).
        for child in reversed(self.children):
            if child.running():
                say(f"Arrêt : {child.name}")
            child.stop(grace=20 if child.name == "serveur de jeu" else 10)
        self.children.clear()


def main(argv=None) -> int:
    args = parse_args(argv)

    def on_signal(signum, frame):
        raise Stop(signum)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)

    state = args.state_dir.resolve()
    state.mkdir(parents=True, exist_ok=True)
    lock = open(state / "stack.lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print(f"erreur : une pile utilise déjà {state}", file=sys.stderr)
        return 1

    stack = Stack(args)
    command = None
    code = 0
    try:
        info = stack.start()
        if args.command:
            env = dict(os.environ, TWC_STACK_FILE=str(state / "stack.json"),
                       TWC_BACKEND_URL=info["backend"]["url"], TWC_BACKEND_CA=info["backend"]["ca_file"] or "")
            say(f"Lancement : {' '.join(args.command)}")
            try:
                command = subprocess.Popen(args.command, env=env)
            except OSError as e:
                raise StackError(f"impossible de lancer {args.command[0]} : {e.strerror}") from None
            while command.poll() is None:
                stack.watch(strict=False)
                try:
                    command.wait(1)
                except subprocess.TimeoutExpired:
                    pass
            code = command.returncode
            say(f"{args.command[0]} s'est terminé (code {code}) : arrêt de la pile")
        else:
            say("Ctrl-C arrête la pile.")
            while True:
                stack.watch(strict=not args.keep_going)
                time.sleep(1)
    except Stop:
        say("Arrêt demandé")
        # Ctrl-C is how a bare stack ends; it only counts as an interruption of a command.
        if args.command:
            code = 130 if command is None or command.poll() is None else command.returncode
    except StackError as e:
        print(f"erreur : {e}", file=sys.stderr)
        code = 1
    finally:
        # Signals during shutdown must not cut it short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        if command is not None and command.poll() is None:
            command.terminate()
            try:
                command.wait(10)
            except subprocess.TimeoutExpired:
                command.kill()
                command.wait()
        stack.stop()
        (state / "stack.json").unlink(missing_ok=True)
        say("Pile arrêtée")
    return code


if __name__ == "__main__":
    sys.exit(main())
