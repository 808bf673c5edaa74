#!/usr/bin/env python3
"""A kill at every step: the typical run is traced once, then run again once
for each of its system calls, with strace sending SIGKILL as that call is
entered. Afterwards the input must still be there or all its replies must be
complete; the reply file holds its earlier bytes and complete blocks only.
A second typical directory, whose reply file ends in a Ctrl-Z tail, is
killed the same way: the new blocks replace the tail, and a kill at any
moment leaves the text of the earlier replies intact; so is a third one
without a reply file, which the run creates.

Usage: kill_suite.py ECHOBACK_BINARY
"""

import sys
from collections import Counter

import robust as r


def outcome(run, blocks, earlier):
    """The violations of a killed run."""
    problems = []
    if run.status == 99 or "Sanitizer" in run.stderr:
        problems.append("sanitizer report: " + run.stderr[-2000:])
    # A reply file that did not exist may still be missing; one with a
    # Ctrl-Z tail may have lost the tail, which is no data, before the
    # first block reached it.
    reply = run.after.get(r.REPLY_FILE, b"" if earlier is None else None)
    earlier = earlier or b""
    k = None
    if reply is not None:
        k = r.complete_prefix(reply, earlier.split(b"\x1a")[0], blocks)
        if k is None and reply == earlier:
            k = 0
    if k is None:
        problems.append(f"reply file holds a half block or lost bytes: "
                        f"{reply!r}")
    input_there = run.after.get(r.INPUT_FILE) == r.INPUT
    if r.INPUT_FILE in run.after and not input_there:
        problems.append("input file changed")
    if not input_there and k != len(blocks):
        problems.append("input gone without all its replies")
    log = run.after.get(r.ERROR_LOG)
    if log is not None and r.error_records(log) is None:
        problems.append(f"error log holds a broken record: {log!r}")
    return problems


def main():
    binary = sys.argv[1]
    blocks = r.reply_blocks(binary)
    tried, violations, states = 0, [], Counter()
    for earlier in (r.EARLIER_REPLY, r.CTRL_Z_REPLY, None):
        files = dict(r.TYPICAL)
        files[r.REPLY_FILE] = earlier
        if earlier is None:
            del files[r.REPLY_FILE]
        events = r.trace_run(binary, files)
        begin = r.start_index(events)
        points = events[begin:]

        def attempt(e):
            prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                      "trace=" + e.name,
                      f"--inject={e.name}:signal=KILL:when={e.occurrence}"]
            run = r.Run(binary, files, prefix=prefix)
            return e, run.status, r.INPUT_FILE in run.after, \
                outcome(run, blocks, earlier)

        for e, status, input_there, problems in r.parallel(attempt, points):
            tried += 1
            killed = status == -9
            states[("killed" if killed else "not killed",
                    "input kept" if input_there else "input answered")] += 1
            violations += [(e, p) for p in problems]
            if not killed and e.name != "exit_group":
                violations.append((e, f"not killed: exit status {status}"))

    lines = ["Kill at every step",
             f"  kill points tried                    {tried}"]
    lines += [f"    {killed + ', ' + state:<35}{n}"
              for (killed, state), n in sorted(states.items())]
    lines.append(f"  violations                           {len(violations)}")
    r.summary("kill_suite", lines)
    for e, problem in violations:
        print(f"VIOLATION kill at {e}: {problem}")
    return 1 if violations or not tried else 0


if __name__ == "__main__":
    sys.exit(main())
