"""Reading the presence file that the game server's tarnwick_rooms mod writes:

    <world>/tarnwick_presence.json
    {"updated": <unix time>, "event_id": <id>, "players": {"<login>": "<room>", ...}}

The mod rewrites it (atomically) several times a second while the server runs, so a
file older than a few seconds means the server is gone and nobody is in the game.
"""

from __future__ import annotations

import json
import time
from dataclasses import dataclass
from pathlib import Path

FILE_NAME = "tarnwick_presence.json"
# The mod writes at least once a second; three seconds leave room for a slow tick.
MAX_AGE_SECONDS = 3.0
# Same machine, same clock: more than this in the future is a broken file.
MAX_SKEW_SECONDS = 2.0


@dataclass(frozen=True)
class Lookup:
    room: str | None  # None: the player is not in the game
    reason: str  # why, for the log when the room is None


def player_room(world: Path | None, event_id: int, player_name: str, now: float | None = None) -> Lookup:
    if world is None:
        return Lookup(None, "aucun monde de jeu configuré (--game-world)")
    path = world / FILE_NAME
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return Lookup(None, f"{path} absent : serveur de jeu arrêté ?")
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        return Lookup(None, f"{path} illisible : {e}")
    if not isinstance(data, dict):
        return Lookup(None, f"{path} : objet JSON attendu")

    updated = data.get("updated")
    if not isinstance(updated, (int, float)) or isinstance(updated, bool):
        return Lookup(None, f"{path} : « updated » manque")
    age = (time.time() if now is None else now) - updated
    if age >= MAX_AGE_SECONDS or age < -MAX_SKEW_SECONDS:
        return Lookup(None, f"{path} périmé ({age:.1f} s) : serveur de jeu arrêté ?")

    file_event = data.get("event_id")
    if file_event is not None and file_event != event_id:
        return Lookup(None, f"{path} est celui de l'événement {file_event}, pas {event_id}")

    players = data.get("players")
    if not isinstance(players, dict):
        return Lookup(None, f"{path} : « players » manque")
    room = players.get(player_name)
    if not isinstance(room, str) or not room:
        return Lookup(None, "joueur absent du jeu")
    return Lookup(room, "")
