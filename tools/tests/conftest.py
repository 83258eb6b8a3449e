"""Shared fixtures of the event stack tests: paths, starting the dev backend and the
game server as real processes, and small HTTPS and file helpers."""

from __future__ import annotations

import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BACKEND = REPO / "tools" / "dev-backend" / "dev_backend.py"
STACK = REPO / "tools" / "dev-stack" / "stack.py"
CROWD = REPO / "tools" / "crowd" / "crowd.py"
MOD = REPO / "tools" / "luanti-mod" / "tarnwick_rooms"
sys.path.insert(0, str(REPO / "tools" / "dev-backend"))

LIVEKIT_KEY = "twc-stack-test"
LIVEKIT_SECRET = "stack-test-secret-0123456789abcdefghij"


def find_minetestserver() -> str | None:
    for candidate in ("/usr/lib/minetest/minetestserver", shutil.which("minetestserver")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def find_livekit_server() -> str | None:
    local = REPO / "build" / "tools" / "bin" / "livekit-server"
    if os.access(local, os.X_OK):
        return str(local)
    return shutil.which("livekit-server")


def wait_for(predicate, timeout: float, what: str, interval: float = 0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def event_config_data(world: Path | None = None) -> dict:
    """Two events; the second participant's token needs every kind of encoding."""
    return {
        "livekit": {"url": "ws://127.0.0.1:7880", "api_key": LIVEKIT_KEY, "api_secret": LIVEKIT_SECRET},
        "events": [
            {
                "id": 1,
                "name": "Soirée d'essai",
                "luanti": {"host": "127.0.0.1", "port": 30042},
                "voice": {"auto_connect_default": True},
                "lobby_spawn": [0, 10, 0],
                "rooms": [{"name": "atelier", "min": [20, -16, -10], "max": [40, 48, 10], "spawn": [30, 12, 0]}],
                "participants": [
                    {"token": "tok-alice-1", "display_name": "Alice Martin", "email": "alice@example.org",
                     "player_name": "alice", "password": "pw-alice-Zq9"},
                    {"token": "tok en!é+/", "display_name": "", "email": "bruno@example.org",
                     "player_name": "bruno", "password": "pw-bruno-Xk3"},
                ],
            },
            {
                "id": 10,
                "name": "Autre soirée",
                "voice": {"auto_connect_default": False},
                "participants": [
                    {"token": "tok-carla-10", "display_name": "Carla", "email": "carla@example.org",
                     "player_name": "carla", "password": "pw-carla-Vb7"},
                ],
            },
        ],
    }


class HttpsClient:
    def __init__(self, base_url: str, ca_file: Path):
        self.base_url = base_url
        self.context = ssl.create_default_context(cafile=str(ca_file))

    def get(self, path_and_query: str, method: str = "GET") -> tuple[int, dict, dict]:
        request = urllib.request.Request(self.base_url + path_and_query, method=method)
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=10) as reply:
                return reply.status, dict(reply.headers), json.loads(reply.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            body = e.read().decode("utf-8")
            return e.code, dict(e.headers), json.loads(body) if body else {}


class BackendProcess:
    def __init__(self, tmp: Path, config: dict, extra_args: list[str] = ()):
        self.tmp = tmp
        self.world = tmp / "world"
        self.world.mkdir(parents=True, exist_ok=True)
        self.config_path = tmp / "event.json"
        self.config_path.write_text(json.dumps(config, ensure_ascii=False), encoding="utf-8")
        self.log_path = tmp / "backend.log"
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [sys.executable, str(BACKEND), "--config", str(self.config_path), "--state-dir", str(tmp / "state"),
             "--port", "0", "--game-world", str(self.world), *extra_args],
            stdout=subprocess.PIPE, stderr=self._log, text=True)
        self.ca_file = None
        self.port = None
        for line in self.process.stdout:
            if line.startswith("CA "):
                self.ca_file = Path(line[3:].strip())
            elif line.startswith("READY "):
                self.port = int(line.split()[1])
                break
        if self.port is None:
            self.stop()
            raise AssertionError(f"dev backend did not start:\n{self.log()}")
        self.client = HttpsClient(f"https://127.0.0.1:{self.port}", self.ca_file)

    def log(self) -> str:
        self._log.flush()
        return self.log_path.read_text(encoding="utf-8")

    def write_presence(self, players: dict, updated: float | None = None, event_id: int | None = 1,
                       raw: str | None = None) -> None:
        data = {"updated": int(time.time()) if updated is None else updated, "players": players}
        if event_id is not None:
            data["event_id"] = event_id
        path = self.world / "tarnwick_presence.json"
        tmp = path.with_suffix(".tmp")
        tmp.write_text(raw if raw is not None else json.dumps(data), encoding="utf-8")
        os.replace(tmp, path)

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        return self.process.returncode


@pytest.fixture(scope="module")
def backend(tmp_path_factory):
    process = BackendProcess(tmp_path_factory.mktemp("backend"), event_config_data())
    yield process
    process.stop()


class GameServer:
    """A real minetestserver on a throw-away world with the tarnwick_rooms mod."""

    def __init__(self, tmp: Path, rooms: dict | str | None, settings: dict[str, str]):
        binary = find_minetestserver()
        if binary is None:
            pytest.skip("minetestserver is not installed")
        self.world = tmp / "world"
        (self.world / "worldmods").mkdir(parents=True)
        shutil.copytree(MOD, self.world / "worldmods" / "tarnwick_rooms")
        (self.world / "world.mt").write_text("gameid = minetest\nbackend = sqlite3\n"
                                             "load_mod_tarnwick_rooms = true\n")
        if rooms is not None:
            text = rooms if isinstance(rooms, str) else json.dumps(rooms)
            (self.world / "tarnwick_rooms.json").write_text(text, encoding="utf-8")
        conf = tmp / "minetest.conf"
        base = {"server_announce": "false", "bind_address": "127.0.0.1", "mg_name": "flat",
                "enable_damage": "false"}
        conf.write_text("".join(f"{k} = {v}\n" for k, v in {**base, **settings}.items()))
        self.log_path = tmp / "game.log"
        self.port = free_udp_port()
        self._console = open(tmp / "game.console.log", "wb")
        self.process = subprocess.Popen(
            [binary, "--world", str(self.world), "--gameid", "minetest", "--config", str(conf),
             "--logfile", str(self.log_path), "--port", str(self.port)],
            stdin=subprocess.DEVNULL, stdout=self._console, stderr=self._console)

    @property
    def presence_path(self) -> Path:
        return self.world / "tarnwick_presence.json"

    @property
    def control_path(self) -> Path:
        return self.world / "tarnwick_control.txt"

    def log(self) -> str:
        try:
            return self.log_path.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def presence(self) -> dict | None:
        try:
            return json.loads(self.presence_path.read_text(encoding="utf-8"))
        except (FileNotFoundError, ValueError):
            return None

    def wait_running(self, timeout: float = 120) -> None:
        def up():
            if self.process.poll() is not None:
                raise AssertionError(f"game server exited with {self.process.returncode}:\n{self.log()[-3000:]}")
            return "listening on" in self.log() and self.presence() is not None
        wait_for(up, timeout, "the game server")

    def control(self, text: str) -> None:
        # Written whole and renamed into place, as a test or script should.
        tmp = self.world / "control.tmp"
        tmp.write_text(text, encoding="utf-8")
        os.replace(tmp, self.control_path)

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._console.close()
        return self.process.returncode


def free_udp_port() -> int:
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pid_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has exited; only its parent has not collected it yet.
    try:
        state = Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0]
    except OSError:
        return False
    return state != "Z"


class StackProcess:
    def __init__(self, tmp: Path, extra: list[str] = (), command: list[str] = ()):
        self.tmp = tmp
        self.state = tmp / "state"
        self.config = tmp / "event.json"
        self.config.write_text(json.dumps(event_config_data(), ensure_ascii=False), encoding="utf-8")
        args = [sys.executable, str(STACK), "--config", str(self.config), "--state-dir", str(self.state),
                "--free-ports", *extra]
        if command:
            args += ["--", *command]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines: list[str] = []
        self.info = None
        self.token = None

    def wait_ready(self) -> dict:
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith("TOKEN "):
                self.token = line[6:].strip()
            if line.startswith("READY "):
                self.info = json.loads(Path(line[6:].strip()).read_text(encoding="utf-8"))
                # What the stack says later (a node lost, a room moved) keeps arriving here.
                threading.Thread(target=self._read_rest, daemon=True).start()
                return self.info
        raise AssertionError("stack did not start:\n" + "\n".join(self.lines) + self.process.stderr.read())

    def _read_rest(self) -> None:
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def pids(self) -> list[int]:
        """Every server the stack started: game, backend, each media node and the cluster's Redis."""
        nodes = [n["pid"] for n in self.info["livekit"]["nodes"]]
        redis = [self.info["redis"]["pid"]] if "redis" in self.info else []
        return [self.info["game"]["pid"], self.info["backend"]["pid"], *nodes, *redis]

    def stop(self, sig=signal.SIGTERM, timeout: float = 60) -> int:
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


# LiveKit's Python SDK keeps native threads that can panic while the interpreter tears
# itself down ("panic in a function that cannot unwind", then an abort), after every test
# has passed and been reported. Once pytest is done, leave without that teardown, with
# pytest's own exit status.
_exit_status: int | None = None


def pytest_sessionfinish(session, exitstatus):
    global _exit_status
    _exit_status = int(exitstatus)


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    if _exit_status is not None and "livekit" in sys.modules:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(_exit_status)
