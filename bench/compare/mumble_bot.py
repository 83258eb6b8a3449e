#!/usr/bin/env python3
"""The other participant of the Mumble side of the call comparison, on pymumble.

Joins the server's root channel, then reads one command per line on stdin:
  tone      sends a steady 440 Hz tone, in real time, until told otherwise
  silence   sends nothing
  quit      leaves
Answers "ready" once in the channel, and "ok" after each command.
Usage: mumble_bot.py <port> <name>
"""
import math
import struct
import sys
import threading
import time

import pymumble_py3 as pymumble

RATE = 48000
CHUNK = RATE // 50  # 20 ms


def main():
    port, name = int(sys.argv[1]), sys.argv[2]
    mumble = pymumble.Mumble("127.0.0.1", name, port=port, reconnect=False)
    mumble.set_receive_sound(False)
    mumble.start()
    mumble.is_ready()
    samples = [int(0.3 * 32767 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(RATE)]
    tone = struct.pack(f"<{RATE}h", *samples)
    talking = threading.Event()
    done = threading.Event()

    def send():
        position, next_at = 0, time.monotonic()
        while not done.is_set():
            if talking.is_set():
                chunk = tone[position * 2:(position + CHUNK) * 2]
                position = (position + CHUNK) % RATE
                mumble.sound_output.add_sound(chunk)
            next_at += CHUNK / RATE
            time.sleep(max(0.0, next_at - time.monotonic()))

    threading.Thread(target=send, daemon=True).start()
    print("ready", flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == "tone":
            talking.set()
        elif command == "silence":
            talking.clear()
        elif command == "quit":
            break
        print("ok", flush=True)
    done.set()
    mumble.stop()


if __name__ == "__main__":
    main()
