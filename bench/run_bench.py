#!/usr/bin/env python3
"""Times whole runs of echoback against what the machine itself needs.

Every run starts in a fresh copy of its case directory under --work (a
tmpfs), made before the clock starts. In the same script run, and in
rotating order with the program, the floors are timed on the same copies:
/bin/true, cp of the input to a new file, and cat of the input to
/dev/null. A run is posix_spawn + waitpid of the command with its output on
/dev/null; GNU time gives the peak resident size and strace -c -f the
number of system calls, each on one extra run per command and case.

  run_bench.py --program static=/tmp/build/echoback \\
               [--program dynamic=/tmp/build-dyn/echoback] \\
               [--inputs /dev/shm/echoback-inputs] [--work /dev/shm/echoback-runs] \\
               [--runs N] [CASE...]

Prints Markdown tables: medians, ratios to the floors, peak memory and
system calls per run and per message.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_inputs  # noqa: E402

# Runs per command and case: many for the short runs, fewer for the long.
DEFAULT_RUNS = {
    "typical": 300,
    "path-30000": 200,
    "msgs-1000": 40,
    "msgs-10000": 15,
    "msgs-100000": 5,
    "body-100mb": 11,
}
MESSAGES = {
    "typical": 1,
    "path-30000": 1,
    "msgs-1000": 1000,
    "msgs-10000": 10000,
    "msgs-100000": 100000,
    "body-100mb": 1,
}
INPUT = "MSG01.IN"


def floors():
    return {
        "true": ["/bin/true"],
        "cp": ["cp", INPUT, "COPY.IN"],
        "cat": ["cat", INPUT],
    }


def fresh_copy(template, work):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    for name in os.listdir(template):
        shutil.copyfile(os.path.join(template, name), os.path.join(work, name))


def timed_run(argv, work, devnull):
    """Wall time in seconds of one run in `work`."""
    path = shutil.which(argv[0]) or argv[0]
    os.chdir(work)
    start = time.perf_counter_ns()
    pid = os.posix_spawn(path, argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 0),
        (os.POSIX_SPAWN_DUP2, devnull, 1),
    ])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    os.chdir("/")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed in {work} with status {status}")
    return elapsed


def peak_rss(argv, template, work):
    """Peak resident KiB of one run, from GNU time. A child spawned from
    this script would report the script's own size: a process started by
    vfork and exec keeps its parent's high-water mark."""
    fresh_copy(template, work)
    report = os.path.join(work, "..", "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *argv],
                   cwd=work, stdout=subprocess.DEVNULL, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def count_syscalls(argv, template, work):
    fresh_copy(template, work)
    out = subprocess.run(
        ["strace", "-c", "-f", "-o", "/dev/stderr", *argv], cwd=work,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        check=True).stderr
    # The last line: "100.00 seconds usecs/call calls [errors] total".
    total = [line.split() for line in out.splitlines()
             if line.rstrip().endswith(" total")][-1]
    return int(total[3])


def fmt_ms(seconds):
    return f"{seconds * 1000:.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", action="append", required=True,
                        help="NAME=PATH of an echoback binary; repeatable")
    parser.add_argument("--inputs", default="/dev/shm/echoback-inputs")
    parser.add_argument("--work", default="/dev/shm/echoback-runs")
    parser.add_argument("--runs", type=int, help="runs per command and case")
    parser.add_argument("--no-strace", action="store_true")
    parser.add_argument("cases", nargs="*", default=list(DEFAULT_RUNS))
    args = parser.parse_args()

    programs = {}
    for item in args.program:
        name, _, path = item.partition("=")
        programs[name] = [os.path.abspath(path), "/", "MSG01"]
    commands = {**programs, **floors()}
    devnull = os.open(os.devnull, os.O_RDWR)

    results = {}
    for case in args.cases:
        template = os.path.join(args.inputs, case)
        if not os.path.exists(os.path.join(template, INPUT)):
            make_inputs.main(["make_inputs.py", args.inputs, case])
        runs = args.runs or DEFAULT_RUNS[case]
        times = {name: [] for name in commands}
        work = os.path.join(args.work, case)
        names = list(commands)
        for i in range(runs):
            # Rotating order, so that drift of the machine hits all alike.
            for name in names[i % len(names):] + names[:i % len(names)]:
                fresh_copy(template, work)
                times[name].append(timed_run(commands[name], work, devnull))
        rss = {name: peak_rss(argv, template, work)
               for name, argv in commands.items()}
        calls = {}
        if not args.no_strace:
            for name in programs:
                calls[name] = count_syscalls(commands[name], template, work)
        shutil.rmtree(work)
        results[case] = (times, rss, calls, runs)
        print(f"# done: {case}", file=sys.stderr)

    print("| case | size | runs | command | median ms | min ms | "
          "/ true | / cp | / cat | peak RSS KiB | syscalls | per message |")
    print("|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case, (times, rss, calls, runs) in results.items():
        size = os.path.getsize(os.path.join(args.inputs, case, INPUT))
        med = {n: statistics.median(t) for n, t in times.items()}
        for name in commands:
            ratios = ["", "", ""]
            if name in programs:
                ratios = [f"{med[name] / med[f]:.2f}" for f in ("true", "cp", "cat")]
            call_cells = ["", ""]
            if name in calls:
                call_cells = [str(calls[name]),
                              f"{calls[name] / MESSAGES[case]:.2f}"]
            print(f"| {case} | {size} | {runs} | {name} | {fmt_ms(med[name])} | "
                  f"{fmt_ms(min(times[name]))} | {' | '.join(ratios)} | "
                  f"{rss[name]} | {' | '.join(call_cells)} |")
    # Growth with the number of messages: time and calls per message.
    growth = [c for c in ("msgs-1000", "msgs-10000", "msgs-100000")
              if c in results]
    if growth:
        print()
        print("| case | command | median ms | µs per message | "
              "syscalls per message |")
        print("|---|---|---:|---:|---:|")
        for case in growth:
            times, _, calls, _ = results[case]
            for name in programs:
                med = statistics.median(times[name])
                per = med / MESSAGES[case] * 1e6
                cpm = (f"{calls[name] / MESSAGES[case]:.2f}"
                       if name in calls else "")
                print(f"| {case} | {name} | {fmt_ms(med)} | {per:.2f} | {cpm} |")


if __name__ == "__main__":
    main()
