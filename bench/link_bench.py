#!/usr/bin/env python3
"""Times a typical run of echoback built with different links, by turns.

Each round answers a fresh copy of the example mailbox (two messages, no
callbook) once with every program given, and once runs each floor program
in a fresh copy too; the order rotates from round to round, and the copies
are made before the clock starts. A run is posix_spawn + waitpid with the
output on /dev/null.

  link_bench.py --program static=/tmp/static/echoback \\
                --program dynamic=/tmp/dynamic/echoback \\
                [--floor true=/bin/true] [--rounds 200] [--work /dev/shm]

Prints a Markdown table: median, 10th and 90th percentile in milliseconds,
and the median against the first floor.
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAILBOX = os.path.join(HERE, "..", "examples", "mailbox")


def named(text):
    name, _, path = text.partition("=")
    if not path:
        raise argparse.ArgumentTypeError(f"{text}: NAME=PATH expected")
    return name, os.path.abspath(path)


def timed_run(argv, folder, env):
    with open(os.devnull, "wb") as null:
        saved = os.getcwd()
        os.chdir(folder)
        try:
            start = time.perf_counter_ns()
            pid = os.posix_spawn(argv[0], argv, env, file_actions=[
                (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
            _, status = os.waitpid(pid, 0)
            elapsed = time.perf_counter_ns() - start
        finally:
            os.chdir(saved)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv[0]} failed in {folder}")
    return elapsed / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", type=named, action="append", required=True)
    parser.add_argument("--floor", type=named, action="append")
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--work", default="/dev/shm")
    args = parser.parse_args()
    floors = args.floor or [("true", "/bin/true")]

    work = tempfile.mkdtemp(prefix="link-bench-", dir=args.work)
    # No callbook answers: the socket folder is empty.
    env = {"PATH": "/usr/bin:/bin", "ECHOBACK_MUX_DIR": os.path.join(work, "mux")}
    os.mkdir(env["ECHOBACK_MUX_DIR"])
    commands = [(name, [path, "/", "MSG01"]) for name, path in args.program]
    commands += [(name, [path]) for name, path in floors]
    times = {name: [] for name, _ in commands}
    try:
        for round_ in range(args.rounds):
            shift = round_ % len(commands)
            for name, argv in commands[shift:] + commands[:shift]:
                folder = os.path.join(work, "run")
                shutil.copytree(MAILBOX, folder)
                times[name].append(timed_run(argv, folder, env))
                shutil.rmtree(folder)
    finally:
        shutil.rmtree(work)

    floor = statistics.median(times[floors[0][0]])
    print(f"| command | median ms | p10 ms | p90 ms | x {floors[0][0]} |")
    print("|---|---|---|---|---|")
    for name, _ in commands:
        cuts = statistics.quantiles(times[name], n=10)
        median = statistics.median(times[name])
        print(f"| {name} | {median:.3f} | {cuts[0]:.3f} | {cuts[-1]:.3f} | "
              f"{median / floor:.2f} |")
    print(f"\n{args.rounds} rounds, load {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
