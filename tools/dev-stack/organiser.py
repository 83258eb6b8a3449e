#!/usr/bin/env python3
"""The organisers' hand on a running local event stack: cut a participant's microphone,
withdraw their right to speak, give it back.

    organiser.py couper  alice     # mutes alice's published microphone, in every room
    organiser.py retirer alice     # alice may no longer publish sound (this room and the next)
    organiser.py rendre  alice     # alice may speak again

A withdrawal is kept in <state>/organiser.json, which the dev backend reads when it signs
a media access token: a participant without the right gets tokens that cannot publish,
so moving to another room does not give it back. Each action is logged on stderr and in
<state>/logs/organiser.log.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import sys
import time
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "tools" / "dev-backend"))
import event_config  # noqa: E402
import organiser_state  # noqa: E402


class OrganiserError(RuntimeError):
    pass


def http_url(ws_url: str) -> str:
    return "http" + ws_url[2:] if ws_url.startswith("ws") else ws_url


def log(state: Path, text: str) -> None:
    line = f"{time.strftime('%Y-%m-%d %H:%M:%S')} {text}"
    print(line, file=sys.stderr, flush=True)
    logs = state / "logs"
    logs.mkdir(parents=True, exist_ok=True)
    with open(logs / "organiser.log", "a", encoding="utf-8") as f:
        f.write(line + "\n")


async def where(lk, api, identity: str) -> list[tuple[str, object]]:
    """(room, participant info) for each room the identity is in now."""
    found = []
    rooms = await lk.room.list_rooms(api.ListRoomsRequest())
    for room in rooms.rooms:
        people = await lk.room.list_participants(api.ListParticipantsRequest(room=room.name))
        found.extend((room.name, p) for p in people.participants if p.identity == identity)
    return found


async def act(action: str, identity: str, url: str, key: str, secret: str) -> list[str]:
    from livekit import api

    warnings.filterwarnings("ignore", message="The HMAC key is")
    done = []
    async with api.LiveKitAPI(url, key, secret) as lk:
        for room, person in await where(lk, api, identity):
            if action == "couper":
                for track in person.tracks:
                    if track.source == api.TrackSource.MICROPHONE and not track.muted:
                        await lk.room.mute_published_track(api.MuteRoomTrackRequest(
                            room=room, identity=identity, track_sid=track.sid, muted=True))
                        done.append(f"micro {track.sid} coupé dans {room}")
            else:
                allowed = action == "rendre"
                permission = api.ParticipantPermission(
                    can_subscribe=person.permission.can_subscribe,
                    can_publish=allowed,
                    can_publish_data=person.permission.can_publish_data)
                await lk.room.update_participant(api.UpdateParticipantRequest(
                    room=room, identity=identity, permission=permission))
                done.append(f"parole {'rendue' if allowed else 'retirée'} dans {room}")
    return done


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="La main des organisateurs sur la pile d'événement locale")
    parser.add_argument("action", choices=["couper", "retirer", "rendre"],
                        help="couper le micro, retirer ou rendre la parole")
    parser.add_argument("identity", help="identité du participant (son nom de joueur)")
    parser.add_argument("--stack", type=Path, default=REPO / "build" / "dev-stack" / "stack.json",
                        help="stack.json de la pile en marche (défaut : %(default)s)")
    args = parser.parse_args(argv)

    try:
        info = json.loads(args.stack.read_text(encoding="utf-8"))
    except OSError as e:
        print(f"erreur : pas de pile en marche ({args.stack} : {e.strerror})", file=sys.stderr)
        return 1
    state = args.stack.parent
    config = event_config.load(Path(info["event_config"]))
    key, secret = config.livekit.api_key, config.livekit.api_secret

    # The backend's view first: a withdrawal holds for the tokens of the next rooms too.
    if args.action != "couper":
        organiser_state.set_withdrawn(state, args.identity, args.action == "retirer")
    try:
        done = asyncio.run(asyncio.wait_for(
            act(args.action, args.identity, http_url(info["livekit"]["url"]), key, secret), 30))
    except Exception as e:  # the server's refusal or silence
        log(state, f"{args.action} {args.identity} : échec ({type(e).__name__}: {e})")
        return 1
    if not done:
        if args.action == "couper":
            log(state, f"couper {args.identity} : aucun micro ouvert dans les salles vocales")
            return 1
        done = ["absent des salles vocales : vaudra pour sa prochaine salle"]
    for what in done:
        log(state, f"{args.action} {args.identity} : {what}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
