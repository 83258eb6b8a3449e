#!/usr/bin/env bash
# The Windows check for machines without a Windows SDK (with one, scripts/build-windows.sh
# builds, links and runs the real program); this proves two things only:
#  1. every src/*.cpp compiles for Windows (syntax and types: the code under Q_OS_WIN
#     included) with Debian's MinGW cross-compiler, against the host's Qt headers, with the
#     project's compile definitions and generated headers taken from a configured build;
#  2. the pinned Windows engine is fetched and checked as a Windows build would do it.
# Usage: scripts/check-windows.sh [build folder, default build/dev] [src/… .cpp files, default all]
# The build folder must be configured and built (its generated headers are used).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build/dev}" && pwd)"
shift || true
out="$build/windows-check"
compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || { echo "$compiler is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
[ -f "$build/build.ninja" ] || { echo "$build is not a configured Ninja build" >&2; exit 2; }

echo "== the Windows engine, pinned and checked"
python="$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")"
cmake -DOUTPUT="$out/livekit_engine/livekit_ffi.dll" -DWORK="$out/livekit_engine/download" \
      -DPYTHON="${python:-python3}" -DSYSTEM=Windows -DPROCESSOR=AMD64 -P "$here/cmake/livekit_engine.cmake"
echo "   $(sha256sum "$out/livekit_engine/livekit_ffi.dll" | cut -c1-16)…  livekit_ffi.dll"

# The cross compiler does not search the host's /usr/include: these libraries' headers
# are platform-neutral, so a folder of links to them stands in.
mkdir -p "$out/host-include"
for lib in nlohmann qt6keychain google; do
  ln -sfn "/usr/include/$lib" "$out/host-include/$lib"
done

echo "== every src/*.cpp, for Windows, syntax and types only"
ninja -C "$build" -t compdb >"$out/compile_commands.json"
python3 - "$here" "$out" "$compiler" "$@" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys
from pathlib import Path

here, out, compiler, only = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], sys.argv[4:]

# Files left out, each with the reason. Only a Qt header that does not compile under
# MinGW is a reason.
EXCLUDED = {
}

# What CMake adds for a Windows target of Qt (Qt6::Platform on MinGW).
WINDOWS_DEFINES = ["-DUNICODE", "-D_UNICODE", "-DWIN32", "-DWIN64", "-DMINGW_HAS_SECURE_API=1"]

commands = {}
for entry in json.load(open(out / "compile_commands.json")):
    path = (Path(entry["directory"]) / entry["file"]).resolve()
    commands.setdefault(path, entry)

def flags(command):
    words, kept, i = shlex.split(command), [], 1
    while i < len(words):
        w = words[i]
        if w in ("-isystem", "-I", "-include"):
            kept += [w, words[i + 1]]
            i += 2
            continue
        # TWC_HAVE_* name libraries found on the host (PulseAudio, XCB): CMake probes them
        # on Linux only, so a Windows build never has them.
        if w.startswith(("-D", "-I", "-std=")) and not w.startswith("-DTWC_HAVE_"):
            kept.append(w)
        i += 1
    # Qt's platform definitions of the host give way to Windows'.
    return [k.replace("/mkspecs/linux-g++", "/mkspecs/win32-g++") for k in kept]

# Per-system folders (CMake adds only the one of the system built for): a Linux build has
# no command for the windows/ files, which take those of the library's other files. The
# keys' folders are linux/, windows/ and other/; the sound systems' pulse/, windows/, none/.
OTHER_SYSTEMS = ("linux", "other", "pulse", "none")
library_entry = next((e for p, e in commands.items() if " CMakeFiles/tarnwick_core.dir/src/" in e["command"]), None)

def check(source):
    rel = source.relative_to(here)
    entry = commands.get(source)
    if entry is None and "windows" in rel.parts[:-1] and library_entry is not None:
        entry = library_entry
    if entry is None:
        return rel, False, "not in the build's compile commands: reconfigure the build"
    args = [compiler, "-fsyntax-only", *WINDOWS_DEFINES, *flags(entry["command"]),
            "-I", str(out / "host-include"), str(source)]
    run = subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True)
    errors = [l for l in run.stderr.splitlines() if ": error: " in l or "fatal error" in l]
    return rel, run.returncode == 0, "\n".join(errors[:20]) or run.stderr[-2000:]

sources = sorted(p.resolve() for p in (here / "src").rglob("*.cpp"))
if only:
    sources = [s for s in sources if str(s.relative_to(here)) in only]
other_systems = [s for s in sources if any(part in OTHER_SYSTEMS for part in s.relative_to(here).parts[:-1])]
todo = [s for s in sources if str(s.relative_to(here)) not in EXCLUDED and s not in other_systems]
failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for rel, ok, detail in pool.map(check, todo):
        print(f"   {'ok    ' if ok else 'FAILED'} {rel}")
        if not ok:
            failed += 1
            print("      " + detail.replace("\n", "\n      "))
for rel, reason in EXCLUDED.items():
    print(f"   left out {rel}: {reason}")
print(f"   {len(todo) - failed} of {len(todo)} compiled for Windows, {len(EXCLUDED)} left out, "
      f"{len(other_systems)} for other systems only")
sys.exit(1 if failed else 0)
PY
