"""The media server cluster of the event stack: the Redis the livekit-server nodes share,
and what the nodes keep in it (which node hosts which room).

Used by stack.py, tools/crowd and the tests. The Redis password lives only in the
stack's private redis.conf (mode 0600); readers take it from there.
"""

from __future__ import annotations

import re
import socket
from pathlib import Path

# livekit-server v1.13.5 keeps these two hashes (pkg/routing/redisrouter.go).
NODES_KEY = "nodes"
ROOM_NODE_KEY = "room_node_map"

NODE_ID = re.compile(r'"nodeID": "(ND_[A-Za-z0-9]+)"')


class RedisError(RuntimeError):
    pass


class Redis:
    """Just enough of the Redis protocol for a few commands on loopback."""

    def __init__(self, port: int, password: str | None, timeout: float = 2.0):
        self._sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self._file = self._sock.makefile("rb")
        if password:
            self.command("AUTH", password)

    def close(self) -> None:
        self._file.close()
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def command(self, *args: str):
        out = [f"*{len(args)}\r\n".encode()]
        for a in args:
            data = a.encode("utf-8")
            out.append(b"$%d\r\n%s\r\n" % (len(data), data))
        self._sock.sendall(b"".join(out))
        return self._read()

    def _read(self):
        line = self._file.readline()
        if not line.endswith(b"\r\n"):
            raise RedisError("connexion Redis fermée")
        kind, rest = line[:1], line[1:-2]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            raise RedisError(rest.decode(errors="replace"))
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            if n < 0:
                return None
            data = self._file.read(n + 2)
            return data[:-2]
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self._read() for _ in range(n)]
        raise RedisError(f"réponse Redis inattendue : {line[:40]!r}")

    def hash(self, key: str) -> dict[str, bytes]:
        items = self.command("HGETALL", key)
        return {items[i].decode(): items[i + 1] for i in range(0, len(items), 2)}


def write_redis_conf(path: Path, port: int, password: str) -> None:
    # Routing state only: nothing is saved, so a new stack never sees rooms of dead nodes.
    text = ("bind 127.0.0.1\n"
            "protected-mode yes\n"
            f"port {port}\n"
            "daemonize no\n"
            f"dir {path.parent}\n"
            "save \"\"\n"
            "appendonly no\n"
            "logfile \"\"\n"
            f"requirepass {password}\n")
    path.parent.mkdir(parents=True, exist_ok=True)
    fd = _private(path)
    with open(fd, "w", encoding="utf-8") as f:
        f.write(text)


def _private(path: Path) -> int:
    import os
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.chmod(path, 0o600)
    return fd


def read_redis_conf(path: Path) -> tuple[int, str | None]:
    port, password = 6379, None
    for line in path.read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition(" ")
        if key == "port":
            port = int(value)
        elif key == "requirepass":
            password = value
    return port, password


def node_id_from_log(log: Path) -> str | None:
    try:
        match = NODE_ID.search(log.read_text(encoding="utf-8", errors="replace"))
    except OSError:
        return None
    return match.group(1) if match else None


def open_from_stack(info: dict) -> Redis | None:
    """A connection to the stack's Redis, or None for a single-node stack."""
    redis = info.get("redis")
    if not redis:
        return None
    port, password = read_redis_conf(Path(redis["config"]))
    return Redis(port, password)


def room_nodes(info: dict) -> dict[str, int]:
    """Room name -> index (1-based) of the node hosting it, as the cluster says now.
    A single-node stack hosts everything on node 1; rooms of a node that is not the
    stack's own are left out."""
    nodes = info["livekit"].get("nodes") or [info["livekit"]]
    if len(nodes) == 1:
        return {room: 1 for room in info["rooms"]}
    index = {n["node_id"]: i + 1 for i, n in enumerate(nodes)}
    with open_from_stack(info) as r:
        placed = r.hash(ROOM_NODE_KEY)
    return {room: index[node.decode()] for room, node in placed.items() if node.decode() in index}
