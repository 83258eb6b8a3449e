#!/usr/bin/env python3
"""Starts the local event stack on 127.0.0.1 and stops it again:

  1. the game server (minetestserver, game minetest_game, the tarnwick_rooms mod),
  2. the LiveKit media server (livekit-server --dev),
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
import event_config  # noqa: E402

PR_SET_PDEATHSIG = 1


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


def write_livekit_conf(path: Path, port: int, key: str, secret: str) -> None:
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
    parser.add_argument("--game-port", type=int, help="port UDP du jeu (défaut : celui du fichier, 30000)")
    parser.add_argument("--livekit-port", type=int, default=7880,
                        help="port du serveur média ; +1 TCP et +2 UDP pour le média (défaut : %(default)s)")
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
    if args.fresh_world and args.world:
        parser.error("--fresh-world ne s'applique qu'au monde de la pile, pas à --world")
    return args


class Stack:
    def __init__(self, args):
        self.args = args
        self.children: list[Child] = []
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

        if args.free_ports:
            game_port = free_port(socket.SOCK_DGRAM)
            backend_port = free_port(socket.SOCK_STREAM)
            # livekit needs three neighbours: signalling, media over TCP and UDP.
            livekit_port = free_port(socket.SOCK_STREAM)
            while livekit_port > 65530:
                livekit_port = free_port(socket.SOCK_STREAM)
        else:
            game_port = args.game_port or event.luanti_port
            backend_port, livekit_port = args.backend_port, args.livekit_port
        for port, kind, what in [(game_port, socket.SOCK_DGRAM, "jeu"),
                                 (livekit_port, socket.SOCK_STREAM, "LiveKit"),
                                 (livekit_port + 1, socket.SOCK_STREAM, "LiveKit, média TCP"),
                                 (livekit_port + 2, socket.SOCK_DGRAM, "LiveKit, média UDP"),
                                 (backend_port, socket.SOCK_STREAM, "backend")]:
            check_port_free(port, kind, what)

        minetestserver = find_minetestserver(args.minetestserver)
        livekit_server = find_livekit_server(args.livekit_server)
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

        livekit_log = self.logs / "livekit.log"
        livekit_conf = self.state / "livekit.yaml"
        key = config.livekit.api_key
        secret = config.livekit.api_secret
        if not key or not secret:
            raise StackError(f"{args.config} : livekit.api_key et livekit.api_secret sont nécessaires")
        write_livekit_conf(livekit_conf, livekit_port, key, secret)
        say(f"Démarrage du serveur média (port {livekit_port}, journal {livekit_log})")
        livekit = self._spawn("serveur média",
                              [livekit_server, "--dev", "--config", str(livekit_conf),
                               "--bind", "127.0.0.1", "--node-ip", "127.0.0.1"], livekit_log)

        livekit_url = f"ws://127.0.0.1:{livekit_port}"
        backend_log = self.logs / "backend.log"
        say(f"Démarrage du backend (port {backend_port}, journal {backend_log})")
        backend = self._spawn("backend",
                              [backend_python(args.python), str(BACKEND_DIR / "dev_backend.py"),
                               "--config", str(args.config.resolve()), "--state-dir", str(self.state),
                               "--port", str(backend_port), "--bind", "127.0.0.1",
                               "--game-world", str(world), "--game-port", str(game_port),
                               "--livekit-url", livekit_url],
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
        wait_until(livekit, livekit_ready(livekit_port), args.timeout, f"http://127.0.0.1:{livekit_port}/")
        wait_until(game, game_ready(game_log, world, started), args.timeout,
                   "« listening on » dans le journal et tarnwick_presence.json à jour")

        info = {
            "event_id": event.id,
            "event_name": event.name,
            "token": participant.token,
            "player_name": participant.player_name,
            "display_name": participant.display_name,
            "game": {"host": "127.0.0.1", "port": game_port, "world": str(world),
                     "presence_file": str(world / "tarnwick_presence.json"),
                     "control_file": str(world / "tarnwick_control.txt"),
                     "log": str(game_log), "pid": game.process.pid},
            "livekit": {"url": livekit_url, "port": livekit_port, "log": str(livekit_log),
                        "pid": livekit.process.pid},
            "backend": {"url": f"https://127.0.0.1:{backend_ready[0]}", "port": backend_ready[0],
                        "ca_file": ca_file, "log": str(backend_log), "pid": backend.process.pid},
            "rooms": [event.lobby] + [event.room_prefix + r.name for r in event.rooms],
        }
        stack_file = self.state / "stack.json"
        fd = os.open(stack_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(info, f, ensure_ascii=False, indent=2)

        say("")
        say(f"Pile prête pour l'événement {event.id} « {event.name} »")
        say(f"  jeu      127.0.0.1:{game_port}   monde {world}")
        say(f"           {rooms_note} : {', '.join(info['rooms'])}")
        say(f"  média    {livekit_url}")
        say(f"  backend  {info['backend']['url']}   CA {ca_file}")
        say(f"  journaux {self.logs}/ (game.log, livekit.log, backend.log)")
        say(f"  déplacer un joueur : echo 'goto {participant.player_name} "
            f"{event.rooms[0].name if event.rooms else 'lobby'}' >> {world / 'tarnwick_control.txt'}")
        say(f"  jeton de {participant.display_name or participant.player_name} "
            f"(joueur {participant.player_name}) :")
        say(f"TOKEN {participant.token}")
        say(f"READY {stack_file}")
        return info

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
            code = command.wait()
            say(f"{args.command[0]} s'est terminé (code {code}) : arrêt de la pile")
        else:
            say("Ctrl-C arrête la pile.")
            while True:
                for child in stack.children:
                    if not child.running():
                        raise StackError(f"{child.name} s'est arrêté (code {child.process.returncode}) ; "
                                         f"fin de {child.log} :\n{child.tail()}")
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
