#!/usr/bin/env python3
"""A crowd of simulated participants for the local event stack, to see whether the media
server holds an evening's crowd.

Each participant takes one of the seats the stack added to the event (stack.py
--crowd-seats K), asks the dev backend for its access token as the launcher does, joins
one of the event's rooms with LiveKit's official SDK, publishes a synthesised French
phrase (espeak-ng) with pauses between sentences (DTX on, as the launcher's microphone),
and moves to another room every M seconds, as a player walking between rooms would.
A participant whose connection drops (a media node lost) counts a loss; if the SDK's own
reconnection gives up, it joins its room again 2 s later, as the launcher's next presence
check does.

Prints, every --report-every seconds (a minute by default), the joins, switches, losses
and failures, their times, and each media node's CPU and memory; stops by itself after
--duration. The last line is machine-readable: "SUMMARY {json}".

    tools/crowd/crowd.py --participants 20 --duration 300 --switch-every 30

Bounded: at most 200 participants and one hour; loopback servers only.
"""

from __future__ import annotations

import argparse
import asyncio
import io
import json
import os
import random
import signal
import ssl
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import wave
from dataclasses import dataclass, field
from pathlib import Path

import logging

import numpy as np
from livekit import rtc

# The SDK logs each of its reconnection attempts and the handles its rooms already dropped;
# the crowd's figures count what matters (losses, reconnections).
logging.getLogger("livekit").setLevel(logging.CRITICAL)

REPO = Path(__file__).resolve().parents[2]
MAX_PARTICIPANTS = 200
MAX_DURATION = 3600
RATE = 48000
CHUNK = RATE // 10  # 100 ms per frame handed to the SDK
REJOIN_AFTER = 2.0  # the launcher's presence interval
PHRASE = ("Bonsoir à tous. On se retrouve dans l'atelier dans cinq minutes, "
          "et n'oubliez pas vos outils.")
LOOPBACK = {"127.0.0.1", "::1", "localhost"}


class CrowdError(RuntimeError):
    pass


def say(text: str) -> None:
    print(text, flush=True)


def is_loopback(url: str) -> bool:
    return urllib.parse.urlsplit(url).hostname in LOOPBACK


# ---------------------------------------------------------------------------
# Speech

def synthesise(phrase: str, voice: str = "fr") -> np.ndarray:
    """The phrase spoken by espeak-ng, as 48 kHz mono int16 samples."""
    try:
        # The text goes through stdin: no phrase can be taken for an option.
        result = subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "--stdout", "--stdin"],
                                input=phrase.encode("utf-8"), capture_output=True, timeout=60)
    except FileNotFoundError:
        raise CrowdError("espeak-ng introuvable (paquet Debian espeak-ng, installé par scripts/install-stack.sh)") from None
    if result.returncode != 0 or not result.stdout:
        raise CrowdError(f"espeak-ng a échoué : {result.stderr.decode(errors='replace').strip()}")
    with wave.open(io.BytesIO(result.stdout)) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width != 2:
        raise CrowdError(f"espeak-ng : échantillons de {width} octets inattendus")
    samples = np.frombuffer(raw, dtype=np.int16).astype(np.float32)
    if channels > 1:
        samples = samples.reshape(-1, channels).mean(axis=1)
    # espeak-ng speaks at 22050 Hz; the SDK's sources take 48 kHz here.
    n = int(len(samples) * RATE / rate)
    resampled = np.interp(np.arange(n) * rate / RATE, np.arange(len(samples)), samples)
    return np.clip(resampled, -32768, 32767).astype(np.int16)


# ---------------------------------------------------------------------------
# Figures

def read_cpu_seconds(pid: int) -> float | None:
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    # utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_rss_mb(pid: int) -> float | None:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


class ProcessMeter:
    """CPU (% of one core) and resident memory of a process between two reads."""

    def __init__(self, name: str, pid: int):
        self.name = name
        self.pid = pid
        self._cpu = read_cpu_seconds(pid)
        self._at = time.monotonic()
        self.cpu_samples: list[float] = []
        self.rss_peak = 0.0

    def read(self) -> tuple[float | None, float | None]:
        cpu, now = read_cpu_seconds(self.pid), time.monotonic()
        rss = read_rss_mb(self.pid)
        percent = None
        if cpu is not None and self._cpu is not None and now > self._at:
            percent = 100 * (cpu - self._cpu) / (now - self._at)
            self.cpu_samples.append(percent)
        self._cpu, self._at = cpu, now
        if rss:
            self.rss_peak = max(self.rss_peak, rss)
        return percent, rss


@dataclass
class Tally:
    joins: int = 0
    switches: int = 0
    rejoins: int = 0
    losses: int = 0
    failures: int = 0
    join_ms: list[float] = field(default_factory=list)
    switch_ms: list[float] = field(default_factory=list)
    rejoin_ms: list[float] = field(default_factory=list)
    errors: list[str] = field(default_factory=list)

    def add(self, other: "Tally") -> None:
        for name in ("joins", "switches", "rejoins", "losses", "failures"):
            setattr(self, name, getattr(self, name) + getattr(other, name))
        self.join_ms += other.join_ms
        self.switch_ms += other.switch_ms
        self.rejoin_ms += other.rejoin_ms
        self.errors += other.errors


def median(values: list[float]) -> float | None:
    return round(statistics.median(values), 1) if values else None


def fmt(value, width: int, digits: int = 0) -> str:
    return f"{'—':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


# ---------------------------------------------------------------------------
# The crowd

class Backend:
    def __init__(self, url: str, ca_file: str, event_id: int):
        self.url = url
        self.event_id = event_id
        self.context = ssl.create_default_context(cafile=ca_file)

    def _get(self, path: str, seat: dict, room: str) -> dict:
        query = urllib.parse.urlencode({"event_id": self.event_id, "room": room,
                                        "player_name": seat["player_name"], "token": seat["token"]},
                                       quote_via=urllib.parse.quote)
        try:
            with urllib.request.urlopen(f"{self.url}{path}?{query}", context=self.context, timeout=10) as reply:
                data = json.loads(reply.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            try:
                data = json.loads(e.read().decode("utf-8"))
            except ValueError:
                data = {}
            raise CrowdError(f"backend {e.code} : {data.get('error', '')}") from None
        if not data.get("ok"):
            raise CrowdError(f"backend : {data.get('error', 'réponse sans ok')}")
        return data

    def token(self, seat: dict, room: str) -> dict:
        return self._get("/api/livekit_token.php", seat, room)

    def presence(self, seat: dict, room: str) -> dict:
        return self._get("/api/voice_presence_status.php", seat, room)


class Member:
    def __init__(self, crowd: "Crowd", seat: dict, index: int):
        self.crowd = crowd
        self.seat = seat
        self.index = index
        self.room: rtc.Room | None = None
        self.room_name: str | None = None
        self.source: rtc.AudioSource | None = None
        self.lost_at: float | None = None
        self.dropped_at: float | None = None  # connection broken, from then until voice is back
        self.moving = False
        self.tally = Tally()

    @property
    def connected(self) -> bool:
        """In a room, or on the way from one to the next; not cut off."""
        return (self.room is not None or self.moving) and self.lost_at is None and self.dropped_at is None

    async def enter(self, room_name: str, kind: str) -> None:
        started = time.perf_counter()
        self.room_name = room_name  # where the player is now: a failed entry is tried again there
        self.moving = kind == "switch"
        try:
            reply = await asyncio.to_thread(self.crowd.backend.token, self.seat, room_name)
            if not is_loopback(reply["url"]):
                raise CrowdError(f"adresse du serveur média hors de cette machine refusée : {reply['url']}")
            await self.leave()  # the launcher leaves the old room before it joins the new one
            room = rtc.Room()
            room.on("reconnecting", lambda r=room: self._dropped(r))
            room.on("reconnected", lambda r=room: self._resumed(r))
            room.on("disconnected", lambda reason, r=room: self._lost(r))
            await asyncio.wait_for(room.connect(reply["url"], reply["token"], rtc.RoomOptions(auto_subscribe=True)), 20)
            self.room, self.lost_at = room, None
            source = rtc.AudioSource(RATE, 1)
            track = rtc.LocalAudioTrack.create_audio_track("microphone", source)
            options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE, dtx=True, red=True)
            await asyncio.wait_for(room.local_participant.publish_track(track, options), 20)
            self.source = source
        except Exception as e:  # counted and shown; the member tries again at its next move
            self.tally.failures += 1
            self.tally.errors.append(f"{self.seat['player_name']} {kind} {room_name} : {type(e).__name__}: {e}"[:300])
            if self.lost_at is None and self.room is None:
                self.lost_at = time.monotonic()
            return
        finally:
            self.moving = False
        ms = (time.perf_counter() - started) * 1000
        if self.dropped_at is not None:
            # Voice is back: from the drop, not from this attempt.
            ms = (time.monotonic() - self.dropped_at) * 1000
            self.dropped_at = None
            kind = "rejoin"
        if kind == "join":
            self.tally.joins += 1
            self.tally.join_ms.append(ms)
        elif kind == "switch":
            self.tally.switches += 1
            self.tally.switch_ms.append(ms)
        else:
            self.tally.rejoins += 1
            self.tally.rejoin_ms.append(ms)

    def _dropped(self, room: rtc.Room) -> None:
        """The connection broke; the SDK tries to resume it on its own."""
        if room is self.room and self.dropped_at is None and not self.crowd.stopping:
            self.tally.losses += 1
            self.dropped_at = time.monotonic()

    def _resumed(self, room: rtc.Room) -> None:
        if room is self.room and self.dropped_at is not None:
            self.tally.rejoins += 1
            self.tally.rejoin_ms.append((time.monotonic() - self.dropped_at) * 1000)
            self.dropped_at = None

    def _lost(self, room: rtc.Room) -> None:
        """Gone for good: the member enters again at its next interval."""
        if room is self.room and self.lost_at is None and not self.crowd.stopping:
            if self.dropped_at is None:
                self.tally.losses += 1
                self.dropped_at = time.monotonic()
            self.lost_at = time.monotonic()

    async def leave(self) -> None:
        room, self.room, self.source = self.room, None, None
        if room is not None:
            try:
                await asyncio.wait_for(room.disconnect(), 10)
            except Exception:
                pass  # a room whose node is gone cannot say goodbye

    async def speak(self) -> None:
        """The phrase, then a pause of silence (which DTX turns into almost nothing), again."""
        speech = self.crowd.speech
        rng = random.Random(self.index)
        silence = np.zeros(CHUNK, dtype=np.int16)
        await asyncio.sleep(rng.uniform(0, 3))
        while True:
            pause = int(rng.uniform(1.5, 5.0) * 10)
            chunks = [speech[i:i + CHUNK] for i in range(0, len(speech), CHUNK)] + [silence] * pause
            for chunk in chunks:
                source = self.source
                if source is None:
                    await asyncio.sleep(0.1)
                    continue
                if len(chunk) < CHUNK:
                    chunk = np.concatenate([chunk, silence[:CHUNK - len(chunk)]])
                try:
                    await source.capture_frame(rtc.AudioFrame(chunk.tobytes(), RATE, 1, CHUNK))
                except Exception:
                    await asyncio.sleep(0.1)  # the room went away under the source

    async def poll_presence(self) -> None:
        while True:
            await asyncio.sleep(2.0)
            if self.room_name:
                try:
                    await asyncio.to_thread(self.crowd.backend.presence, self.seat, self.room_name)
                    self.crowd.presence_requests += 1
                except Exception:
                    self.crowd.presence_failures += 1

    async def run(self, start_at: float, end_at: float) -> None:
        crowd = self.crowd
        rooms = crowd.rooms
        await asyncio.sleep(max(0.0, start_at - time.monotonic()))
        await self.enter(rooms[self.index % len(rooms)], "join")
        helpers = [asyncio.ensure_future(self.speak())]
        if crowd.presence:
            helpers.append(asyncio.ensure_future(self.poll_presence()))
        # Moves are spread over the interval, so the crowd never switches all at once.
        next_move = start_at + crowd.switch_every * (1 + self.index / max(1, crowd.count))
        try:
            while time.monotonic() < end_at:
                await asyncio.sleep(0.5)
                now = time.monotonic()
                if self.lost_at is not None and now - self.lost_at >= REJOIN_AFTER and self.room_name:
                    self.lost_at = now  # one attempt per interval
                    await self.enter(self.room_name, "rejoin")
                elif crowd.switch_every > 0 and now >= next_move and len(rooms) > 1:
                    next_move += crowd.switch_every
                    target = random.choice([r for r in rooms if r != self.room_name])
                    await self.enter(target, "switch")
        finally:
            for h in helpers:
                h.cancel()

    def take_tally(self) -> Tally:
        tally, self.tally = self.tally, Tally()
        return tally


class Crowd:
    def __init__(self, info: dict, seats: list[dict], args):
        backend = info["backend"]
        self.backend = Backend(backend["url"], backend["ca_file"], info["event_id"])
        self.rooms = list(info["rooms"])
        self.count = len(seats)
        self.switch_every = args.switch_every
        self.presence = args.presence
        self.members = [Member(self, seat, i) for i, seat in enumerate(seats)]
        self.speech = synthesise(args.phrase)
        nodes = info["livekit"].get("nodes") or [info["livekit"]]
        self.meters = [ProcessMeter(f"nœud {i + 1}" if len(nodes) > 1 else "média", n["pid"])
                       for i, n in enumerate(nodes)]
        self.backend_meter = ProcessMeter("backend", backend["pid"])
        self.self_meter = ProcessMeter("foule", os.getpid())
        self.stopping = False
        self.presence_requests = 0
        self.presence_failures = 0
        self.total = Tally()

    def report(self, elapsed: float, header: bool) -> dict:
        tally = Tally()
        for m in self.members:
            tally.add(m.take_tally())
        self.total.add(tally)
        present = sum(1 for m in self.members if m.connected)
        nodes = [(meter.name, *meter.read()) for meter in self.meters]
        backend_cpu, _ = self.backend_meter.read()
        own_cpu, own_rss = self.self_meter.read()
        load = os.getloadavg()[0]
        heads = [f"{name} CPU% Mo" for name, _, _ in nodes]
        if header:
            say(f"{'temps':>6} {'présents':>8} {'entrées':>7} {'changts':>7} {'pertes':>6} {'reprises':>8} "
                f"{'échecs':>6} {'entrée':>7} {'changt':>7} | " + " | ".join(heads)
                + " | backend CPU% | foule CPU% | charge")
        cells = [(f"{fmt(cpu, 4)} {fmt(rss, 3)}" if rss else "arrêté").rjust(len(head))
                 for head, (_, cpu, rss) in zip(heads, nodes)]
        say(f"{elapsed:>5.0f}s {present:>8} {tally.joins:>7} {tally.switches:>7} {tally.losses:>6} "
            f"{tally.rejoins:>8} {tally.failures:>6} {fmt(median(tally.join_ms), 5)}ms {fmt(median(tally.switch_ms), 5)}ms | "
            + " | ".join(cells) + f" | {fmt(backend_cpu, 12)} | {fmt(own_cpu, 10)} | {load:.2f}")
        for error in tally.errors[:5]:
            say(f"  échec : {error}")
        return {"present": present, "nodes": [{"cpu": cpu, "rss_mb": rss} for _, cpu, rss in nodes]}

    async def run(self, duration: float, report_every: float, ramp: float, stop: asyncio.Event) -> dict:
        started = time.monotonic()
        end_at = started + duration
        tasks = [asyncio.ensure_future(m.run(started + ramp * i / max(1, self.count), end_at))
                 for i, m in enumerate(self.members)]
        say(f"Foule : {self.count} participants dans {len(self.rooms)} salles ({', '.join(self.rooms)}), "
            f"changement toutes les {self.switch_every:.0f} s, pendant {duration:.0f} s")
        header = True
        last = None
        try:
            next_report = started + report_every
            while time.monotonic() < end_at and not stop.is_set():
                try:
                    await asyncio.wait_for(stop.wait(), max(0.0, min(next_report, end_at) - time.monotonic()))
                except asyncio.TimeoutError:
                    pass
                if time.monotonic() >= next_report or time.monotonic() >= end_at or stop.is_set():
                    last = self.report(time.monotonic() - started, header)
                    header = False
                    next_report += report_every
            if not stop.is_set():
                await asyncio.wait(tasks, timeout=30)
        finally:
            self.stopping = True
            for t in tasks:
                t.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            await asyncio.gather(*(m.leave() for m in self.members), return_exceptions=True)
        # Whatever happened since the last report.
        for m in self.members:
            self.total.add(m.take_tally())
        total = self.total
        summary = {
            "participants": self.count,
            "rooms": len(self.rooms),
            "duration_s": round(time.monotonic() - started, 1),
            "joins": total.joins, "switches": total.switches, "losses": total.losses,
            "rejoins": total.rejoins, "failures": total.failures,
            "join_ms_median": median(total.join_ms), "switch_ms_median": median(total.switch_ms),
            "rejoin_ms_median": median(total.rejoin_ms),
            "present_at_end": last["present"] if last else None,
            "nodes": [{"name": m.name, "cpu_percent_median": median(m.cpu_samples),
                       "rss_mb_peak": round(m.rss_peak, 1)} for m in self.meters],
            "backend_cpu_percent_median": median(self.backend_meter.cpu_samples),
            "crowd_cpu_percent_median": median(self.self_meter.cpu_samples),
            "presence_requests": self.presence_requests, "presence_failures": self.presence_failures,
            "load_average": round(os.getloadavg()[0], 2),
        }
        for error in total.errors[-5:]:
            say(f"  échec : {error}")
        return summary


def load_stack(path: Path) -> dict:
    try:
        info = json.loads(path.read_text(encoding="utf-8"))
    except OSError as e:
        raise CrowdError(f"{path} : {e.strerror} ; la pile tourne-t-elle ? (tools/dev-stack/start-stack.sh "
                         "--crowd-seats K)") from None
    for url in [info["backend"]["url"]] + [n["url"] for n in info["livekit"].get("nodes") or [info["livekit"]]]:
        if not is_loopback(url):
            raise CrowdError(f"la foule ne joue que sur cette machine ; {url} n'est pas une adresse locale")
    return info


def load_seats(info: dict, wanted: int) -> list[dict]:
    crowd = info.get("crowd")
    if not crowd:
        raise CrowdError("la pile n'a pas de places pour la foule : la relancer avec --crowd-seats K")
    data = json.loads(Path(crowd["config"]).read_text(encoding="utf-8"))
    event = next(e for e in data["events"] if e.get("id") == info["event_id"])
    seats = [p for p in event["participants"] if p["player_name"] in set(crowd["players"])]
    if wanted > len(seats):
        raise CrowdError(f"{wanted} participants demandés, la pile n'a que {len(seats)} places (--crowd-seats)")
    return seats[:wanted]


def parse_args(argv=None):
    default_stack = os.environ.get("TWC_STACK_FILE") or str(REPO / "build" / "dev-stack" / "stack.json")
    parser = argparse.ArgumentParser(description="Foule de participants simulés sur la pile d'événement locale")
    parser.add_argument("--stack-file", type=Path, default=Path(default_stack),
                        help="stack.json de la pile (défaut : $TWC_STACK_FILE, sinon %(default)s)")
    parser.add_argument("--participants", "-k", type=int, default=10, help="nombre de participants (défaut : %(default)s)")
    parser.add_argument("--duration", type=float, default=300, help="durée en secondes (défaut : %(default)s)")
    parser.add_argument("--switch-every", type=float, default=30,
                        help="secondes entre deux changements de salle d'un participant, 0 : jamais (défaut : %(default)s)")
    parser.add_argument("--report-every", type=float, default=60, help="secondes entre deux lignes de chiffres (défaut : %(default)s)")
    parser.add_argument("--ramp", type=float, help="secondes pour faire entrer toute la foule (défaut : 0,2 s par participant, 10 s au plus)")
    parser.add_argument("--presence", action="store_true",
                        help="chaque participant demande aussi sa présence toutes les 2 s, comme le lanceur")
    parser.add_argument("--phrase", default=PHRASE, help="phrase prononcée (espeak-ng, voix française)")
    parser.add_argument("--seed", type=int, default=1, help="graine des choix de salles")
    args = parser.parse_args(argv)
    if not 1 <= args.participants <= MAX_PARTICIPANTS:
        parser.error(f"--participants : entre 1 et {MAX_PARTICIPANTS}")
    if not 1 <= args.duration <= MAX_DURATION:
        parser.error(f"--duration : entre 1 et {MAX_DURATION} s")
    if args.switch_every < 0 or args.report_every <= 0:
        parser.error("--switch-every et --report-every : positifs")
    if args.ramp is None:
        args.ramp = min(10.0, 0.2 * args.participants)
    return args


def main(argv=None) -> int:
    args = parse_args(argv)
    random.seed(args.seed)
    try:
        info = load_stack(args.stack_file)
        crowd = Crowd(info, load_seats(info, args.participants), args)
    except CrowdError as e:
        print(f"erreur : {e}", file=sys.stderr)
        return 2

    async def run():
        # Stopped early (Ctrl-C, SIGTERM from a benchmark), the crowd still leaves and reports.
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(sig, stop.set)
        return await crowd.run(args.duration, args.report_every, args.ramp, stop)

    summary = asyncio.run(run())
    say("SUMMARY " + json.dumps(summary, ensure_ascii=False))
    # Failed joins are the crowd's finding, not a success.
    return 1 if summary["failures"] else 0


if __name__ == "__main__":
    status = main()
    # Every member has left and the summary is out: end here. The SDK's engine, disposed
    # at the interpreter's exit, was seen to hang there for minutes after such a run.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
