"""The whole local event stack, started by tools/dev-stack/stack.py: the real game
server with the mod, the real livekit-server and the dev backend; a real game client
under Xvfb walks between rooms, and a real LiveKit participant joins with a token
the backend minted."""

from __future__ import annotations

import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import pytest

from conftest import (LIVEKIT_KEY, LIVEKIT_SECRET, STACK, HttpsClient, StackProcess, event_config_data,
                      find_livekit_server, find_minetestserver, free_udp_port, pid_alive, wait_for)

pytestmark = pytest.mark.skipif(not (find_minetestserver() and find_livekit_server()),
                                reason="minetestserver or livekit-server is not installed")


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    s = StackProcess(tmp_path_factory.mktemp("stack"))
    s.wait_ready()
    s.client = HttpsClient(s.info["backend"]["url"], Path(s.info["backend"]["ca_file"]))
    yield s
    s.stop()


def presence(stack, room: str) -> dict:
    q = urllib.parse.urlencode({"event_id": 1, "room": room, "player_name": "alice", "token": "tok-alice-1"},
                               quote_via=urllib.parse.quote)
    status, _, reply = stack.client.get("/api/voice_presence_status.php?" + q)
    assert status == 200
    return reply


def test_stack_reports_where_everything_is(stack):
    info = stack.info
    assert stack.token == "tok-alice-1" == info["token"]
    assert info["player_name"] == "alice" and info["event_id"] == 1
    assert info["rooms"] == ["event_1_lobby", "event_1_atelier"]
    assert all(pid_alive(pid) for pid in stack.pids())
    # One media node by default, as before cluster mode: no Redis, every room on it.
    assert [n["url"] for n in info["livekit"]["nodes"]] == [info["livekit"]["url"]]
    assert "redis" not in info and set(info["room_nodes"].values()) == {1}
    for key in ("game", "livekit", "backend"):
        assert Path(info[key]["log"]).exists()
    # The backend announces the port the game server really listens on.
    status, _, reply = stack.client.get("/api/launcher_bootstrap.php?token=tok-alice-1")
    assert status == 200
    assert reply["luanti"] == {"host": "127.0.0.1", "port": info["game"]["port"], "player_name": "alice",
                               "password": "pw-alice-Zq9"}
    # Secrets stay out of the stack's own output, but for the token it is there to print.
    output = "\n".join(stack.lines)
    assert "pw-alice-Zq9" not in output and LIVEKIT_SECRET not in output
    assert (os.stat(stack.state / "livekit.yaml").st_mode & 0o777) == 0o600


def test_second_stack_on_the_same_state_dir_is_refused(stack):
    result = subprocess.run([sys.executable, str(STACK), "--config", str(stack.config), "--state-dir",
                             str(stack.state), "--free-ports"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert "une pile utilise déjà" in result.stderr
    assert all(pid_alive(pid) for pid in stack.pids())


@pytest.mark.skipif(not (shutil.which("Xvfb") and os.access("/usr/games/minetest", os.X_OK)),
                    reason="the game client or Xvfb is not installed")
def test_player_walks_between_rooms_and_the_backend_follows(stack, tmp_path):
    assert presence(stack, "event_1_lobby")["present"] is False

    home = tmp_path / "home"
    home.mkdir()
    client_conf = tmp_path / "client.conf"
    client_conf.write_text("enable_sound = false\nviewing_range = 20\n")
    client_log = tmp_path / "client.log"
    # Our own Xvfb, so the client can be stopped before its display goes away and
    # leave the game properly.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = xvfb.stdout.readline().strip()
    env = dict(os.environ, HOME=str(home), DISPLAY=f":{display}", LIBGL_ALWAYS_SOFTWARE="1")
    with open(client_log, "wb") as log:
        client = subprocess.Popen(
            ["/usr/games/minetest", "--config", str(client_conf), "--go",
             "--address", "127.0.0.1", "--port", str(stack.info["game"]["port"]),
             "--name", "alice", "--password", "pw-alice-Zq9"],
            stdout=log, stderr=log, env=env)
    control = Path(stack.info["game"]["control_file"])

    def goto(room: str) -> None:
        tmp = control.with_suffix(".tmp")
        tmp.write_text(f"goto alice {room}\n")
        os.replace(tmp, control)

    try:
        reply = wait_for(lambda: (r := presence(stack, "event_1_lobby"))["present"] and r, 120,
                         "alice to be in the game")
        assert reply == {"ok": True, "present": True, "room": "event_1_lobby", "expected_room": "event_1_lobby",
                         "same_room": True}

        goto("atelier")
        reply = wait_for(lambda: (r := presence(stack, "event_1_lobby"))["room"] == "event_1_atelier" and r, 10,
                         "alice to reach the atelier")
        assert (reply["present"], reply["same_room"]) == (True, False)
        assert presence(stack, "event_1_atelier")["same_room"] is True
        # She stays there: the room holds where the player lands.
        time.sleep(3)
        assert presence(stack, "event_1_atelier")["room"] == "event_1_atelier"

        goto("event_1_lobby")
        wait_for(lambda: presence(stack, "event_1_lobby")["same_room"], 10, "alice back in the lobby")
    finally:
        client.terminate()
        try:
            client.wait(30)
        finally:
            client.kill()
            xvfb.terminate()
            xvfb.wait(10)
    wait_for(lambda: not presence(stack, "event_1_lobby")["present"], 15, "alice to leave the game")
    assert "alice leaves game" in Path(stack.info["game"]["log"]).read_text(errors="replace")


def test_media_server_accepts_the_backends_token(stack):
    from livekit import api, rtc

    q = urllib.parse.urlencode({"event_id": 1, "room": "event_1_atelier", "player_name": "alice",
                                "token": "tok-alice-1"}, quote_via=urllib.parse.quote)
    status, _, reply = stack.client.get("/api/livekit_token.php?" + q)
    assert status == 200
    assert reply["url"] == stack.info["livekit"]["url"]

    async def join():
        room = rtc.Room()
        await room.connect(reply["url"], reply["token"])
        try:
            http_url = reply["url"].replace("ws://", "http://")
            async with api.LiveKitAPI(http_url, LIVEKIT_KEY, LIVEKIT_SECRET) as lk:
                listed = await lk.room.list_participants(api.ListParticipantsRequest(room="event_1_atelier"))
            return room.name, room.local_participant.identity, [(p.identity, p.name) for p in listed.participants]
        finally:
            await room.disconnect()

    name, identity, participants = asyncio.run(asyncio.wait_for(join(), 60))
    assert (name, identity) == ("event_1_atelier", "alice")
    assert participants == [("alice", "Alice Martin")]


def organiser(stack, action: str, identity: str = "alice") -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(STACK.parent / "organiser.py"), action, identity,
                           "--stack", str(stack.state / "stack.json")], capture_output=True, text=True, timeout=60)


def token_claims(stack, room: str):
    from livekit import api

    q = urllib.parse.urlencode({"event_id": 1, "room": room, "player_name": "alice", "token": "tok-alice-1"},
                               quote_via=urllib.parse.quote)
    status, _, reply = stack.client.get("/api/livekit_token.php?" + q)
    assert status == 200
    return reply, api.TokenVerifier(LIVEKIT_KEY, LIVEKIT_SECRET).verify(reply["token"])


def test_organisers_cut_a_microphone_and_withdraw_speech_for_the_next_rooms(stack):
    from livekit import api, rtc

    assert organiser(stack, "couper").returncode == 1  # nobody in the rooms: nothing to cut
    reply, _ = token_claims(stack, "event_1_atelier")

    async def evening():
        room = rtc.Room()
        seen = []
        room.on("track_muted", lambda participant, publication: seen.append(("muted", participant.identity)))
        await room.connect(reply["url"], reply["token"])
        try:
            source = rtc.AudioSource(48000, 1)
            track = rtc.LocalAudioTrack.create_audio_track("microphone", source)
            options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE)
            publication = await room.local_participant.publish_track(track, options)
            cut = await asyncio.to_thread(organiser, stack, "couper")
            for _ in range(100):
                if publication.muted:
                    break
                await asyncio.sleep(0.1)
            withdrawn = await asyncio.to_thread(organiser, stack, "retirer")
            # The server's own view: the microphone is gone from the room.
            http_url = reply["url"].replace("ws://", "http://")
            async with api.LiveKitAPI(http_url, LIVEKIT_KEY, LIVEKIT_SECRET) as lk:
                for _ in range(100):
                    listed = await lk.room.list_participants(api.ListParticipantsRequest(room="event_1_atelier"))
                    tracks = [t for p in listed.participants if p.identity == "alice" for t in p.tracks]
                    if not tracks:
                        break
                    await asyncio.sleep(0.1)
            return cut, publication.muted, withdrawn, len(tracks), seen
        finally:
            await room.disconnect()

    cut, muted, withdrawn, left, seen = asyncio.run(asyncio.wait_for(evening(), 90))
    assert cut.returncode == 0 and "coupé dans event_1_atelier" in cut.stderr, cut.stderr
    assert muted and ("muted", "alice") in seen
    assert withdrawn.returncode == 0 and "parole retirée dans event_1_atelier" in withdrawn.stderr, withdrawn.stderr
    assert left == 0  # the server took the microphone back
    # The next room's token cannot publish either, until speech is given back.
    assert token_claims(stack, "event_1_lobby")[1].video.can_publish is False
    back = organiser(stack, "rendre")
    assert back.returncode == 0, back.stderr
    assert token_claims(stack, "event_1_lobby")[1].video.can_publish is True
    log = (stack.state / "logs" / "organiser.log").read_text(encoding="utf-8").splitlines()
    assert [line.split(" ", 2)[2].split(" ")[0] for line in log] == ["couper", "couper", "retirer", "rendre"]


@pytest.mark.parametrize("keep_going", [False, True])
def test_a_server_that_stops_ends_the_stack_unless_told_to_keep_going(tmp_path, keep_going):
    s = StackProcess(tmp_path, extra=["--keep-going"] if keep_going else [])
    info = s.wait_ready()
    try:
        os.kill(info["backend"]["pid"], signal.SIGKILL)
        if keep_going:
            wait_for(lambda: any("backend s'est arrêté" in line for line in s.lines), 30, "the stack's report")
            time.sleep(2)
            assert s.process.poll() is None
            assert pid_alive(info["game"]["pid"]) and pid_alive(info["livekit"]["pid"])
        else:
            assert s.process.wait(60) == 1
            assert not pid_alive(info["game"]["pid"]) and not pid_alive(info["livekit"]["pid"])
    finally:
        s.stop()


def test_sigterm_stops_every_component(stack):
    pids = stack.pids()
    assert stack.stop(signal.SIGTERM) == 0
    assert not any(pid_alive(pid) for pid in pids)
    assert not (stack.state / "stack.json").exists()
    presence_file = json.loads(Path(stack.info["game"]["presence_file"]).read_text())
    assert presence_file["players"] == {}  # the game server shut down cleanly


@pytest.mark.parametrize("exit_code", [0, 3])
def test_command_runs_on_the_ready_stack_and_its_end_stops_it(tmp_path, exit_code):
    seen = tmp_path / "seen.json"
    script = (f'cp "$TWC_STACK_FILE" {seen} && '
              'curl -sf --cacert "$TWC_BACKEND_CA" "$TWC_BACKEND_URL/api/launcher_bootstrap.php?token=tok-alice-1" '
              f'> {tmp_path / "bootstrap.json"}; exit {exit_code}')
    s = StackProcess(tmp_path, command=["sh", "-c", script])
    s.process.wait(300)
    assert s.process.returncode == exit_code, s.process.stderr.read()
    info = json.loads(seen.read_text())
    assert json.loads((tmp_path / "bootstrap.json").read_text())["ok"] is True
    assert not any(pid_alive(info[k]["pid"]) for k in ("game", "livekit", "backend"))


def test_busy_port_is_reported_before_anything_starts(tmp_path):
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        config = tmp_path / "event.json"
        config.write_text(json.dumps(event_config_data()), encoding="utf-8")
        result = subprocess.run([sys.executable, str(STACK), "--config", str(config), "--state-dir",
                                 str(tmp_path / "state"), "--backend-port", str(port), "--game-port", str(free_udp_port()),
                                 "--livekit-port", str(port + 10)],
                                capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert f"le port TCP {port} (backend) est déjà utilisé" in result.stderr
    assert not (tmp_path / "state" / "logs").exists()


def test_second_run_reuses_the_world_and_keeps_the_previous_logs(tmp_path):
    first = StackProcess(tmp_path, command=["true"])
    assert first.process.wait(300) == 0, first.process.stderr.read()
    world = tmp_path / "state" / "world"
    assert (world / "world.mt").exists()
    first_log = (tmp_path / "state" / "logs" / "game.log").read_text()
    (world / "organiser-notes.txt").write_text("à garder")

    seen = tmp_path / "presence.json"
    second = StackProcess(tmp_path, command=["sh", "-c", f'sleep 2; cp "{world}/tarnwick_presence.json" {seen}'])
    assert second.process.wait(300) == 0, second.process.stderr.read()
    assert json.loads(seen.read_text())["event_id"] == 1  # the mod ran again, in the same world
    assert (world / "organiser-notes.txt").read_text() == "à garder"
    logs = tmp_path / "state" / "logs"
    assert (logs / "game.log.1").read_text() == first_log
    assert (logs / "game.log").read_text() != first_log
    assert (logs / "backend.log.1").exists() and (logs / "livekit.log.1").exists()
    assert any(line.startswith("READY ") for line in second.process.stdout.read().splitlines())
