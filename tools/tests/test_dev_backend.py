"""The dev backend as a real HTTPS server: the three endpoints, the presence read
from the mod's file, LiveKit access tokens, certificates and the request log."""

from __future__ import annotations

import json
import socket
import ssl
import subprocess
import sys
import time
import urllib.parse

import pytest
from livekit import api

import certs
import event_config
import organiser_state
from conftest import BACKEND, LIVEKIT_KEY, LIVEKIT_SECRET, BackendProcess, event_config_data

ALICE = "tok-alice-1"
BRUNO = "tok en!é+/"


def bootstrap_query(token: str) -> str:
    # The launcher's form encoding: space as "+", "!" as %21.
    return "/api/launcher_bootstrap.php?token=" + urllib.parse.quote_plus(token, safe="-._~")


def voice_query(endpoint: str, event_id, room: str, player: str, token: str) -> str:
    # The launcher's component encoding: space as %20, "!" kept.
    enc = lambda s: urllib.parse.quote(s, safe="-_.!~*'()")  # noqa: E731
    return f"/api/{endpoint}.php?event_id={event_id}&room={enc(room)}&player_name={enc(player)}&token={enc(token)}"


# ---------------------------------------------------------------------------
# Bootstrap

def test_bootstrap_gives_event_identity_game_access_and_voice_default(backend):
    status, headers, reply = backend.client.get(bootstrap_query(ALICE))
    assert status == 200
    assert headers["Content-Type"] == "application/json; charset=utf-8"
    assert reply == {
        "ok": True,
        "event": {"id": 1, "name": "Soirée d'essai"},
        "user": {"display_name": "Alice Martin", "email": "alice@example.org"},
        "luanti": {"host": "127.0.0.1", "port": 30042, "player_name": "alice", "password": "pw-alice-Zq9"},
        "voice": {"auto_connect_default": True},
    }


@pytest.mark.parametrize("query, status, player", [
    (bootstrap_query(BRUNO), 200, "bruno"),                       # "+" for space, percent escapes
    ("/api/launcher_bootstrap.php?token=tok%20en%21%C3%A9%2B%2F", 200, "bruno"),
    (bootstrap_query("tok-carla-10"), 200, "carla"),
    (bootstrap_query("tok-alice-2"), 403, None),
    (bootstrap_query("TOK-ALICE-1"), 403, None),                 # tokens are case-sensitive
    ("/api/launcher_bootstrap.php?token=", 400, None),
    ("/api/launcher_bootstrap.php", 400, None),
    ("/api/launcher_bootstrap.php?token=a&token=tok-alice-1", 400, None),
    ("/api/launcher_bootstrap.php?token=%C3", 400, None),          # broken UTF-8
])
def test_bootstrap_token_lookup(backend, query, status, player):
    got_status, _, reply = backend.client.get(query)
    assert got_status == status
    if player:
        assert reply["ok"] is True and reply["luanti"]["player_name"] == player
    else:
        assert reply["ok"] is False
        assert isinstance(reply["error"], str) and reply["error"]


def test_bootstrap_of_second_event_carries_its_own_defaults(backend):
    _, _, reply = backend.client.get(bootstrap_query("tok-carla-10"))
    assert reply["event"]["id"] == 10
    assert reply["voice"]["auto_connect_default"] is False
    assert reply["luanti"]["port"] == 30000  # the default when the file names none


def test_unknown_token_is_refused_in_french(backend):
    status, _, reply = backend.client.get(bootstrap_query("nope"))
    assert (status, reply) == (403, {"ok": False, "error": "Jeton inconnu"})


# ---------------------------------------------------------------------------
# Presence

@pytest.mark.parametrize("players, age, file_event, asked, present, room", [
    ({"alice": "event_1_atelier"}, 0, 1, "event_1_atelier", True, "event_1_atelier"),
    ({"alice": "event_1_atelier"}, 0, 1, "event_1_lobby", True, "event_1_atelier"),
    ({"alice": "event_1_lobby", "bruno": "event_1_atelier"}, 2, 1, "event_1_lobby", True, "event_1_lobby"),
    ({"alice": "event_1_atelier"}, 4, 1, "event_1_atelier", False, None),    # server stopped writing
    ({"alice": "event_1_atelier"}, -30, 1, "event_1_atelier", False, None),  # timestamp from the future
    ({"bruno": "event_1_atelier"}, 0, 1, "event_1_atelier", False, None),    # alice not in the game
    ({}, 0, 1, "event_1_lobby", False, None),
    ({"alice": "event_1_atelier"}, 0, 10, "event_1_atelier", False, None),   # another event's server
    ({"alice": "event_1_atelier"}, 0, None, "event_1_atelier", True, "event_1_atelier"),
])
def test_presence_follows_the_mod_file(backend, players, age, file_event, asked, present, room):
    backend.write_presence(players, updated=int(time.time()) - age, event_id=file_event)
    status, _, reply = backend.client.get(voice_query("voice_presence_status", 1, asked, "alice", ALICE))
    assert status == 200
    assert reply == {"ok": True, "present": present, "room": room, "expected_room": asked,
                     "same_room": present and room == asked}


@pytest.mark.parametrize("raw", [None, "{not json", "[1, 2]", '{"players": {"alice": "event_1_lobby"}}'])
def test_presence_without_a_usable_file_means_absent(backend, raw):
    path = backend.world / "tarnwick_presence.json"
    path.unlink(missing_ok=True)
    if raw is not None:
        path.write_text(raw, encoding="utf-8")
    status, _, reply = backend.client.get(voice_query("voice_presence_status", 1, "event_1_lobby", "alice", ALICE))
    assert (status, reply["ok"], reply["present"], reply["same_room"]) == (200, True, False, False)


def test_presence_decodes_the_launchers_component_encoding(backend):
    backend.write_presence({"bruno": "event_1_atelier"})
    status, _, reply = backend.client.get(voice_query("voice_presence_status", 1, "event_1_atelier", "bruno", BRUNO))
    assert status == 200 and reply["present"] is True and reply["same_room"] is True


# ---------------------------------------------------------------------------
# Refusals shared by the two voice requests

@pytest.mark.parametrize("endpoint", ["voice_presence_status", "livekit_token"])
@pytest.mark.parametrize("event_id, room, player, token, status", [
    (1, "event_1_lobby", "alice", "unknown", 403),
    (1, "event_1_lobby", "bruno", ALICE, 403),          # someone else's token
    (1, "event_1_lobby", "Alice", ALICE, 403),
    (10, "event_10_lobby", "alice", ALICE, 403),        # token of another event
    (-3, "event_1_lobby", "alice", ALICE, 403),
    ("abc", "event_1_lobby", "alice", ALICE, 400),
    (1, "event_1_lobby", "alice", "", 400),
])
def test_voice_requests_check_token_event_and_player(backend, endpoint, event_id, room, player, token, status):
    backend.write_presence({"alice": "event_1_lobby"})
    got, _, reply = backend.client.get(voice_query(endpoint, event_id, room, player, token))
    assert got == status
    assert reply["ok"] is False and reply["error"]
    assert "token" not in reply and "present" not in reply


@pytest.mark.parametrize("endpoint", ["voice_presence_status", "livekit_token"])
@pytest.mark.parametrize("missing", ["event_id", "room", "player_name", "token"])
def test_voice_requests_need_every_parameter(backend, endpoint, missing):
    params = {"event_id": "1", "room": "event_1_lobby", "player_name": "alice", "token": ALICE}
    del params[missing]
    status, _, reply = backend.client.get(f"/api/{endpoint}.php?" + urllib.parse.urlencode(params))
    assert status == 400
    assert reply == {"ok": False, "error": f"Paramètre manquant : {missing}"}


# ---------------------------------------------------------------------------
# LiveKit token

def test_livekit_token_is_signed_for_the_room_and_the_game_login(backend):
    status, headers, reply = backend.client.get(voice_query("livekit_token", 1, "event_1_atelier", "alice", ALICE))
    assert status == 200
    assert headers["Cache-Control"] == "no-store"
    assert reply["ok"] is True
    assert (reply["url"], reply["room"], reply["identity"]) == ("ws://127.0.0.1:7880", "event_1_atelier", "alice")
    claims = api.TokenVerifier(LIVEKIT_KEY, LIVEKIT_SECRET).verify(reply["token"])
    assert claims.identity == "alice"
    assert claims.name == "Alice Martin"
    assert claims.video.room == "event_1_atelier"
    assert claims.video.room_join is True
    assert claims.video.can_publish is True and claims.video.can_subscribe is True
    with pytest.raises(Exception):
        api.TokenVerifier(LIVEKIT_KEY, "another-secret-0123456789abcdefghijk").verify(reply["token"])


@pytest.mark.parametrize("organiser_file, speaks", [
    (None, True),
    ('{"withdrawn": ["alice"]}', False),
    ('{"withdrawn": ["bruno"]}', True),
    ('{"withdrawn": ["alice"]}\n', False),
    ("{ half a file", True),  # unreadable: nobody is silenced by it, the log says so
])
def test_livekit_token_follows_the_organisers_withdrawals(backend, organiser_file, speaks):
    path = backend.tmp / "state" / organiser_state.FILE_NAME
    try:
        if organiser_file is not None:
            path.write_text(organiser_file, encoding="utf-8")
        lines_before = len(backend.log().splitlines())
        _, _, reply = backend.client.get(voice_query("livekit_token", 1, "event_1_lobby", "alice", ALICE))
        claims = api.TokenVerifier(LIVEKIT_KEY, LIVEKIT_SECRET).verify(reply["token"])
        assert claims.video.can_publish is speaks
        assert claims.video.can_subscribe is True and claims.video.room_join is True
        # The backend writes its line once the reply has gone.
        deadline = time.monotonic() + 5
        while len(backend.log().splitlines()) == lines_before and time.monotonic() < deadline:
            time.sleep(0.02)
        last = backend.log().strip().splitlines()[-1]
        assert ("parole retirée" in last) is not speaks
        assert ("illisible" in last) is (organiser_file == "{ half a file")
    finally:
        path.unlink(missing_ok=True)


def test_organiser_withdrawals_are_kept_whole(tmp_path):
    organiser_state.set_withdrawn(tmp_path, "alice", True)
    organiser_state.set_withdrawn(tmp_path, "bruno", True)
    organiser_state.set_withdrawn(tmp_path, "alice", False)
    organiser_state.set_withdrawn(tmp_path, "carla", False)
    assert organiser_state.withdrawn(tmp_path) == {"bruno"}
    assert (tmp_path / organiser_state.FILE_NAME).stat().st_mode & 0o777 == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == [organiser_state.FILE_NAME]


def test_livekit_token_names_the_participant_by_email_without_display_name(backend):
    _, _, reply = backend.client.get(voice_query("livekit_token", 1, "event_1_lobby", "bruno", BRUNO))
    claims = api.TokenVerifier(LIVEKIT_KEY, LIVEKIT_SECRET).verify(reply["token"])
    assert (claims.identity, claims.video.room) == ("bruno", "event_1_lobby")
    assert claims.name == "bruno"


@pytest.mark.parametrize("room", ["event_10_lobby", "event_2_atelier", "event_1_", "event_1", "lobby",
                                  "event_1_a/b", ""])
def test_livekit_token_refuses_rooms_outside_the_event(backend, room):
    status, _, reply = backend.client.get(voice_query("livekit_token", 1, room, "alice", ALICE))
    assert status == 403
    assert reply["ok"] is False and "token" not in reply


# ---------------------------------------------------------------------------
# HTTP surface, certificates, log

@pytest.mark.parametrize("path, method, status", [
    ("/api/other.php", "GET", 404),
    ("/", "GET", 404),
    ("/api/launcher_bootstrap.php?token=tok-alice-1", "POST", 405),
])
def test_other_addresses_and_methods_get_json_errors(backend, path, method, status):
    got, headers, reply = backend.client.get(path, method=method)
    assert got == status
    assert reply["ok"] is False
    if status == 405:
        assert headers["Allow"] == "GET"


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_certificate_verifies_against_the_ca_for_both_names(backend, host):
    context = ssl.create_default_context(cafile=str(backend.ca_file))
    with socket.create_connection(("127.0.0.1", backend.port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname=host) as tls:
            assert tls.version() in ("TLSv1.2", "TLSv1.3")


def test_certificate_is_not_trusted_without_the_ca(backend):
    context = ssl.create_default_context()
    with socket.create_connection(("127.0.0.1", backend.port), timeout=5) as raw:
        with pytest.raises(ssl.SSLCertVerificationError):
            context.wrap_socket(raw, server_hostname="127.0.0.1")


def test_log_has_one_line_per_request_without_secrets(backend):
    backend.client.get(bootstrap_query(ALICE))
    backend.client.get(bootstrap_query(BRUNO))
    _, _, token_reply = backend.client.get(voice_query("livekit_token", 1, "event_1_lobby", "alice", ALICE))
    # A malformed request line, which the HTTP layer reports on its own.
    context = ssl.create_default_context(cafile=str(backend.ca_file))
    with socket.create_connection(("127.0.0.1", backend.port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(b"GET /api/launcher_bootstrap.php?token=tok-alice-1 HTTP/1.1 junk\r\n\r\n")
            tls.recv(4096)
    time.sleep(0.2)
    log = backend.log()
    for secret in [ALICE, BRUNO, urllib.parse.quote_plus(BRUNO), urllib.parse.quote(BRUNO, safe="!"),
                   "pw-alice-Zq9", "pw-bruno-Xk3", LIVEKIT_SECRET, token_reply["token"],
                   token_reply["token"].split(".")[2]]:
        assert secret not in log
    assert "GET /api/launcher_bootstrap.php?token=******** 200" in log
    assert ("GET /api/livekit_token.php?event_id=1&room=event_1_lobby&player_name=alice&token=******** 200"
            in log)
    assert "junk" in log  # the malformed request was logged, masked


def test_certificates_are_made_once_and_renewed_when_broken(tmp_path):
    first = certs.ensure(tmp_path)
    ca = first.ca_cert.read_bytes()
    server = first.server_cert.read_bytes()
    assert (first.ca_key.stat().st_mode & 0o777) == 0o600
    assert (first.server_key.stat().st_mode & 0o777) == 0o600

    again = certs.ensure(tmp_path)
    assert again.ca_cert.read_bytes() == ca and again.server_cert.read_bytes() == server

    # A server certificate from some other CA is replaced; the CA stays.
    other = certs.ensure(tmp_path / "other")
    first.server_cert.write_bytes(other.server_cert.read_bytes())
    renewed = certs.ensure(tmp_path)
    assert renewed.ca_cert.read_bytes() == ca
    assert renewed.server_cert.read_bytes() not in (server, other.server_cert.read_bytes())
    check = subprocess.run(["openssl", "verify", "-CAfile", str(renewed.ca_cert), str(renewed.server_cert)],
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stderr


def test_init_only_prints_the_ca_path_and_exits(tmp_path):
    result = subprocess.run([sys.executable, str(BACKEND), "--state-dir", str(tmp_path), "--init-only"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"CA {tmp_path / 'tls' / 'ca.pem'}\n"
    assert (tmp_path / "tls" / "ca.pem").exists()


def test_secret_from_a_file_overrides_the_config(tmp_path):
    secret_file = tmp_path / "secret.txt"
    secret_file.write_text("file-secret-0123456789abcdefghijklmno\n")
    process = BackendProcess(tmp_path, event_config_data(), ["--livekit-secret-file", str(secret_file),
                                                             "--livekit-url", "ws://127.0.0.1:9999"])
    try:
        _, _, reply = process.client.get(voice_query("livekit_token", 1, "event_1_lobby", "alice", ALICE))
        assert reply["url"] == "ws://127.0.0.1:9999"
        claims = api.TokenVerifier(LIVEKIT_KEY, "file-secret-0123456789abcdefghijklmno").verify(reply["token"])
        assert claims.identity == "alice"
    finally:
        assert process.stop() == 0


# ---------------------------------------------------------------------------
# Configuration file

def _with(change):
    data = event_config_data()
    change(data)
    return data


@pytest.mark.parametrize("data, message", [
    (_with(lambda d: d["events"][1]["participants"][0].update(token="tok-alice-1")), "jeton en double"),
    (_with(lambda d: d["events"][0]["participants"][1].update(player_name="alice")), "en double"),
    (_with(lambda d: d["events"][0]["participants"][0].update(player_name="al ice")), "player_name"),
    (_with(lambda d: d["events"][0]["participants"][0].update(token=" tok")), "token"),
    (_with(lambda d: d["events"][0]["participants"][0].pop("password")), "password manque"),
    (_with(lambda d: d["events"][0]["luanti"].update(port="30000")), "luanti.port"),
    (_with(lambda d: d["events"][0]["luanti"].update(port=True)), "luanti.port"),
    (_with(lambda d: d["events"][0]["voice"].update(auto_connect_default="true")), "auto_connect_default"),
    (_with(lambda d: d["events"][0]["rooms"].append({"name": "lobby", "min": [0, 0, 0], "max": [1, 1, 1]})),
     "lobby"),
    (_with(lambda d: d["events"][0]["rooms"].append({"name": "atelier", "min": [0, 0, 0], "max": [1, 1, 1]})),
     "double"),
    (_with(lambda d: d["events"][0]["rooms"][0].update(min=[1, 2])), "min"),
    (_with(lambda d: d["events"][1].update(id=1)), "en double"),
    (_with(lambda d: d.update(events=[])), "au moins un"),
])
def test_config_mistakes_are_refused_with_their_place(data, message):
    with pytest.raises(event_config.ConfigError, match=message):
        event_config.parse(data)


def test_config_mistake_stops_the_backend_with_a_message(tmp_path):
    config = tmp_path / "bad.json"
    config.write_text('{"events": [}', encoding="utf-8")
    result = subprocess.run([sys.executable, str(BACKEND), "--config", str(config), "--state-dir", str(tmp_path),
                             "--port", "0"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert "JSON invalide ligne 1" in result.stderr
    assert "READY" not in result.stdout


def test_example_config_is_valid_and_its_rooms_fit_the_mod_file():
    config = event_config.load(BACKEND.parent / "event.example.json")
    event = config.events[0]
    assert event.lobby == "event_1_lobby"
    rooms = event.mod_rooms_file()
    assert rooms["event_id"] == 1 and [r["name"] for r in rooms["rooms"]] == ["atelier", "salon"]
