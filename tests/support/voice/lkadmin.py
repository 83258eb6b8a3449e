#!/usr/bin/env python3
"""Access tokens and room administration for a local livekit-server, through LiveKit's
server SDK.

  lkadmin.py token --room R --identity I [--name N] [--key K --secret S] [--ttl SECONDS]
      prints a signed access token
  lkadmin.py participants --url http://127.0.0.1:PORT --room R [--key K --secret S]
      prints the room's participants as JSON (identity, state, tracks)
"""
import argparse
import asyncio
import datetime
import json
import sys

from livekit import api


def token(args: argparse.Namespace) -> None:
    grants = api.VideoGrants(room_join=True, room=args.room, can_publish=True, can_subscribe=True)
    jwt = (
        api.AccessToken(args.key, args.secret)
        .with_identity(args.identity)
        .with_name(args.name or args.identity)
        .with_ttl(datetime.timedelta(seconds=args.ttl))
        .with_grants(grants)
        .to_jwt()
    )
    print(jwt)


async def participants(args: argparse.Namespace) -> None:
    async with api.LiveKitAPI(args.url, args.key, args.secret) as lk:
        try:
            reply = await lk.room.list_participants(api.ListParticipantsRequest(room=args.room))
        except api.TwirpError as e:
            if e.code == "not_found":  # the room is gone once its last participant left
                print("[]")
                return
            raise
        out = []
        for p in reply.participants:
            out.append({
                "identity": p.identity,
                "sid": p.sid,
                "state": api.ParticipantInfo.State.Name(p.state),
                "tracks": [{
                    "sid": t.sid,
                    "name": t.name,
                    "source": api.TrackSource.Name(t.source),
                    "mime_type": t.mime_type,
                    "muted": t.muted,
                } for t in p.tracks],
            })
        print(json.dumps(out))


def main() -> int:
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("token", "participants"):
        p = sub.add_parser(name)
        p.add_argument("--key", default="devkey")
        p.add_argument("--secret", default="secret")
        p.add_argument("--room", required=True)
        if name == "token":
            p.add_argument("--identity", required=True)
            p.add_argument("--name")
            p.add_argument("--ttl", type=int, default=3600)
        else:
            p.add_argument("--url", required=True)
    args = parser.parse_args()
    if args.command == "token":
        token(args)
    else:
        asyncio.run(participants(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
