#!/usr/bin/env python3
"""The launcher in a call beside Mumble in a call, on one display: processor and memory.

Each round runs, one after the other:
  - the launcher's side (bench_call_side: the page state with its window, in a room of a
    local livekit-server with one bot), microphone always on and push-to-talk between
    presses, the bot silent and then sending a steady tone;
  - Debian's Mumble in the root channel of a private murmurd (loopback, its own
    database, certificate and settings in a temporary folder, first-run dialogs skipped)
    with one pymumble bot, silent and then sending the same tone, with Mumble's default
    voice activation and with continuous transmission.
Prints the medians over the rounds (% of one core, resident MB) and the ratios: ours
always on against Mumble continuous, ours push-to-talk against Mumble's voice activation.
Usage: bench_compare_call.py <bench_call_side> <python with pymumble> [rounds] [seconds]
"""
import array
import json
import math
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_compare import cpu_seconds_between, rss_mb, thread_cpu_ns  # beside this file

HERE = Path(__file__).resolve().parent
SETTLE_S = 4.0


def cpu_percent(pid, seconds):
    before, started = thread_cpu_ns(pid), time.monotonic()
    time.sleep(seconds)
    return cpu_seconds_between(before, thread_cpu_ns(pid)) / (time.monotonic() - started) * 100


def output_level(seconds=1.0):
    """RMS of what the default sink plays (its monitor), 0 to 1: whether the tone came through."""
    raw = subprocess.run(["timeout", str(seconds), "parecord", "--device=@DEFAULT_MONITOR@", "--raw",
                          "--format=s16le", "--rate=48000", "--channels=1"], capture_output=True).stdout
    samples = array.array("h", raw[: len(raw) // 2 * 2])
    return math.sqrt(sum(x * x for x in samples) / len(samples)) / 32768 if samples else 0.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def certificate(folder, name, days=365):
    key, cert = folder / f"{name}.key", folder / f"{name}.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                    "-out", str(cert), "-days", str(days), "-subj", f"/CN={name}"],
                   check=True, capture_output=True)
    return key, cert


class Murmur:
    def __init__(self, folder):
        self.folder, self.port = folder, free_port()
        self.key, self.cert = certificate(folder, "murmur")
        ini = folder / "murmur.ini"
        lines = [f"database={folder / 'murmur.sqlite'}", "host=127.0.0.1", f"port={self.port}",
                 f"sslCert={self.cert}", f"sslKey={self.key}", "welcometext=", "bonjour=false"]
        if os.geteuid() == 0:
            lines.append("uname=root")  # otherwise it switches to its own user and loses its database
        ini.write_text("\n".join(lines) + "\n")
        self.log = folder / "murmur.log"
        self.proc = subprocess.Popen(["murmurd", "-ini", str(ini), "-fg"], stdout=open(self.log, "w"),
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.wait_for("Server listening on", 20)

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.log.read_text(errors="replace"):
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise SystemExit(f"murmurd: no \"{text}\" within {seconds} s:\n{self.log.read_text(errors='replace')[-2000:]}")

    def digest(self):
        out = subprocess.run(["openssl", "x509", "-in", str(self.cert), "-noout", "-fingerprint", "-sha1"],
                             check=True, capture_output=True, text=True).stdout
        return out.split("=", 1)[1].strip().replace(":", "").lower()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class MumbleBot:
    def __init__(self, python, port):
        self.proc = subprocess.Popen([python, str(HERE / "mumble_bot.py"), str(port), "bot"], text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit("the pymumble bot did not join")

    def say(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        self.say("quit")
        self.proc.wait(10)


def mumble_round(murmur, bot, transmit, name, seconds):
    """transmit: Mumble's setting, 0 continuous, 1 voice activation (its default)."""
    home = Path(tempfile.mkdtemp(prefix="mumble-home-", dir=murmur.folder))
    config, data = home / ".config" / "Mumble", home / ".local" / "share" / "Mumble" / "Mumble"
    for d in (config, data, home / "Documents"):
        d.mkdir(parents=True)
    # The first-run audio wizard, the certificate wizard and the server's trust prompt.
    (config / "Mumble.conf").write_text(f"[General]\nlastupdate=2\n[audio]\ntransmit={transmit}\n")
    key, cert = certificate(home, "client")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert), "-passout", "pass:",
                    "-out", str(home / "Documents" / "MumbleAutomaticCertificateBackup.p12")],
                   check=True, capture_output=True)
    db = sqlite3.connect(data / "mumble.sqlite")
    db.execute("CREATE TABLE IF NOT EXISTS `cert` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `hostname` TEXT, "
               "`port` INTEGER, `digest` TEXT)")
    db.execute("INSERT INTO cert (hostname, port, digest) VALUES (?, ?, ?)", ("127.0.0.1", murmur.port, murmur.digest()))
    db.commit()
    db.close()
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_DATA_HOME=str(home / ".local" / "share"))
    proc = subprocess.Popen(["mumble", "-m", f"mumble://{name}@127.0.0.1:{murmur.port}/?version=1.2.0"], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        murmur.wait_for(f":{name}(-1)> Authenticated", 30)
        time.sleep(SETTLE_S)
        bot.say("silence")
        time.sleep(1)
        silent = cpu_percent(proc.pid, seconds)
        bot.say("tone")
        time.sleep(1)
        speaking = cpu_percent(proc.pid, seconds)
        heard = output_level()
        bot.say("silence")
        return {"silent": silent, "speaking": speaking, "rss_mb": rss_mb(proc.pid), "heard_rms": heard}
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def our_round(call_side, seconds):
    out = subprocess.run([call_side, str(seconds)], capture_output=True, text=True, timeout=seconds * 4 + 120)
    if out.returncode != 0:
        raise SystemExit(f"bench_call_side failed ({out.returncode}):\n{out.stderr[-2000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    call_side, python = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    folder = Path(tempfile.mkdtemp(prefix="twc-call-compare-"))
    murmur = Murmur(folder)
    bot = MumbleBot(python, murmur.port)
    runs = {"ours": [], "vad": [], "continuous": []}
    try:
        for r in range(rounds):
            runs["ours"].append(our_round(call_side, seconds))
            runs["vad"].append(mumble_round(murmur, bot, 1, f"joueur{r}v", seconds))
            runs["continuous"].append(mumble_round(murmur, bot, 0, f"joueur{r}c", seconds))
    finally:
        bot.stop()
        murmur.stop()
        shutil.rmtree(folder, ignore_errors=True)

    def med(name, *path):
        values = []
        for run in runs[name]:
            for key in path:
                run = run[key]
            values.append(run)
        return statistics.median(values)

    print(f"in a call with one other participant, {rounds} alternate rounds of {seconds} s per phase, medians")
    print("the other participant's tone on the output (rms): launcher "
          f"{med('ours', 'heard_rms'):.3f}, Mumble {med('continuous', 'heard_rms'):.3f} / {med('vad', 'heard_rms'):.3f}")
    print(f"the launcher's scene graph: {runs['ours'][0].get('scene_graph', '?')}")
    print(f"{'':28}{'silent':>9}{'speaking':>10}{'memory':>9}")
    rows = [("launcher, microphone on", med("ours", "always", "silent"), med("ours", "always", "speaking"),
             med("ours", "rss_mb")),
            ("launcher, push-to-talk", med("ours", "push_to_talk", "silent"), med("ours", "push_to_talk", "speaking"),
             med("ours", "rss_mb")),
            ("launcher, voice activation", med("ours", "voice_activation", "silent"),
             med("ours", "voice_activation", "speaking"), med("ours", "rss_mb")),
            ("Mumble, continuous", med("continuous", "silent"), med("continuous", "speaking"),
             med("continuous", "rss_mb")),
            ("Mumble, voice activation", med("vad", "silent"), med("vad", "speaking"), med("vad", "rss_mb"))]
    for label, silent, speaking, memory in rows:
        print(f"{label:28}{silent:>7.1f} %{speaking:>8.1f} %{memory:>6.0f} MB")
    print("the launcher's processor time by kind of thread (% of a core, medians; the engine's threads: "
          "tokio-rt-worker, SyntheticAudioD, AudioEncoderQue, worker_thread, network_thread, livekit-audio)")
    for mode, label in (("always", "microphone on"), ("push_to_talk", "push-to-talk"),
                        ("voice_activation", "voice activation")):
        for phase in ("silent", "speaking"):
            names = set().union(*(run[mode][f"threads_{phase}"].keys() for run in runs["ours"]))
            shares = {n: statistics.median(run[mode][f"threads_{phase}"].get(n, 0.0) for run in runs["ours"])
                      for n in names}
            top = sorted(shares.items(), key=lambda kv: -kv[1])
            print(f"  {label + ', ' + phase:28}" + ", ".join(f"{n} {v:.2f}" for n, v in top if v >= 0.05))
    print("ratios (ours / Mumble)")
    for label, a, b in (("microphone on / continuous", rows[0], rows[3]),
                        ("push-to-talk / voice activation", rows[1], rows[4]),
                        ("voice activation / voice activation", rows[2], rows[4])):
        print(f"  {label:36} silent {a[1] / b[1]:.2f}x, speaking {a[2] / b[2]:.2f}x, memory {a[3] / b[3]:.2f}x")


if __name__ == "__main__":
    main()
