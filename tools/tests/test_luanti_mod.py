"""The tarnwick_rooms mod in a real minetestserver (minetest_game) on a throw-away
world: the presence file, the control file and the rooms file. Moving a real
player between rooms is covered with the game client in test_stack.py."""

from __future__ import annotations

import json
import time

import pytest

from conftest import GameServer, wait_for

ROOMS = {
    "event_id": 3,
    "lobby_spawn": [0, 10, 0],
    "rooms": [{"name": "atelier", "min": [20, -16, -10], "max": [40, 48, 10]}],
}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    game = GameServer(tmp_path_factory.mktemp("mod"), ROOMS, {"tarnwick_event_id": "7"})
    game.wait_running()
    yield game
    game.stop()


def test_presence_file_is_written_and_refreshed_with_no_player(server):
    first = server.presence()
    assert first["players"] == {}
    assert first["event_id"] == 7  # the server setting wins over the rooms file
    assert abs(first["updated"] - time.time()) < 3
    later = wait_for(lambda: (p := server.presence()) and p["updated"] > first["updated"] and p, 5,
                     "the presence timestamp to move")
    assert later["players"] == {}
    # Written atomically: the raw text is always one whole JSON object.
    for _ in range(20):
        json.loads(server.presence_path.read_text(encoding="utf-8"))
        time.sleep(0.05)


@pytest.mark.parametrize("line, level, message", [
    ("goto nobody atelier", "WARNING", "joueur non connecté : nobody"),
    ("goto nobody", "WARNING", "commande inconnue"),
    ("teleport nobody atelier", "WARNING", "commande inconnue"),
    ("reload", "ACTION", "1 salle(s) pour l'événement 7"),
])
def test_control_file_lines_are_run_once_and_reported(server, line, level, message):
    server.control(f"# comment\n\n{line}\n")
    wait_for(lambda: not server.control_path.exists(), 5, "the control file to be consumed")
    expected = f"{level}[Server]: [tarnwick_rooms] control: {line}: {message}"
    wait_for(lambda: expected in server.log(), 5, f"log line {expected!r}")
    time.sleep(1.5)  # one more control tick must not run it again
    assert server.log().count(f"control: {line}:") == 1
    assert "comment" not in server.log()
    assert not server.world.joinpath("tarnwick_control.txt.work").exists()


def test_reload_of_a_broken_rooms_file_keeps_the_server_running(server):
    rooms = server.world / "tarnwick_rooms.json"
    good = rooms.read_text(encoding="utf-8")
    try:
        rooms.write_text('{"rooms": [{"name": "sans coins"}]}', encoding="utf-8")
        server.control("reload\n")
        wait_for(lambda: "control: reload: salle n° 1 invalide" in server.log(), 5, "the reload refusal")
        before = server.presence()["updated"]
        wait_for(lambda: server.presence()["updated"] > before, 5, "presence after the failed reload")
        assert server.presence()["event_id"] == 7
    finally:
        rooms.write_text(good, encoding="utf-8")


@pytest.mark.parametrize("rooms, settings, event_id", [
    (ROOMS, {}, 3),                       # no server setting: the rooms file's id
    (None, {}, 1),                        # no rooms file at all: event 1, lobby only
    ({"rooms": []}, {"tarnwick_event_id": "12"}, 12),
])
def test_event_id_comes_from_setting_then_rooms_file_then_default(tmp_path, rooms, settings, event_id):
    game = GameServer(tmp_path, rooms, settings)
    try:
        game.wait_running()
        assert game.presence()["event_id"] == event_id
    finally:
        assert game.stop() == 0
    # On shutdown the file says nobody is left, stamped with the time of the stop.
    final = game.presence()
    assert final["players"] == {} and abs(final["updated"] - time.time()) < 5


@pytest.mark.parametrize("rooms, message", [
    ("{broken", "tarnwick_rooms.json n'est pas un objet JSON valide"),
    ({"rooms": [{"name": "a", "min": [0, 0, 0]}]}, "salle n° 1 invalide"),
    ({"rooms": [{"name": "a b", "min": [0, 0, 0], "max": [1, 1, 1]}]}, "salle n° 1 invalide"),
    ({"rooms": [{"name": "lobby", "min": [0, 0, 0], "max": [1, 1, 1]}]}, "nom de salle en double ou réservé"),
    ({"event_id": 0}, "identifiant d'événement invalide"),
])
def test_broken_rooms_file_stops_the_server_with_the_reason(tmp_path, rooms, message):
    game = GameServer(tmp_path, rooms, {})
    try:
        game.process.wait(120)
    finally:
        game.stop()
    assert game.process.returncode != 0
    assert message in game.log()
    assert game.presence() is None


def test_lines_appended_while_the_mod_reads_are_all_run_once(server):
    names = [f"late{i}" for i in range(6)]
    for name in names:
        with open(server.control_path, "a", encoding="utf-8") as f:
            f.write(f"goto {name} atelier\n")
        time.sleep(0.35)
    for name in names:
        wait_for(lambda: f"control: goto {name} atelier:" in server.log(), 5, f"the line for {name}")
    time.sleep(2.5)
    log = server.log()
    assert [log.count(f"control: goto {name} atelier:") for name in names] == [1] * len(names)
