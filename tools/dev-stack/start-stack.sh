#!/usr/bin/env bash
# Starts the local event stack (game server, media server, dev backend) on 127.0.0.1
# and keeps it up until Ctrl-C. Options go to stack.py (--help lists them); a command
# after "--" runs once the stack is ready, and the stack stops when it exits.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
python="$here/build/venv/bin/python"
if [ ! -x "$python" ]; then
  echo "build/venv is missing: run scripts/install-deps.sh first" >&2
  exit 1
fi
exec "$python" "$here/tools/dev-stack/stack.py" "$@"
