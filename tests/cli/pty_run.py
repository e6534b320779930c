#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, types each given answer when the
command asks for a password, and prints everything the terminal showed.

Usage: pty_run.py ANSWER1[,ANSWER2...] COMMAND ARGS...   Exit status: the command's."""
import os
import pty
import select
import signal
import sys

TIMEOUT_SECONDS = 120


def main() -> int:
    answers = sys.argv[1].split(",")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[2], sys.argv[2:])
    seen = b""
    answered = 0
    while True:
        # A command that waits for input that never comes must not hang the tests.
        if not select.select([fd], [], [], TIMEOUT_SECONDS)[0]:
            os.kill(pid, signal.SIGKILL)
            sys.stdout.write(seen.decode(errors="replace") + "\n[pty_run: timed out]\n")
            os.waitpid(pid, 0)
            return 124
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
        if seen.count(b"assword: ") > answered and answered < len(answers):
            os.write(fd, answers[answered].encode() + b"\r")
            answered += 1
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(seen.decode(errors="replace"))
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
