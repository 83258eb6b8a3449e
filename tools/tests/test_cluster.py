"""The stack's media cluster: Redis and two livekit-server nodes started by
tools/dev-stack/stack.py --media-nodes 2, the event's rooms spread over the nodes, the dev
backend handing out the nodes that answer, a short crowd run (tools/crowd), and the loss
of one node during the evening. Real servers throughout."""

from __future__ import annotations

import asyncio
import json
import os
import shutil
import signal
import subprocess
import sys
import urllib.parse
from pathlib import Path

import pytest

from conftest import (CROWD, LIVEKIT_KEY, LIVEKIT_SECRET, STACK, HttpsClient, StackProcess, find_livekit_server,
                      find_minetestserver, pid_alive, wait_for)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "dev-stack"))
import cluster  # noqa: E402

pytestmark = pytest.mark.skipif(
    not (find_minetestserver() and find_livekit_server() and shutil.which("redis-server")),
    reason="minetestserver, livekit-server or redis-server is not installed (scripts/install-deps.sh)")

LOBBY, ATELIER = "event_1_lobby", "event_1_atelier"


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    s = StackProcess(tmp_path_factory.mktemp("cluster"), extra=["--media-nodes", "2", "--crowd-seats", "5"])
    s.wait_ready()
    s.client = HttpsClient(s.info["backend"]["url"], Path(s.info["backend"]["ca_file"]))
    yield s
    s.stop()


def token_reply(stack, room: str) -> dict:
    q = urllib.parse.urlencode({"event_id": 1, "room": room, "player_name": "alice", "token": "tok-alice-1"},
                               quote_via=urllib.parse.quote)
    status, _, reply = stack.client.get("/api/livekit_token.php?" + q)
    assert status == 200, reply
    return reply


def node_urls(stack) -> list[str]:
    return [n["url"] for n in stack.info["livekit"]["nodes"]]


async def join_and_list(url: str, token: str, room: str, admin_url: str) -> list[str]:
    """Joins room through url and returns who the cluster lists in it, asked through admin_url."""
    from livekit import api, rtc

    lk_room = rtc.Room()
    await lk_room.connect(url, token)
    try:
        async with api.LiveKitAPI(admin_url.replace("ws://", "http://"), LIVEKIT_KEY, LIVEKIT_SECRET) as lk:
            listed = await lk.room.list_participants(api.ListParticipantsRequest(room=room))
        return [p.identity for p in listed.participants]
    finally:
        await lk_room.disconnect()


async def participants_everywhere(stack) -> list[str]:
    from livekit import api

    async with api.LiveKitAPI(node_urls(stack)[0].replace("ws://", "http://"), LIVEKIT_KEY, LIVEKIT_SECRET) as lk:
        found = []
        for room in stack.info["rooms"]:
            listed = await lk.room.list_participants(api.ListParticipantsRequest(room=room))
            found += [p.identity for p in listed.participants]
        return found


def test_cluster_comes_up_with_the_rooms_on_different_nodes(stack):
    info = stack.info
    nodes = info["livekit"]["nodes"]
    assert len(nodes) == 2 and len({n["port"] for n in nodes}) == 2
    assert len({n["node_id"] for n in nodes}) == 2
    assert all(pid_alive(pid) for pid in stack.pids())
    assert info["room_nodes"] == {LOBBY: 1, ATELIER: 2}
    # The placement printed is the cluster's own.
    assert cluster.room_nodes(info) == info["room_nodes"]
    summary = "\n".join(stack.lines)
    assert f"nœud 1  {nodes[0]['url']}  ({nodes[0]['node_id']})  salles : {LOBBY}" in summary
    assert f"nœud 2  {nodes[1]['url']}  ({nodes[1]['node_id']})  salles : {ATELIER}" in summary


def test_redis_is_private_to_the_stack(stack):
    info = stack.info
    port, password = cluster.read_redis_conf(Path(info["redis"]["config"]))
    assert password and len(password) >= 24
    for private in (Path(info["redis"]["config"]), stack.state / "livekit-1.yaml", stack.state / "livekit-2.yaml",
                    Path(info["crowd"]["config"])):
        assert (os.stat(private).st_mode & 0o777) == 0o600, private
    # Only in the private files: not on a command line, in the summary or in stack.json.
    assert password not in "\n".join(stack.lines)
    assert password not in json.dumps(info)
    for pid in stack.pids():
        assert password not in Path(f"/proc/{pid}/cmdline").read_text(errors="replace")
    with pytest.raises(cluster.RedisError, match="NOAUTH"):
        with cluster.Redis(port, None) as r:
            r.command("HLEN", cluster.NODES_KEY)
    with cluster.Redis(port, password) as r:
        assert r.command("HLEN", cluster.NODES_KEY) == 2


def test_backend_hands_out_each_node_and_any_node_reaches_any_room(stack):
    urls = {token_reply(stack, ATELIER)["url"] for _ in range(4)}
    assert urls == set(node_urls(stack))
    reply = token_reply(stack, ATELIER)
    # Through the node that does not host the room, too: it relays to the one that does.
    for url, admin in [(node_urls(stack)[0], node_urls(stack)[1]), (node_urls(stack)[1], node_urls(stack)[0])]:
        assert asyncio.run(asyncio.wait_for(join_and_list(url, reply["token"], ATELIER, admin), 60)) == ["alice"]
    assert cluster.room_nodes(stack.info)[ATELIER] == 2


@pytest.mark.skipif(not shutil.which("espeak-ng"), reason="espeak-ng is not installed (scripts/install-deps.sh)")
def test_crowd_of_five_for_thirty_seconds(stack, capsys):
    result = subprocess.run([sys.executable, str(CROWD), "--stack-file", str(stack.state / "stack.json"),
                             "--participants", "5", "--duration", "30", "--switch-every", "10",
                             "--report-every", "10"], capture_output=True, text=True, timeout=120)
    with capsys.disabled():
        print("\n" + result.stdout)  # the smoke run's figures, in the test log
    assert result.returncode == 0, result.stdout + result.stderr
    summary = json.loads(next(line for line in result.stdout.splitlines() if line.startswith("SUMMARY "))[8:])
    # Nobody cut off: everyone is in a room, or on the way to the next, at the end.
    assert (summary["joins"], summary["failures"], summary["losses"], summary["present_at_end"]) == (5, 0, 0, 5)
    # Each participant moves twice or so in 30 s; the spread start may leave one move out.
    assert summary["switches"] >= 5
    assert summary["join_ms_median"] > 0 and summary["switch_ms_median"] > 0
    assert [n["name"] for n in summary["nodes"]] == ["nœud 1", "nœud 2"]
    assert all(n["cpu_percent_median"] is not None and n["rss_mb_peak"] > 0 for n in summary["nodes"])
    figures = [line for line in result.stdout.splitlines() if line.strip().endswith(tuple("0123456789"))
               and line.lstrip()[:1].isdigit()]
    assert len(figures) == 3  # one line per 10 s
    # Everyone left: the cluster lists none of the crowd in the event's rooms.
    assert asyncio.run(participants_everywhere(stack)) == []


@pytest.mark.parametrize("args, error", [
    (["--participants", "0"], "--participants : entre 1 et 200"),
    (["--participants", "201"], "--participants : entre 1 et 200"),
    (["--duration", "3601"], "--duration : entre 1 et 3600 s"),
    (["--participants", "6"], "6 participants demandés, la pile n'a que 5 places"),
])
def test_crowd_stays_within_its_bounds(stack, args, error):
    result = subprocess.run([sys.executable, str(CROWD), "--stack-file", str(stack.state / "stack.json"), *args],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert error in result.stderr


def test_crowd_refuses_servers_off_this_machine(stack, tmp_path):
    info = json.loads((stack.state / "stack.json").read_text())
    info["livekit"]["nodes"][1]["url"] = "ws://media.example.org:7880"
    moved = tmp_path / "stack.json"
    moved.write_text(json.dumps(info))
    result = subprocess.run([sys.executable, str(CROWD), "--stack-file", str(moved), "--participants", "1"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert "ws://media.example.org:7880 n'est pas une adresse locale" in result.stderr


def test_losing_a_node_keeps_the_stack_and_moves_its_rooms(stack):
    lost = stack.info["livekit"]["nodes"][1]
    os.kill(lost["pid"], signal.SIGKILL)
    wait_for(lambda: any("nœud média 2 arrêté" in line for line in stack.lines), 10, "the stack to report the loss")
    assert stack.process.poll() is None
    assert "la grappe continue avec 1 nœud(s)" in "\n".join(stack.lines)
    # Within a few health checks the backend hands out only the node that answers.
    wait_for(lambda: all(token_reply(stack, ATELIER)["url"] != lost["url"] for _ in range(2)), 10,
             "the backend to drop the lost node")
    assert {token_reply(stack, ATELIER)["url"] for _ in range(4)} == {node_urls(stack)[0]}

    # The atelier was on the lost node; the cluster gives it to the other node once the
    # lost one's figures are older than 5 s.
    def rejoin():
        reply = token_reply(stack, ATELIER)
        try:
            return asyncio.run(asyncio.wait_for(join_and_list(reply["url"], reply["token"], ATELIER, reply["url"]), 20))
        except Exception:
            return None
    assert wait_for(rejoin, 60, "the atelier to open on the remaining node", interval=1) == ["alice"]
    assert cluster.room_nodes(stack.info)[ATELIER] == 1
    wait_for(lambda: any(f"salle {ATELIER} : désormais sur le nœud 1" in line for line in stack.lines), 15,
             "the stack to report the room's move")


def test_sigterm_stops_every_server_of_the_cluster(stack):
    pids = stack.pids()
    assert stack.stop(signal.SIGTERM) == 0
    assert not any(pid_alive(pid) for pid in pids)
    assert not (stack.state / "stack.json").exists()


@pytest.mark.parametrize("args, error", [
    (["--media-nodes", "0"], "--media-nodes : entre 1 et 8"),
    (["--media-nodes", "9"], "--media-nodes : entre 1 et 8"),
    (["--crowd-seats", "201"], "--crowd-seats : entre 0 et 200"),
])
def test_cluster_options_are_checked_before_anything_starts(tmp_path, args, error):
    result = subprocess.run([sys.executable, str(STACK), "--state-dir", str(tmp_path / "state"), *args],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert error in result.stderr
    assert not (tmp_path / "state").exists()
