#!/usr/bin/env python3
"""Times two commands in alternation, each measured from the start of its own
process to its end by this (already running) process, so no interpreter or
wrapper start-up is counted against either side. A command whose first word
is "pty:" runs on a pseudo-terminal and is given PASSWORD whenever it asks
for a passphrase (the age tool reads passphrases only from a terminal).

Usage: paired_runs.py RUNS PASSWORD NAME1 COMMAND1 NAME2 COMMAND2
  COMMAND is a shell-free command line split on spaces; a "before:" prefix
  part, as in "before:rm -f out;age -d ...", runs (untimed) before each run.
Prints a Markdown table: mean, standard deviation, min, max in seconds and
the ratio of the first command's mean to the second's."""
import os
import statistics
import subprocess
import sys
import time

# The pseudo-terminal driver the age interop tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "age"))
from age_pty import run_answering  # noqa: E402

TIMEOUT_SECONDS = 600


def run_plain(argv):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execvp(argv[0], argv)
    _, status, _ = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, os.waitstatus_to_exitcode(status)


def run_on_pty(argv, password):
    start = time.perf_counter()
    code, seen, _ = run_answering(argv, password, TIMEOUT_SECONDS)
    elapsed = time.perf_counter() - start
    if code != 0:
        sys.stderr.write(seen.decode(errors="replace"))
    return elapsed, code


def parse(command):
    before = None
    if command.startswith("before:"):
        before, command = command[len("before:"):].split(";", 1)
    words = command.split()
    on_pty = words[0] == "pty:"
    return before, on_pty, words[1:] if on_pty else words


def main() -> int:
    runs = int(sys.argv[1])
    password = sys.argv[2].encode()
    sides = [(sys.argv[3], parse(sys.argv[4])), (sys.argv[5], parse(sys.argv[6]))]
    times = {name: [] for name, _ in sides}
    # One untimed warm-up each, then the runs in alternation so a slow spell
    # of a shared machine is not all on one side.
    for round_ in range(runs + 1):
        for name, (before, on_pty, argv) in sides:
            if before:
                subprocess.run(before, shell=True, check=True)
            elapsed, code = run_on_pty(argv, password) if on_pty else run_plain(argv)
            if code != 0:
                sys.stderr.write(f"{name} failed with status {code}\n")
                return 1
            if round_ > 0:
                times[name].append(elapsed)
    print("| Command | Mean [s] | Std dev [s] | Min [s] | Max [s] | Relative |")
    print("|:---|---:|---:|---:|---:|---:|")
    peer = statistics.mean(times[sides[1][0]])
    for name, _ in sides:
        t = times[name]
        sd = statistics.stdev(t) if len(t) > 1 else 0.0
        print(f"| `{name}` | {statistics.mean(t):.3f} | {sd:.3f} | {min(t):.3f} | {max(t):.3f} | "
              f"{statistics.mean(t) / peer:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
