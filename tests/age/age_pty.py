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


def run_answering(argv, password, timeout=TIMEOUT_SECONDS):
    """Runs argv on a pseudo-terminal and types password (bytes) and Enter
    each time its output asks for a passphrase once more. Returns the exit
    status, everything the program wrote, and whether it ran out of time (it
    is then killed)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    seen = b""
    answered = 0
    timed_out = False
    while True:
        if not select.select([fd], [], [], timeout)[0]:
            os.kill(pid, signal.SIGKILL)
            timed_out = True
            break
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
        # age prompts "Enter passphrase..." and, when encrypting, "Confirm passphrase:".
        asked = seen.lower().count(b"passphrase")
        if asked > answered:
            answered = asked
            os.write(fd, password + b"\r")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen, timed_out


def main() -> int:
    code, seen, timed_out = run_answering(["age", *sys.argv[2:]], sys.argv[1].encode())
    if timed_out:
        sys.stderr.write("age_pty: timed out\n")
        return 124
    if code != 0:
        sys.stderr.write(seen.decode(errors="replace"))
    return code


if __name__ == "__main__":
    sys.exit(main())
