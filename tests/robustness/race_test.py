#!/usr/bin/env python3
"""Other processes at work in the mailbox directory while a run is held
still: strace stops the run (SIGSTOP) as it returns from a chosen system
call on a chosen file, the suite changes the directory as another process
would, and lets the run go on. The run must answer the file it deletes, and
only that one, and delete no file it has not read; a file another creates
meanwhile is appended to behind its earlier bytes; the blocks written after
a file the run writes lost its name go to the file the name names then; a
file another rewrites gains no bytes but the run's, behind its new end.

Usage: race_test.py ECHOBACK_BINARY
"""

import os
import re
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
TAKEN = "TAKEN"
# An earlier record in the error log.
EARLIER_LOG = (b"*** Echoback *** Execution error # 62\r\n\r\n\r\n"
               b"Last file opened ECHOBACK.LOG\r\n" + b"-" * 66 + b"\r\n")
# A first message whose reply block alone is more than the 64 KiB the run
# collects before it writes, then a short one: the reply file is written to
# twice.
LONG_FIRST = (b"From    : Q1SEND @ Q1HUB\r\n" +
              b"".join(b"X-Via   : hop %05d " % i + b"x" * 52 + b"\r\n"
                       for i in range(1000)) +
              b"Subject : long\r\nbody\r\n" + r.INPUT)
# Another message put at the input's name once the run has moved the first
# replacement aside to delete it.
SECOND = REPLACEMENT.replace(b"Q3NEW", b"Q3TWO")
KEPT_ASIDE = re.compile(r"ECHOBACK\+KEPT\+[0-9]+")
# What another process writes in place of a file's bytes: a Ctrl-Z tail
# that the run's next block must replace.
REWRITTEN = b"OLD\x1atail"


def stopped_child(tracer, trace, stops=1):
    """The traced run once the `stops`th injected SIGSTOP holds it (strace
    notes each in its trace), or None when it ended first."""
    deadline = time.monotonic() + 300
    children = f"/proc/{tracer.pid}/task/{tracer.pid}/children"
    while time.monotonic() < deadline and tracer.poll() is None:
        try:
            with open(trace, encoding="latin-1") as f:
                stopped = f.read().count("--- stopped by SIGSTOP ---") >= stops
            with open(children) as f:
                pids = f.read().split()
            if stopped and pids:
                return int(pids[0])
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    return None


def held_run(binary, files, path, call, change, when=1, then=None):
    """A run of `files` stopped as it returns from the `when`th `call` on
    `path` (the injected signal is taken then), `change` made to its
    directory meanwhile; `then`, a (path, call, change) of another call,
    stops it once more, at the first such call. Returns the run and whether
    it was stopped every time."""
    work = tempfile.mkdtemp(prefix="echoback-race-")
    directory = os.path.join(work, "run")
    os.mkdir(directory)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    trace = os.path.join(work, "trace")
    # A call on a descriptor names its file by the whole path; one that does
    # not exist yet when strace starts is not resolved to it.
    stops = [(path, call, change, when)]
    if then is not None:
        stops.append(then + (1,))
    command = ["strace", "-qq", "-o", trace]
    for at, _, _, _ in stops:
        command += ["-P", at, "-P",
                    os.path.join(os.path.realpath(directory), at)]
    command += ["-e", "trace=" + ",".join(c for _, c, _, _ in stops)]
    for _, c, _, n in stops:
        command += ["-e", f"inject={c}:signal=STOP:when={n}"]
    command += [binary] + r.TAIL
    tracer = subprocess.Popen(command, cwd=directory,
                              env=r.base_env(work, traced=True),
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    held_every_time = True
    for count, (_, _, change_then, _) in enumerate(stops, 1):
        child = stopped_child(tracer, trace, count)
        if child is None:
            held_every_time = False
            break
        change_then(directory)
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
    return run, held_every_time


def replace_input(directory):
    temporary = os.path.join(directory, "NEW.TMP")
    with open(temporary, "wb") as f:
        f.write(REPLACEMENT)
    os.rename(temporary, os.path.join(directory, r.INPUT_FILE))


def put_second(directory):
    with open(os.path.join(directory, r.INPUT_FILE), "xb") as f:
        f.write(SECOND)


def move_input(directory):
    os.rename(os.path.join(directory, r.INPUT_FILE),
              os.path.join(directory, MOVED))


def delete_input(directory):
    os.unlink(os.path.join(directory, r.INPUT_FILE))


def create_reply(directory):
    with open(os.path.join(directory, r.REPLY_FILE), "wb") as f:
        f.write(r.CTRL_Z_REPLY)


def move_away(name):
    def change(directory):
        os.rename(os.path.join(directory, name),
                  os.path.join(directory, TAKEN))
    return change


def link_and_unlink(name):
    def change(directory):
        os.link(os.path.join(directory, name), os.path.join(directory, TAKEN))
        os.unlink(os.path.join(directory, name))
    return change


def rewrite(name):
    def change(directory):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(REWRITTEN)
    return change


def split_report(report):
    """The three header lines of a run report, and its entries."""
    at = 0
    for _ in range(3):
        at = report.index(b"\r\n", at) + 2
    return report[:at], report[at:]


def files_that_change(binary, problems, held):
    """A file the run keeps open for writing that another moves away, links
    elsewhere and unlinks, or rewrites with a Ctrl-Z tail, after the run
    first wrote to it: the reply file after its first 64 KiB, the run report
    after its header (as the run reads its input), the error log at its
    opening. The later blocks go to
    the file the name names then (a new one after a move), behind the new
    bytes' Ctrl-Z, never behind a hole of NUL bytes; what the moved file
    held stays in it."""
    long_files = {"ECHOBACK.CFG": r.CONFIG, r.REPLY_FILE: r.EARLIER_REPLY,
                  r.INPUT_FILE: LONG_FIRST}
    added = r.Run(binary, long_files).after[r.REPLY_FILE][
        len(r.EARLIER_REPLY):]
    first_block = added[:added.index(r.BLOCK_END) + len(r.BLOCK_END)]
    later = added[len(first_block):]
    report = r.Run(binary).after[r.REPORT_FILE]
    header, entries = split_report(report)
    # A 40,000-byte line ends the run in the error trap (failure 5).
    trapped = {"ECHOBACK.CFG": r.CONFIG, r.INPUT_FILE: b"x" * 40000 + b"\r\n",
               r.ERROR_LOG: EARLIER_LOG}
    record = (b"*** Echoback *** Execution error # 5\r\n\r\n\r\n"
              b"Last file opened ECHOBACK.LOG\r\n" + b"-" * 66 + b"\r\n")
    # name, files, the call and file the run is held at, what stays in the
    # taken file, what the name holds at the end when the file was taken
    # (behind the Ctrl-Z when it was rewritten).
    targets = [
        (r.REPLY_FILE, long_files, "write", r.REPLY_FILE,
         r.EARLIER_REPLY + first_block, later),
        (r.REPORT_FILE, r.TYPICAL, "read", r.INPUT_FILE, None, entries),
        (r.ERROR_LOG, trapped, "openat", r.ERROR_LOG, EARLIER_LOG, record),
    ]
    for name, files, call, at, kept, after in targets:
        for how, change in (("moved away", move_away(name)),
                            ("linked elsewhere and unlinked",
                             link_and_unlink(name)),
                            ("rewritten", rewrite(name))):
            label = f"{name} {how} while the run writes it"
            run = held(label, files, at, call, change)
            expected = REWRITTEN.split(b"\x1a")[0] + after \
                if how == "rewritten" else after
            got = run.after.get(name)
            taken = run.after.get(TAKEN)
            wrong = []
            if got != expected:
                wrong.append(f"{name} holds {got!r:.300}")
            if how != "rewritten" and name == r.REPORT_FILE:
                if taken is None or split_report(taken) != (taken, b"") or \
                        not taken.startswith(header[:40]):
                    wrong.append(f"the taken report holds {taken!r}")
            elif how != "rewritten" and taken != kept:
                wrong.append(f"the taken file holds {taken!r:.300}")
            trap = name == r.ERROR_LOG
            if run.status != int(trap) or \
                    (r.INPUT_FILE in run.after) != trap:
                wrong.append(f"exit status {run.status}, input "
                             f"{'kept' if r.INPUT_FILE in run.after else 'gone'}")
            problems += [f"{label}: {w}" for w in wrong]


def main():
    binary = sys.argv[1]
    blocks = r.reply_blocks(binary)
    problems = []
    runs = 0

    def held(label, files, path, change, call="openat", then=None):
        nonlocal runs
        runs += 1
        run, stopped = held_run(binary, files, path, call, change, then=then)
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

    files_that_change(binary, problems,
                      lambda label, files, path, call, change:
                      held(label, files, path, change, call))

    # A message put in place of the input after the run read it, while the
    # run syncs its replies: it is kept, unanswered, and the run ends in the
    # error trap (53) with exit status 1; the answered one's replies stay.
    run = held("input replaced at the final sync", r.TYPICAL, r.REPLY_FILE,
               replace_input, call="fsync")
    log = run.after.get(r.ERROR_LOG)
    records = None if log is None else r.error_records(log)
    if run.status != 1 or run.after.get(r.INPUT_FILE) != REPLACEMENT or \
            records is None or [n for n, _, _ in records] != [53] or \
            run.after.get(r.REPLY_FILE) != r.EARLIER_REPLY + b"".join(blocks) \
            or set(run.after) != {"ECHOBACK.CFG", r.INPUT_FILE, r.REPLY_FILE,
                                  r.REPORT_FILE, r.ERROR_LOG}:
        problems.append(f"input replaced at the final sync: status "
                        f"{run.status}, files {sorted(run.after)}, input "
                        f"{run.after.get(r.INPUT_FILE)!r}, log {log!r}")

    # The same, and yet another message put at the input's name once the run
    # has moved the first aside: the first can no longer go back and is kept
    # under a name of its own, which the next run, answering the second,
    # neither takes nor replaces.
    label = "input replaced at the final sync and again at its deletion"
    run = held(label, r.TYPICAL, r.REPLY_FILE, replace_input, call="fsync",
               then=(r.INPUT_FILE, "rename", put_second))
    kept = [name for name in run.after if KEPT_ASIDE.fullmatch(name)]
    log = run.after.get(r.ERROR_LOG)
    records = None if log is None else r.error_records(log)
    if run.status != 1 or run.after.get(r.INPUT_FILE) != SECOND or \
            len(kept) != 1 or run.after[kept[0]] != REPLACEMENT or \
            records is None or [n for n, _, _ in records] != [53] or \
            set(run.after) != {"ECHOBACK.CFG", r.INPUT_FILE, r.REPLY_FILE,
                               r.REPORT_FILE, r.ERROR_LOG, *kept}:
        problems.append(f"{label}: status {run.status}, files "
                        f"{sorted(run.after)}, log {log!r}")
    else:
        later = r.Run(binary, run.after)
        reply = later.after.get(r.REPLY_FILE, b"")
        if later.status != 0 or r.INPUT_FILE in later.after or \
                later.after.get(kept[0]) != REPLACEMENT or \
                b"Q3TWO" not in reply[len(run.after[r.REPLY_FILE]):]:
            problems.append(f"{label}, the next run: status "
                            f"{later.status}, files {sorted(later.after)}")

    return r.summary("race_test", [f"Races: {runs} runs held still while "
                                   f"another process changed their "
                                   f"directory, violations {len(problems)}"],
                     problems)


if __name__ == "__main__":
    sys.exit(main())
