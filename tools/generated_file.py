"""Writes the committed files a generator in tools/ makes, or with --check compares them with what it
would write. Every such generator goes through here, so all of them take --check the same way and all
of them place their files from the repository root, wherever they are run from."""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def argument_parser(doc):
    """The command line every generator takes; a generator adds its own options to it."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true",
                        help="compare the committed files with what would be written and write nothing; "
                             "exit 1 naming each file that differs, is missing or is no longer written")
    return parser


def write_or_check(files, check, stale=()):
    """Writes `files` ({path from the repository root: text or bytes}) and removes the `stale` files
    (paths of files the generator no longer writes), or with `check` only compares them. Returns the
    exit code: 1 when `check` finds a difference, else 0."""
    wanted = {Path(path): data.encode("utf-8") if isinstance(data, str) else data for path, data in files.items()}
    script = Path(sys.argv[0]).name
    if check:
        differences = _differences(wanted, stale)
        if differences:
            print(f"{script} --check: these files differ from what it writes:\n  " + "\n  ".join(differences),
                  file=sys.stderr)
            return 1
        print(f"{script} --check: up to date ({_summary(wanted)})")
        return 0
    for path in stale:
        (ROOT / path).unlink()
        print(f"{script}: removed {path}")
    for path, data in wanted.items():
        (ROOT / path).parent.mkdir(parents=True, exist_ok=True)
        (ROOT / path).write_bytes(data)
    print(f"{script}: wrote {_summary(wanted)}")
    return 0


def _differences(wanted, stale):
    """One line for each file that differs from what would be written, is missing or is no longer written."""
    lines = []
    for path, data in wanted.items():
        if not (ROOT / path).exists():
            lines.append(f"{path} (missing)")
        elif (ROOT / path).read_bytes() != data:
            lines.append(f"{path} (differs)")
    return lines + [f"{path} (no longer written)" for path in stale]


def _summary(paths):
    return str(next(iter(paths))) if len(paths) == 1 else f"{len(paths)} files"
