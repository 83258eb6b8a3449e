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
  {"cmd": "play", "sink": S, "latency_ms": L}  -> {"ok": true}
        from now on plays what it receives, mixed, to the PulseAudio sink S through one
        playback stream asking a whole latency of L ms, as a desktop client would: a
        benchmark then reads the SDK's mouth-to-ear on that sink's monitor, device included;
        optional "identity": plays that participant only
  {"cmd": "leave"}                             -> {"ok": true}
  {"cmd": "quit"}                              -> {"ok": true} and the bot exits
Failures answer {"ok": false, "error": "..."}. Diagnostics go to stderr.
"""
import asyncio
import ctypes
import json
import math
import sys
import threading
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


class PulsePlayback:
    """One PulseAudio playback stream (libpulse-simple, which asks the server to adjust its
    latency to the whole target), written from a thread of its own: a blocking write never
    holds up the SDK's event loop. Received frames are mixed by adding them into 10 ms slots."""

    class _SampleSpec(ctypes.Structure):
        _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

    class _BufferAttr(ctypes.Structure):
        _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]

    def __init__(self, sink, latency_ms):
        lib = ctypes.CDLL("libpulse-simple.so.0")
        lib.pa_simple_new.restype = ctypes.c_void_p
        lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                      ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                      ctypes.POINTER(ctypes.c_int)]
        lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                        ctypes.POINTER(ctypes.c_int)]
        lib.pa_simple_free.argtypes = [ctypes.c_void_p]
        self.lib = lib
        sample_format = self._SampleSpec(3, RATE, 1)  # PA_SAMPLE_S16LE
        bytes_per_ms = RATE * 2 // 1000
        unset = 0xFFFFFFFF
        attr = self._BufferAttr(unset, latency_ms * bytes_per_ms, unset, 5 * bytes_per_ms, unset)
        error = ctypes.c_int(0)
        self.stream = lib.pa_simple_new(None, b"bot", 1, sink.encode(), b"bot playback",  # PA_STREAM_PLAYBACK
                                        ctypes.byref(sample_format), None, ctypes.byref(attr), ctypes.byref(error))
        if not self.stream:
            raise RuntimeError(f"pa_simple_new failed ({error.value})")
        self.block = RATE // 100
        self.high = RATE * 20 // 1000
        self.trim = RATE * 10 // 1000
        self.pending = np.zeros(0, dtype=np.int32)  # the mix from sample `taken` on
        self.taken = 0
        self.written = {}  # per participant: the sample its next ones go to
        self.lock = threading.Lock()
        self.wake = threading.Condition(self.lock)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def add(self, identity, data_int16):
        """Each participant's samples follow on from its own last ones; one that paused (or
        starts) joins the mix at its present."""
        with self.lock:
            start = max(self.written.get(identity, 0), self.taken)
            offset = start - self.taken
            end = offset + data_int16.size
            if self.pending.size < end:
                self.pending = np.concatenate([self.pending, np.zeros(end - self.pending.size, dtype=np.int32)])
            self.pending[offset:end] += data_int16
            self.written[identity] = start + data_int16.size
            # A lean client's queue: past 20 ms (a burst of frames) it is cut back to its
            # newest 10 ms, so delay does not pile up and the stream is the only buffer.
            if self.pending.size > self.high:
                dropped = self.pending.size - self.trim
                self.pending = self.pending[dropped:]
                self.taken += dropped
            self.wake.notify()

    def _run(self):
        error = ctypes.c_int(0)
        while self.running:
            with self.lock:
                while self.running and self.pending.size < self.block:
                    self.wake.wait(0.05)
                if not self.running:
                    break
                out = np.clip(self.pending[:self.block], -32768, 32767).astype(np.int16)
                self.pending = self.pending[self.block:]
                self.taken += self.block
            self.lib.pa_simple_write(self.stream, out.ctypes.data, out.nbytes, ctypes.byref(error))

    def close(self):
        self.running = False
        with self.lock:
            self.wake.notify()
        self.thread.join(1.0)
        self.lib.pa_simple_free(self.stream)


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
        self.playback = None
        self.play_only = None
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
            if self.playback and self.play_only in (None, identity):
                self.playback.add(identity, np.frombuffer(event.frame.data, dtype=np.int16).astype(np.int32))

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

    def play(self, sink, latency_ms, identity=None):
        if self.playback:
            self.playback.close()
        self.play_only = identity
        self.playback = PulsePlayback(sink, int(latency_ms))
        return {}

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
            elif cmd == "play":
                answer = bot.play(request["sink"], int(request.get("latency_ms", 20)), request.get("identity"))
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
    if bot.playback:
        bot.playback.close()


if __name__ == "__main__":
    asyncio.run(main())
