"""Who the organisers have withdrawn the right to speak from, shared by the organiser
command (which writes it) and the dev backend (which reads it for each media token)."""

from __future__ import annotations

import json
import os
from pathlib import Path

FILE_NAME = "organiser.json"


def withdrawn(state: Path) -> set[str]:
    try:
        data = json.loads((state / FILE_NAME).read_text(encoding="utf-8"))
    except FileNotFoundError:
        return set()
    except (OSError, ValueError):
        # Unreadable: nobody is silenced by a file we cannot read; the backend logs it.
        raise
    return {str(i) for i in data.get("withdrawn", [])}


def set_withdrawn(state: Path, identity: str, value: bool) -> None:
    names = withdrawn(state)
    names = names | {identity} if value else names - {identity}
    state.mkdir(parents=True, exist_ok=True)
    # Written whole then renamed, so the backend never reads half a file.
    tmp = state / (FILE_NAME + ".tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump({"withdrawn": sorted(names)}, f, ensure_ascii=False, indent=2)
    os.replace(tmp, state / FILE_NAME)
