#!/usr/bin/env python3
"""Runs the age tool on a pseudo-terminal and types the passphrase whenever
age asks for one (age reads passphrases only from a terminal).

Usage: age_pty.py PASSWORD AGE-ARGUMENTS...   Exit status: age's."""
import os
import pty
import select
import signal
import sys

TIMEOUT_SECONDS = 300


def main() -> int:
    password = sys.argv[1].encode()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("age", ["age", *sys.argv[2:]])
    seen = b""
    answered = 0
    while True:
        if not select.select([fd], [], [], TIMEOUT_SECONDS)[0]:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stderr.write("age_pty: timed out\n")
            return 124
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
        # age prompts "Enter passphrase..." and, when encrypting, "Confirm passphrase:".
        if seen.lower().count(b"passphrase") > answered:
            answered = seen.lower().count(b"passphrase")
            os.write(fd, password + b"\r")
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.stderr.write(seen.decode(errors="replace"))
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
