#!/usr/bin/env python3
"""Other processes at work in the mailbox directory while a run is held
still: strace stops the run (SIGSTOP) as it returns from a chosen system
call on a chosen file, the suite changes the directory as another process
would, and lets the run go on. The run must answer the file it deletes, and only that
one; a file another creates meanwhile is appended to behind its earlier
bytes.

Usage: race_test.py ECHOBACK_BINARY
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

import robust as r

REPLACEMENT = (b"From    : Q3NEW @ Q3HUB\r\n"
               b"To      : Q3ECHO @ Q9BOARD\r\n"
               b"Msgid   : 9_Q3HUB\r\n"
               b"Subject : replaced\r\n"
               b"new body\r\n")
MOVED = "MSG01.BAK"


def stopped_child(tracer, trace):
    """The traced run once the injected SIGSTOP holds it (strace notes it in
    its trace), or None when it ended first."""
    deadline = time.monotonic() + 300
    children = f"/proc/{tracer.pid}/task/{tracer.pid}/children"
    while time.monotonic() < deadline and tracer.poll() is None:
        try:
            with open(trace, encoding="latin-1") as f:
                stopped = "--- stopped by SIGSTOP ---" in f.read()
            with open(children) as f:
                pids = f.read().split()
            if stopped and pids:
                return int(pids[0])
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    return None


def held_run(binary, files, path, call, change):
    """A run of `files` stopped as it returns from `call` on `path` (the
    injected signal is taken then), `change` made to its directory
    meanwhile. Returns the run and whether it was
    stopped at all."""
    work = tempfile.mkdtemp(prefix="echoback-race-")
    directory = os.path.join(work, "run")
    os.mkdir(directory)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    trace = os.path.join(work, "trace")
    command = ["strace", "-qq", "-o", trace, "-P", path, "-e",
               "trace=" + call, "-e", f"inject={call}:signal=STOP:when=1",
               binary] + r.TAIL
    tracer = subprocess.Popen(command, cwd=directory,
                              env=r.base_env(work, traced=True),
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    child = stopped_child(tracer, trace)
    if child is not None:
        change(directory)
        os.kill(child, signal.SIGCONT)
    out, err = tracer.communicate(timeout=300)
    run = r.Run.__new__(r.Run)
    run.status, run.before = tracer.returncode, dict(files)
    run.console, run.stderr = out.decode("latin-1"), err.decode("latin-1")
    run.after = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            run.after[name] = f.read()
    subprocess.run(["rm", "-rf", work], check=False)
    return run, child is not None


def replace_input(directory):
    temporary = os.path.join(directory, "NEW.TMP")
    with open(temporary, "wb") as f:
        f.write(REPLACEMENT)
    os.rename(temporary, os.path.join(directory, r.INPUT_FILE))


def move_input(directory):
    os.rename(os.path.join(directory, r.INPUT_FILE),
              os.path.join(directory, MOVED))


def delete_input(directory):
    os.unlink(os.path.join(directory, r.INPUT_FILE))


def create_reply(directory):
    with open(os.path.join(directory, r.REPLY_FILE), "wb") as f:
        f.write(r.CTRL_Z_REPLY)


def main():
    binary = sys.argv[1]
    blocks = r.reply_blocks(binary)
    problems = []
    runs = 0

    def held(label, files, path, change):
        nonlocal runs
        runs += 1
        run, stopped = held_run(binary, files, path, "openat", change)
        if not stopped:
            problems.append(f"{label}: the run was never stopped")
        return run

    # The input replaced, moved away or deleted by another process after
    # the run found it, before it reads it (at the configuration's opening
    # and at the report's). A replaced input is the one answered; one that
    # is gone ends in the error trap, 53, nothing answered.
    for at in ("ECHOBACK.CFG", r.REPORT_FILE):
        run = held(f"input replaced at {at}", r.TYPICAL, at, replace_input)
        reply = run.after.get(r.REPLY_FILE, b"")
        if run.status != 0 or r.INPUT_FILE in run.after or \
                not reply.startswith(r.EARLIER_REPLY) or \
                reply.count(r.BLOCK_END) != 2 or b"Q3NEW" not in reply or \
                b"Q1SEND" in reply:
            problems.append(f"input replaced at {at}: status {run.status}, "
                            f"reply {reply[len(r.EARLIER_REPLY):]!r}")
        for name, change in (("moved away", move_input),
                             ("deleted", delete_input)):
            run = held(f"input {name} at {at}", r.TYPICAL, at, change)
            log = run.after.get(r.ERROR_LOG)
            records = None if log is None else r.error_records(log)
            if run.status != 1 or r.end_of(run) != r.TRAP or \
                    records is None or [n for n, _, _ in records] != [53] or \
                    run.after.get(r.REPLY_FILE) != r.EARLIER_REPLY or \
                    (name == "moved away" and run.after.get(MOVED) != r.INPUT):
                problems.append(f"input {name} at {at}: status "
                                f"{run.status}, error log {log!r}, reply "
                                f"{run.after.get(r.REPLY_FILE)!r}")

    # A reply file that another creates, with a Ctrl-Z tail, after the run
    # listed the directory and before it writes its replies: the replies
    # replace the tail.
    fresh = {"ECHOBACK.CFG": r.CONFIG, r.INPUT_FILE: r.INPUT}
    run = held("reply file created meanwhile", fresh, r.REPORT_FILE,
               create_reply)
    end, found = r.check_run(run, blocks, {r.NORMAL: {}},
                             earlier=r.CTRL_Z_REPLY)
    problems += [f"reply file created meanwhile: {p}" for p in found]

    for p in problems:
        print("VIOLATION", p)
    r.summary("race_test", [f"Races: {runs} runs held still while another "
                            f"process changed their directory, violations "
                            f"{len(problems)}"])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
