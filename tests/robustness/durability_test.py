#!/usr/bin/env python3
"""Durability, read off the system calls of real runs: every file a run
writes and keeps is synced once, after its last write; the directory is
synced after a file was created or deleted in it; all of it before the input
is deleted.
The error trap syncs its record the same way.

Usage: durability_test.py ECHOBACK_BINARY
"""

import sys

import robust as r

WRITES = {"write", "pwrite64"}
SYNCS = {"fsync", "fdatasync"}


def check(events, deleted, problems, label):
    """Checks the syncs of one traced run. `deleted` is the name whose
    unlink the syncs must precede (None when the input stays)."""
    ops = r.mark_file_operations(events)
    end = len(events)
    delete = next((e.index for e in ops if r.deletes(e, deleted)), None)
    if deleted is not None and delete is None:
        problems.append(f"{label}: {deleted} not deleted")
        return
    limit = delete if delete is not None else end
    # A file the run deletes again (a short report) needs no sync: its
    # deletion is made durable with the directory.
    removed = {e.path for e in ops if e.name == "unlink" and e.result == "0"}
    written = {e.path for e in ops if e.name in WRITES and not e.console}
    for path in sorted(written - removed):
        last_write = max(e.index for e in ops if e.name in WRITES and
                         e.path == path)
        syncs = [e.index for e in ops if e.name in SYNCS and e.path == path]
        if len(syncs) != 1:
            problems.append(f"{label}: {path} synced {len(syncs)} times")
        elif not last_write < syncs[0] < limit:
            problems.append(f"{label}: {path} synced at #{syncs[0]}, its "
                            f"last write at #{last_write}, limit #{limit}")
    created = [e.index for e in ops if e.name == "openat" and
               "O_CREAT" in e.args[2] and e.result.isdigit() and
               e.path != "."]
    dir_syncs = [e.index for e in ops if e.name in SYNCS and e.path == "."]
    for index in created:
        if not any(index < s < limit for s in dir_syncs):
            problems.append(f"{label}: no directory sync after the creation "
                            f"#{index} and before #{limit}")
    unlinks = [e.index for e in ops if e.name == "unlink" and
               e.result == "0"]
    for index in unlinks:
        if not any(s > index for s in dir_syncs):
            problems.append(f"{label}: no directory sync after the deletion "
                            f"#{index}")


def main():
    binary = sys.argv[1]
    problems = []

    # A normal run: the reply, a new run report, the deletion of the input.
    events = r.trace_run(binary)
    check(events, r.INPUT_FILE, problems, "normal run")

    # A run that creates the reply file and replaces an existing report:
    # the reply's creation alone calls for the directory sync.
    fresh = {"ECHOBACK.CFG": r.CONFIG, r.INPUT_FILE: r.INPUT,
             r.REPORT_FILE: b"SP Q9BOARD < Q9BOARD\r\nan earlier report\r\n"}
    check(r.trace_run(binary, fresh), r.INPUT_FILE, problems,
          "run creating the reply file")

    # A run with a sign short enough for its empty report to be deleted.
    short = {"ECHOBACK.CFG": b"HQ_SIGN=Q9B\r\n",
             r.INPUT_FILE: b"no message here\r\n"}
    check(r.trace_run(binary, short), r.INPUT_FILE, problems,
          "run with a deleted report")

    # The error trap: the medium is full as the last reply blocks are
    # written (the run writes its finished blocks together). The reply, the
    # report and the new error log are synced before the run ends; the input
    # stays.
    ops = r.mark_file_operations(events)
    last = [e for e in ops if e.name in WRITES and
            e.path == r.REPLY_FILE][-1]
    trapped = r.trace_run(binary, inject=f"{last.name}:error=ENOSPC:"
                          f"when={last.occurrence}")
    check(trapped, None, problems, "error trap")
    if not any(e.path == r.ERROR_LOG and e.name in WRITES
               for e in r.mark_file_operations(trapped)):
        problems.append("error trap: no error log written")

    return r.summary("durability_test",
                     [f"Durability: 4 traced runs, violations "
                      f"{len(problems)}"], problems)


if __name__ == "__main__":
    sys.exit(main())
