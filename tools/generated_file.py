"""Writes a generated source file, or with --check compares it with what would be written.
Shared by the table generators in tools/."""

import sys


def write_or_check(output, text, argv=None):
    """Returns the exit code: 0 when written or up to date, 1 when --check finds a difference."""
    if "--check" in (sys.argv[1:] if argv is None else argv):
        if not output.exists() or output.read_text() != text:
            print(f"{output} differs from what the script writes")
            return 1
        print(f"{output} is up to date")
        return 0
    output.write_text(text)
    print(f"wrote {output}")
    return 0
