#!/usr/bin/env python3
"""Signals during a commit: a run writing one large reply block is sent a
signal that ends a process (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
SIGALRM) the moment its reply file starts to grow. The block must reach the
file whole or not at all; the earlier reply stays, the input is gone only
when its reply is there, and the exit status is a failure exactly when the
input is left. Then SIGTERM at the deletion of the input and at the
directory sync after it (strace delivers it there): the run has delivered,
so it ends with status 0.

Usage: signal_test.py ECHOBACK_BINARY [TRIES]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import robust as r

# A header of 32 MB: the block is written by one write that takes long
# enough for a signal to arrive while the kernel copies it.
HEADER_LINES = 400_000
MESSAGE = (b"From    : Q1SEND @ Q1HUB\r\n" +
           (b"X-Path  : " + b"P" * 70 + b"\r\n") * HEADER_LINES +
           b"Subject : a large header\r\nbody\r\n")
FILES = {"ECHOBACK.CFG": r.CONFIG, r.REPLY_FILE: r.EARLIER_REPLY,
         r.INPUT_FILE: MESSAGE}
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT,
           signal.SIGUSR1, signal.SIGALRM)
WAIT_LIMIT = 120  # seconds, for a run on a loaded machine


def attempt(binary, block, number):
    directory = tempfile.mkdtemp(prefix="echoback-signal-")
    try:
        for name, data in FILES.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        reply_path = os.path.join(directory, r.REPLY_FILE)
        sig = SIGNALS[number % len(SIGNALS)]
        proc = subprocess.Popen([binary, "/", r.BASE], cwd=directory,
                                env=r.base_env(directory),
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        size, deadline = len(r.EARLIER_REPLY), time.monotonic() + WAIT_LIMIT
        while proc.poll() is None and time.monotonic() < deadline:
            size = os.stat(reply_path).st_size
            if size != len(r.EARLIER_REPLY):
                break
        proc.send_signal(sig)
        mid_write = len(r.EARLIER_REPLY) < size < \
            len(r.EARLIER_REPLY) + len(block)
        _, err = proc.communicate(timeout=WAIT_LIMIT)
        with open(reply_path, "rb") as f:
            reply = f.read()
        input_there = os.path.exists(os.path.join(directory, r.INPUT_FILE))
        problems = []
        if reply not in (r.EARLIER_REPLY, r.EARLIER_REPLY + block):
            problems.append(f"{sig.name}: reply file of {len(reply)} bytes "
                            "holds part of the block")
        if not input_there and reply != r.EARLIER_REPLY + block:
            problems.append(f"{sig.name}: input gone without its reply")
        if proc.returncode not in (0, -sig):
            problems.append(f"{sig.name}: exit status {proc.returncode} "
                            f"{err[-500:]!r}")
        elif (proc.returncode != 0) != input_there:
            problems.append(f"{sig.name}: exit status {proc.returncode} with "
                            f"the input {'left' if input_there else 'gone'}")
        return mid_write, problems
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# strace delivers SIGTERM when the run deletes its input, or at the sync of
# the directory that follows (the run's last fsync).
AFTER_DELETION = ("unlink:signal=TERM", "fsync:signal=TERM:when=4")


def signalled_after_deletion(binary, inject):
    directory = tempfile.mkdtemp(prefix="echoback-signal-")
    try:
        run = r.Run(binary, r.TYPICAL, cwd=directory,
                    prefix=["strace", "-f", "-qq", "-o", "/dev/null",
                            "--inject=" + inject],
                    env=r.base_env(directory, traced=True))
        if r.INPUT_FILE in run.after:
            return [f"{inject}: the input is left"]
        if run.status != 0:
            return [f"{inject}: exit status {run.status} with the input gone"]
        return []
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    binary = sys.argv[1]
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    clean = r.Run(binary, FILES)
    if clean.status != 0:
        sys.exit("the clean run failed:\n" + clean.console + clean.stderr)
    block = clean.after[r.REPLY_FILE][len(r.EARLIER_REPLY):]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda n: attempt(binary, block, n),
                                range(tries)))
    problems = [p for _, ps in results for p in ps]
    for inject in AFTER_DELETION:
        problems += signalled_after_deletion(binary, inject)
    mid_write = sum(1 for hit, _ in results if hit)
    return r.summary("signal_test", [
        "Signals during a commit",
        f"  block size (bytes)                   {len(block)}",
        f"  runs signalled                       {tries}",
        f"  signalled while the block was copied {mid_write}",
        f"  signalled after the input's deletion {len(AFTER_DELETION)}",
        f"  violations                           {len(problems)}"], problems)


if __name__ == "__main__":
    sys.exit(main())
