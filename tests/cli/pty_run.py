#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, types each given answer when the
command asks for a password, and prints everything the terminal showed.

Usage: pty_run.py ANSWER1[,ANSWER2...] COMMAND ARGS...   Exit status: the command's."""
import os
import pty
import sys


def main() -> int:
    answers = sys.argv[1].split(",")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[2], sys.argv[2:])
    seen = b""
    answered = 0
    while True:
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
