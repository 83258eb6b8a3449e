"""The event configuration file of the dev backend: events, participants and their
event tokens, and the media server's address and API key.

The format is documented in README.md beside this file; event.example.json is a
complete example. Everything is checked when the file is loaded, so a mistake shows
at start-up with the place it is in rather than as a confusing reply later.
"""

from __future__ import annotations

import json
import re
from dataclasses import dataclass, field
from pathlib import Path

# Luanti accepts these characters in player names, up to 20 of them.
PLAYER_NAME = re.compile(r"^[A-Za-z0-9_-]{1,20}$")
ROOM_NAME = re.compile(r"^[A-Za-z0-9_-]+$")


class ConfigError(ValueError):
    pass


@dataclass(frozen=True)
class Participant:
    token: str
    display_name: str
    email: str
    player_name: str
    password: str


@dataclass(frozen=True)
class Room:
    name: str
    min: tuple[float, float, float]
    max: tuple[float, float, float]
    spawn: tuple[float, float, float] | None


@dataclass
class Event:
    id: int
    name: str
    luanti_host: str
    luanti_port: int
    auto_connect_default: bool
    participants: list[Participant]
    rooms: list[Room] = field(default_factory=list)
    lobby_spawn: tuple[float, float, float] | None = None
    game_world: Path | None = None

    @property
    def room_prefix(self) -> str:
        return f"event_{self.id}_"

    @property
    def lobby(self) -> str:
        return f"{self.room_prefix}lobby"

    def owns_room(self, room: str) -> bool:
        rest = room[len(self.room_prefix):] if room.startswith(self.room_prefix) else ""
        return bool(ROOM_NAME.match(rest))

    def mod_rooms_file(self) -> dict:
        """The content of the game world's tarnwick_rooms.json for this event."""
        data: dict = {"event_id": self.id, "rooms": []}
        if self.lobby_spawn is not None:
            data["lobby_spawn"] = list(self.lobby_spawn)
        for room in self.rooms:
            entry = {"name": room.name, "min": list(room.min), "max": list(room.max)}
            if room.spawn is not None:
                entry["spawn"] = list(room.spawn)
            data["rooms"].append(entry)
        return data


@dataclass
class LiveKitSettings:
    url: str
    api_key: str
    api_secret: str


@dataclass
class EventConfig:
    events: list[Event]
    livekit: LiveKitSettings
    by_token: dict[str, tuple[Event, Participant]]

    def event(self, event_id: int) -> Event | None:
        return next((e for e in self.events if e.id == event_id), None)

    def secrets(self) -> list[str]:
        """Every secret the file holds, for masking in log lines."""
        values = [self.livekit.api_secret]
        for event in self.events:
            for p in event.participants:
                values += [p.token, p.password]
        return [v for v in values if v]


def _expect(value, kind, where: str):
    # bool is an int in Python; a port of true is still a mistake.
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        names = {str: "un texte", int: "un entier", bool: "true ou false", dict: "un objet", list: "une liste"}
        raise ConfigError(f"{where} : {names.get(kind, kind.__name__)} attendu")
    return value


def _text(obj: dict, key: str, where: str, *, required: bool = True) -> str:
    if key not in obj:
        if required:
            raise ConfigError(f"{where}.{key} manque")
        return ""
    return _expect(obj[key], str, f"{where}.{key}")


def _point(value, where: str) -> tuple[float, float, float]:
    _expect(value, list, where)
    if len(value) != 3 or not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value):
        raise ConfigError(f"{where} : trois nombres attendus [x, y, z]")
    return (value[0], value[1], value[2])


def _participant(obj, where: str) -> Participant:
    _expect(obj, dict, where)
    p = Participant(
        token=_text(obj, "token", where),
        display_name=_text(obj, "display_name", where, required=False),
        email=_text(obj, "email", where, required=False),
        player_name=_text(obj, "player_name", where),
        password=_text(obj, "password", where),
    )
    if not p.token.strip() or p.token != p.token.strip():
        raise ConfigError(f"{where}.token : jeton vide ou entouré d'espaces")
    if not PLAYER_NAME.match(p.player_name):
        raise ConfigError(f"{where}.player_name : 1 à 20 lettres, chiffres, _ ou - attendus")
    if not p.display_name and not p.email:
        raise ConfigError(f"{where} : display_name ou email attendu")
    return p


def _room(obj, where: str) -> Room:
    _expect(obj, dict, where)
    name = _text(obj, "name", where)
    if not ROOM_NAME.match(name) or name == "lobby":
        raise ConfigError(f"{where}.name : lettres, chiffres, _ ou - attendus (et pas « lobby »)")
    spawn = _point(obj["spawn"], f"{where}.spawn") if "spawn" in obj else None
    return Room(name, _point(obj.get("min"), f"{where}.min"), _point(obj.get("max"), f"{where}.max"), spawn)


def _event(obj, where: str, base: Path) -> Event:
    _expect(obj, dict, where)
    event_id = _expect(obj.get("id"), int, f"{where}.id")
    if event_id < 1:
        raise ConfigError(f"{where}.id : entier positif attendu")
    luanti = _expect(obj.get("luanti", {}), dict, f"{where}.luanti")
    port = _expect(luanti.get("port", 30000), int, f"{where}.luanti.port")
    if not 1 <= port <= 65535:
        raise ConfigError(f"{where}.luanti.port : port hors de 1..65535")
    voice = _expect(obj.get("voice", {}), dict, f"{where}.voice")
    participants = [_participant(p, f"{where}.participants[{i}]")
                    for i, p in enumerate(_expect(obj.get("participants", []), list, f"{where}.participants"))]
    rooms = [_room(r, f"{where}.rooms[{i}]")
             for i, r in enumerate(_expect(obj.get("rooms", []), list, f"{where}.rooms"))]
    names = [r.name for r in rooms]
    if len(set(names)) != len(names):
        raise ConfigError(f"{where}.rooms : nom de salle en double")
    world = obj.get("game_world")
    return Event(
        id=event_id,
        name=_text(obj, "name", where),
        luanti_host=_text(luanti, "host", f"{where}.luanti", required=False) or "127.0.0.1",
        luanti_port=port,
        auto_connect_default=_expect(voice.get("auto_connect_default", True), bool,
                                     f"{where}.voice.auto_connect_default"),
        participants=participants,
        rooms=rooms,
        lobby_spawn=_point(obj["lobby_spawn"], f"{where}.lobby_spawn") if "lobby_spawn" in obj else None,
        game_world=(base / _expect(world, str, f"{where}.game_world")) if world is not None else None,
    )


def parse(data, base: Path = Path(".")) -> EventConfig:
    _expect(data, dict, "configuration")
    lk = _expect(data.get("livekit", {}), dict, "livekit")
    livekit = LiveKitSettings(
        url=_text(lk, "url", "livekit", required=False) or "ws://127.0.0.1:7880",
        api_key=_text(lk, "api_key", "livekit", required=False),
        api_secret=_text(lk, "api_secret", "livekit", required=False),
    )
    events = [_event(e, f"events[{i}]", base) for i, e in enumerate(_expect(data.get("events"), list, "events"))]
    if not events:
        raise ConfigError("events : au moins un événement attendu")
    by_token: dict[str, tuple[Event, Participant]] = {}
    ids = set()
    for event in events:
        if event.id in ids:
            raise ConfigError(f"événement {event.id} en double")
        ids.add(event.id)
        logins = set()
        for p in event.participants:
            if p.token in by_token:
                # A token must name one participant, or the backend would hand out the wrong account.
                raise ConfigError(f"jeton en double (joueur {p.player_name})")
            if p.player_name in logins:
                raise ConfigError(f"événement {event.id} : joueur {p.player_name} en double")
            logins.add(p.player_name)
            by_token[p.token] = (event, p)
    return EventConfig(events=events, livekit=livekit, by_token=by_token)


def load(path: Path) -> EventConfig:
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as e:
        raise ConfigError(f"{path} : {e.strerror}") from e
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        raise ConfigError(f"{path} : JSON invalide ligne {e.lineno} colonne {e.colno} : {e.msg}") from e
    try:
        return parse(data, path.resolve().parent)
    except ConfigError as e:
        raise ConfigError(f"{path} : {e}") from e
