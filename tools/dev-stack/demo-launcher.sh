#!/usr/bin/env bash
# Starts the demo launcher on the ready stack (scripts/run-demo.sh), once it has said,
# under the token the stack printed, what to do in the launcher's window.
# Usage: demo-launcher.sh GAME LAUNCHER   (TWC_STACK_FILE comes from the stack)
set -euo pipefail
game="$1"
launcher="$2"
token="$(python3 -c 'import json, os; print(json.load(open(os.environ["TWC_STACK_FILE"], encoding="utf-8"))["token"])')"
echo
echo "1. Colle le jeton $token dans le champ « Token Tarnwick »."
echo "2. Clique sur « Préparer la connexion »."
echo "3. Puis clique sur « Lancer Luanti »."
exec env TARNWICK_LUANTI_PATH="$game" "$launcher"
