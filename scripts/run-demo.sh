#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/tarnwick-dudevod
