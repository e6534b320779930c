#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, gives each answer in turn when the
command asks for a password, and prints everything the terminal showed,
followed by "[echo on]" or "[echo off]": the terminal's echo once the command
has ended.

An answer is typed with a carriage return; "^C" types Ctrl-C instead, and
"!TERM" or "!HUP" sends that signal to the command.

Usage: pty_run.py ANSWER1[,ANSWER2...] COMMAND ARGS...   Exit status: the command's."""
import fcntl
import os
import select
import signal
import sys
import termios
import time

TIMEOUT_SECONDS = 120


def main() -> int:
    answers = sys.argv[1].split(",")
    # The parent keeps the terminal's own side open, so its settings can be
    # read after the command has gone.
    master, slave = os.openpty()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        os.execvp(sys.argv[2], sys.argv[2:])
    seen = b""
    answered = 0
    status = None
    deadline = time.monotonic() + TIMEOUT_SECONDS
    while True:
        readable = select.select([master], [], [], 0.05)[0]
        if readable:
            data = os.read(master, 4096)
            seen += data
            if seen.count(b"assword: ") > answered and answered < len(answers):
                answer = answers[answered]
                answered += 1
                if answer == "^C":
                    os.write(master, b"\x03")
                elif answer.startswith("!"):
                    os.kill(pid, getattr(signal, "SIG" + answer[1:]))
                else:
                    os.write(master, answer.encode() + b"\r")
            continue
        if status is not None:
            break  # ended, and nothing more to read
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done:
            status = raw
            continue
        # A command that waits for input that never comes must not hang the tests.
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stdout.write(seen.decode(errors="replace") + "\n[pty_run: timed out]\n")
            return 124
    echo = termios.tcgetattr(slave)[3] & termios.ECHO
    sys.stdout.write(seen.decode(errors="replace"))
    sys.stdout.write("[echo on]\n" if echo else "[echo off]\n")
    code = os.waitstatus_to_exitcode(status)
    return 128 - code if code < 0 else code


if __name__ == "__main__":
    sys.exit(main())
