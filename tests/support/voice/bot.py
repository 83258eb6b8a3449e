#!/usr/bin/env python3
"""A LiveKit participant on LiveKit's official Python SDK, driven by a test.

One JSON object per line on stdin, one JSON answer per line on stdout:
  {"cmd": "join", "url": U, "token": T}        -> {"ok": true, "connect_ms": 12.3, "identity": I}
  {"cmd": "participants"}                      -> {"ok": true, "participants": [{"identity", "tracks": [
                                                    {"sid", "name", "source", "mime_type", "muted", "subscribed"}]}]}
  {"cmd": "publish_tone", "frequency": 880}    -> {"ok": true}   a sine tone, published as a microphone
        optional "amplitude" (0..1, default 0.3); 0 publishes silence to be raised later;
        optional "queue_ms" (default the SDK's 1000): how far ahead frames are queued, small
        when a test times when a level change is heard; optional "voiced": true for a voice's
        spectrum instead (the frequency as its fundamental, every harmonic up to 4 kHz), which
        an echo canceller can learn the room from, where a sine teaches it one frequency only
  {"cmd": "tone_level", "amplitude": A}        -> {"ok": true, "at_ms": M}
        changes the published tone's amplitude; M is the wall-clock time (ms since the epoch)
        at which the first frame at the new level went to the SDK
  {"cmd": "mute", "muted": true|false}         -> {"ok": true}   mutes or unmutes the published tone
  {"cmd": "stop_tone"}                         -> {"ok": true}
  {"cmd": "audio", "identity": I, "seconds": S}-> {"ok": true, "frequency": F, "rms": R, "samples": N}
        dominant frequency and level of the last S seconds received from I (null frequency if none)
  {"cmd": "first_audio", "identity": I, "after_ms": E, "threshold": R}
                                               -> {"ok": true, "at_ms": M or null}
        wall-clock time (ms since the epoch) of the first audible frame from I received after E
  {"cmd": "leave"}                             -> {"ok": true}
  {"cmd": "quit"}                              -> {"ok": true} and the bot exits
Failures answer {"ok": false, "error": "..."}. Diagnostics go to stderr.
"""
import asyncio
import json
import math
import sys
import time

import numpy as np
from livekit import rtc

RATE = 48000
KEEP_SECONDS = 4.0


def log(*args):
    print("[bot]", *args, file=sys.stderr, flush=True)


class Received:
    """The last seconds of audio received from one participant, and when it first sounded."""

    def __init__(self):
        self.samples = np.zeros(0, dtype=np.float32)
        self.loud_frames = []  # (wall-clock ms, rms), bounded

    def add(self, frame: rtc.AudioFrame):
        data = np.frombuffer(frame.data, dtype=np.int16).astype(np.float32) / 32768.0
        if frame.num_channels > 1:
            data = data.reshape(-1, frame.num_channels).mean(axis=1)
        self.samples = np.concatenate([self.samples, data])[-int(KEEP_SECONDS * RATE):]
        rms = float(np.sqrt(np.mean(data * data))) if data.size else 0.0
        self.loud_frames.append((time.time() * 1000.0, rms))
        del self.loud_frames[:-3000]


class Bot:
    def __init__(self):
        self.room = rtc.Room()
        self.received: dict[str, Received] = {}
        self.readers: dict[str, asyncio.Task] = {}  # per identity: its latest microphone
        self.tone_task = None
        self.tone_track = None
        self.tone_publication = None
        self.amplitude = 0.3
        self.level_changed = None  # future set with the time of the first frame at a new level
        self.room.on("track_subscribed", self._on_track_subscribed)

    def _on_track_subscribed(self, track, publication, participant):
        if track.kind != rtc.TrackKind.KIND_AUDIO:
            return
        log("subscribed to", participant.identity, publication.name, publication.mime_type)
        # A participant's new track (republished after a reconnection) replaces the one
        # before: a listener plays one stream per participant, never two into one buffer.
        earlier = self.readers.pop(participant.identity, None)
        if earlier:
            earlier.cancel()
        self.readers[participant.identity] = asyncio.ensure_future(self._read(track, participant.identity))

    async def _read(self, track, identity):
        stream = rtc.AudioStream(track, sample_rate=RATE, num_channels=1)
        received = self.received.setdefault(identity, Received())
        async for event in stream:
            received.add(event.frame)

    async def join(self, url, token):
        started = time.perf_counter()
        await self.room.connect(url, token, rtc.RoomOptions(auto_subscribe=True))
        return {"connect_ms": (time.perf_counter() - started) * 1000.0,
                "identity": self.room.local_participant.identity}

    async def switch(self, url, token):
        # What an SDK client does to change rooms: leave, then connect a new room.
        started = time.perf_counter()
        await self.room.disconnect()
        left = time.perf_counter()
        self.room = rtc.Room()
        self.room.on("track_subscribed", self._on_track_subscribed)
        await self.room.connect(url, token, rtc.RoomOptions(auto_subscribe=True))
        done = time.perf_counter()
        return {"disconnect_ms": (left - started) * 1000.0, "connect_ms": (done - left) * 1000.0}

    def participants(self):
        out = []
        for p in self.room.remote_participants.values():
            out.append({
                "identity": p.identity,
                "tracks": [{
                    "sid": pub.sid,
                    "name": pub.name,
                    "source": rtc.TrackSource.Name(pub.source),
                    "mime_type": pub.mime_type,
                    "muted": pub.muted,
                    "subscribed": pub.subscribed,
                } for pub in p.track_publications.values()],
            })
        return {"participants": out}

    async def publish_tone(self, frequency, amplitude=0.3, queue_ms=None, voiced=False):
        await self.stop_tone()
        self.amplitude = amplitude
        source = rtc.AudioSource(RATE, 1) if queue_ms is None else rtc.AudioSource(RATE, 1, queue_size_ms=queue_ms)
        self.tone_track = rtc.LocalAudioTrack.create_audio_track("tone", source)
        options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE)
        self.tone_publication = await self.room.local_participant.publish_track(self.tone_track, options)

        async def feed():
            per_frame = RATE // 100
            n = 0
            while True:
                t = (np.arange(per_frame) + n) / RATE
                if voiced:
                    harmonics = range(1, max(1, int(4000 // frequency)) + 1)
                    wave = sum(np.sin(2 * math.pi * k * frequency * t + k * k) / k for k in harmonics)
                    wave /= sum(1.0 / k for k in harmonics) / 2.0
                    wave = np.clip(wave, -1.0, 1.0)
                else:
                    wave = np.sin(2 * math.pi * frequency * t)
                samples = (self.amplitude * 32767 * wave).astype(np.int16)
                n += per_frame
                frame = rtc.AudioFrame(samples.tobytes(), RATE, 1, per_frame)
                changed, self.level_changed = self.level_changed, None
                if changed is not None and not changed.done():
                    changed.set_result(time.time() * 1000.0)
                await source.capture_frame(frame)

        self.tone_task = asyncio.ensure_future(feed())
        return {}

    async def stop_tone(self):
        if self.tone_task:
            self.tone_task.cancel()
            self.tone_task = None
        if self.tone_publication:
            await self.room.local_participant.unpublish_track(self.tone_publication.sid)
            self.tone_publication = None
        return {}

    async def tone_level(self, amplitude):
        if not self.tone_task:
            raise RuntimeError("no tone published")
        self.level_changed = asyncio.get_running_loop().create_future()
        self.amplitude = amplitude
        return {"at_ms": await asyncio.wait_for(self.level_changed, 5)}

    def mute(self, muted):
        if not self.tone_track:
            raise RuntimeError("no tone published")
        if muted:
            self.tone_track.mute()
        else:
            self.tone_track.unmute()
        return {}

    def audio(self, identity, seconds):
        received = self.received.get(identity)
        if received is None or received.samples.size < RATE * 0.1:
            return {"frequency": None, "rms": 0.0, "samples": 0}
        data = received.samples[-int(seconds * RATE):]
        rms = float(np.sqrt(np.mean(data * data)))
        spectrum = np.abs(np.fft.rfft(data * np.hanning(data.size)))
        freqs = np.fft.rfftfreq(data.size, 1.0 / RATE)
        spectrum[freqs < 50] = 0
        peak = int(np.argmax(spectrum))
        frequency = float(freqs[peak]) if rms > 1e-4 else None
        return {"frequency": frequency, "rms": rms, "samples": int(data.size)}

    def first_audio(self, identity, after_ms, threshold):
        received = self.received.get(identity)
        if received:
            for at, rms in received.loud_frames:
                if at >= after_ms and rms >= threshold:
                    return {"at_ms": at}
        return {"at_ms": None}

    async def leave(self):
        await self.stop_tone()
        await self.room.disconnect()
        return {}


async def main():
    bot = Bot()
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
            cmd = request.get("cmd")
            if cmd == "join":
                answer = await bot.join(request["url"], request["token"])
            elif cmd == "switch":
                answer = await bot.switch(request["url"], request["token"])
            elif cmd == "participants":
                answer = bot.participants()
            elif cmd == "publish_tone":
                queue_ms = request.get("queue_ms")
                answer = await bot.publish_tone(float(request["frequency"]), float(request.get("amplitude", 0.3)),
                                                None if queue_ms is None else int(queue_ms),
                                                bool(request.get("voiced", False)))
            elif cmd == "tone_level":
                answer = await bot.tone_level(float(request["amplitude"]))
            elif cmd == "mute":
                answer = bot.mute(bool(request["muted"]))
            elif cmd == "stop_tone":
                answer = await bot.stop_tone()
            elif cmd == "audio":
                answer = bot.audio(request["identity"], float(request.get("seconds", 1.0)))
            elif cmd == "first_audio":
                answer = bot.first_audio(request["identity"], float(request["after_ms"]),
                                         float(request.get("threshold", 0.01)))
            elif cmd == "leave":
                answer = await bot.leave()
            elif cmd == "quit":
                print(json.dumps({"ok": True}), flush=True)
                break
            else:
                raise ValueError(f"unknown command {cmd!r}")
            answer["ok"] = True
        except Exception as e:  # the test reads the failure
            answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
        print(json.dumps(answer), flush=True)
    try:
        await bot.room.disconnect()
    except Exception:
        pass


if __name__ == "__main__":
    asyncio.run(main())
