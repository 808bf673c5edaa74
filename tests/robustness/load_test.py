#!/usr/bin/env python3
"""Load: many runs back to back in one directory, and several runs at once.

- 1,000 runs one after the other, each on a fresh input of one message: the
  reply file then holds exactly 1,000 complete blocks, in the order of the
  runs.
- Rounds of 8 runs started at once in one directory, each with its own base
  name; half of them answer three messages, half fail on the third (a line
  too long for a text) after answering two. Every reply file holds exactly
  its complete blocks, and the shared error log holds one well-formed record
  per failed run, never two records mixed, and no other: the runs share
  the run report, as all runs of a directory do, and none of them may find
  it removed under it by another.
- Rounds of runs started at once in one directory whose callsign is short
  enough for a report without entries to be removed: some runs have no
  message, and two runs share a base name. Every run ends with exit status
  0, every message is answered exactly once, and nothing fails.

Usage: load_test.py ECHOBACK_BINARY [SEQUENTIAL_RUNS [ROUNDS]]
"""

import os
import shutil
import subprocess
import sys
import tempfile

import robust as r

CONFIG = {"ECHOBACK.CFG": r.CONFIG}


def message(tag):
    return (f"From    : Q1SEND @ Q1HUB\r\nTo      : Q1ECHO @ Q9BOARD\r\n"
            f"Subject : {tag}\r\nline after the subject\r\n").encode()


def expected_block(binary, tag):
    """The reply block to one message, from a run of its own."""
    run = r.Run(binary, {**CONFIG, r.INPUT_FILE: message(tag)})
    assert run.status == 0, run.console
    return run.after[r.REPLY_FILE]


def start(binary, directory, base):
    return subprocess.Popen([binary, "/", base], cwd=directory,
                            env=r.base_env(directory),
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


def shared_directory_rounds(binary, rounds):
    """Runs at once in a directory with a 4-character callsign: a report
    without entries is shorter than 60 bytes and is removed by the run that
    wrote it. The runs hold the directory one at a time, so none finds the
    report gone under it, and a second run of a base name finds the input
    already answered."""
    problems = []
    config = {"ECHOBACK.CFG": b"HQ_SIGN=Q9BD\r\n"}
    block = r.Run(binary, {**config, r.INPUT_FILE: message("once")}
                  ).after[r.REPLY_FILE]
    directory = tempfile.mkdtemp(prefix="echoback-shared-")
    with open(os.path.join(directory, "ECHOBACK.CFG"), "wb") as f:
        f.write(config["ECHOBACK.CFG"])
    for round_ in range(rounds):
        answered = [f"S{round_}N{n}" for n in range(4)]
        empty = [f"S{round_}E{n}" for n in range(3)]
        for base in answered:
            with open(os.path.join(directory, base + ".IN"), "wb") as f:
                f.write(message("once"))
        for base in empty:
            with open(os.path.join(directory, base + ".IN"), "wb") as f:
                f.write(b"no message here\r\n")
        starts = answered + empty + answered[:1]
        procs = [start(binary, directory, base) for base in starts]
        for base, proc in zip(starts, procs):
            _, err = proc.communicate()
            if proc.returncode != 0 or err:
                problems.append(f"shared directory {base}: exit status "
                                f"{proc.returncode} {err!r}")
        for base in answered:
            with open(os.path.join(directory, base + ".OUT"), "rb") as f:
                if f.read() != block:
                    problems.append(f"shared directory {base}: not answered "
                                    "exactly once")
        left = [n for n in os.listdir(directory) if n.endswith(".IN")]
        log = os.path.exists(os.path.join(directory, r.ERROR_LOG))
        if left or log:
            problems.append(f"shared directory round {round_}: inputs left "
                            f"{left}, error log {log}")
            break
    shutil.rmtree(directory, ignore_errors=True)
    return problems


def main():
    binary = sys.argv[1]
    sequential = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 25
    problems = []
    directory = tempfile.mkdtemp(prefix="echoback-load-")
    with open(os.path.join(directory, "ECHOBACK.CFG"), "wb") as f:
        f.write(r.CONFIG)

    # Back to back.
    template = expected_block(binary, "run #0")
    for i in range(sequential):
        with open(os.path.join(directory, r.INPUT_FILE), "wb") as f:
            f.write(message(f"run #{i}"))
        proc = start(binary, directory, r.BASE)
        _, err = proc.communicate()
        if proc.returncode != 0 or err:
            problems.append(f"run {i}: exit status {proc.returncode} {err!r}")
            break
    with open(os.path.join(directory, r.REPLY_FILE), "rb") as f:
        reply = f.read()
    want = b"".join(template.replace(b"run #0", f"run #{i}".encode())
                    for i in range(sequential))
    if reply != want:
        got = reply.count(r.BLOCK_END)
        problems.append(f"after {sequential} runs the reply file holds {got} "
                        "blocks, not exactly the expected ones in order")

    # At once.
    long_line = b"x" * 40000
    good = {tag: expected_block(binary, tag) for tag in ("one", "two",
                                                         "three")}
    failed_runs = 0
    for round_ in range(rounds):
        bases = [f"R{round_}N{n}" for n in range(8)]
        for n, base in enumerate(bases):
            third = message("three") if n % 2 == 0 else \
                message("three").replace(b"line after", long_line)
            with open(os.path.join(directory, base + ".IN"), "wb") as f:
                f.write(message("one") + message("two") + third)
        procs = [start(binary, directory, base) for base in bases]
        for n, (base, proc) in enumerate(zip(bases, procs)):
            _, err = proc.communicate()
            with open(os.path.join(directory, base + ".OUT"), "rb") as f:
                got = f.read()
            tags = ("one", "two", "three") if n % 2 == 0 else ("one", "two")
            blocks = [good[t] for t in tags]
            k = r.complete_prefix(got, b"", blocks)
            input_left = os.path.exists(os.path.join(directory, base + ".IN"))
            if k != len(blocks) or err or input_left != (n % 2 == 1) or \
                    proc.returncode != n % 2:
                problems.append(f"{base}: exit status {proc.returncode}, "
                                f"input left {input_left}, complete blocks "
                                f"{k} {err!r}")
            failed_runs += n % 2
    problems += shared_directory_rounds(binary, rounds)
    log_path = os.path.join(directory, r.ERROR_LOG)
    log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
    records = r.error_records(log)
    if records is None or len(records) != failed_runs or \
            any(number != 5 for number, _, _ in records):
        problems.append(f"error log of {failed_runs} failed runs: "
                        f"{len(records) if records else 'broken'} records, "
                        f"numbers {sorted({n for n, _, _ in records or []})}")
    shutil.rmtree(directory, ignore_errors=True)

    return r.summary("load_test", [
        "Load",
        f"  runs back to back                    {sequential}",
        f"  rounds of 8 runs at once             {rounds}",
        f"  rounds of 8 runs sharing a report    {rounds}",
        f"  records of failed runs               {failed_runs}",
        f"  violations                           {len(problems)}"], problems)


if __name__ == "__main__":
    sys.exit(main())
