#!/usr/bin/env python3
"""A fault at every file operation: the typical run is traced once, then run
again once for each of its file-system calls and each error that call can
meet, with strace making exactly that call fail. Every run must take the end
that the failure route of its phase gives (or shrug the fault off where the
call is only a lookup), and lose nothing.

Usage: fault_suite.py ECHOBACK_BINARY
"""

import sys
from collections import Counter

import robust as r

# The errors each call meets: writes find the medium full, opens are refused
# or hit a broken device, reads and syncs hit a broken device, the deletion
# finds the file busy; lookups and closes fail with a device error.
ERRORS = {"openat": ["EACCES", "EIO"], "read": ["EIO"], "pread64": ["EIO"],
          "write": ["ENOSPC", "EIO"], "pwrite64": ["ENOSPC", "EIO"],
          "fsync": ["EIO"], "fdatasync": ["EIO"], "unlink": ["EBUSY"],
          "rename": ["EBUSY", "EIO"], "fcntl": ["EIO"],
          "ftruncate": ["EIO"], "close": ["EIO"], "newfstatat": ["EIO"],
          "access": ["EIO"], "getdents64": ["EIO"], "lseek": ["EIO"]}
# A console that cannot take its bytes at once (EAGAIN) is waited for.
CONSOLE_ERRORS = ["EIO", "EPIPE", "EAGAIN"]
# Calls whose failure must end the run: they move the mailbox's data. The
# others (name lookups, the closing of an input, the platform's own files)
# may fail without harm, and the run then ends normally.
MUST_FAIL = {"read", "pread64", "write", "pwrite64", "fsync", "fdatasync",
             "unlink", "rename", "ftruncate"}


def phases(events):
    """The failure route in force at each event, as (first index, allowed)."""
    def first(test):
        return next(e.index for e in events if test(e))

    test_open = first(lambda e: e.name == "openat" and
                      e.path == r.INPUT_FILE and e.result.isdigit())
    config = first(lambda e: e.path == "PARMS.HQ")
    # The existence test of PARMS.HQ: a lookup that fails is a failure to
    # find that file (one that finds nothing goes on to ECHOBACK.CFG).
    parms_test = first(lambda e: e.path == "PARMS.HQ" and
                       e.name == "newfstatat" and "AT_SYMLINK_NOFOLLOW"
                       not in e.args[-1])
    report = first(lambda e: e.path == r.REPORT_FILE)
    created = first(lambda e: e.name == "openat" and e.path == r.REPORT_FILE
                    and "O_CREAT" in e.args[2])
    # The header is written, the old report cut behind it and the descriptor
    # set to append; the run keeps the report open for its entries.
    fd = events[created].result
    report_done = first(lambda e: e.index > created and
                        e.name == "fcntl" and e.args[0] == fd)
    delete = first(lambda e: r.deletes(e, r.INPUT_FILE))
    # The test open includes the look at what was opened (fstat).
    return [(0, {r.QUIET: None}),
            (test_open + 2, {r.TRAP: {}}),
            (config, {r.MISSING: "ECHOBACK.CFG"}),
            (parms_test, {r.MISSING: "PARMS.HQ"}),
            (parms_test + 1, {r.MISSING: "ECHOBACK.CFG"}),
            (report, {r.MISSING: r.REPORT_FILE}),
            (report_done + 1, {r.TRAP: {}}),
            (delete + 1, {r.TRAP: {"after_delete": True}})]


def route_at(table, index):
    return [allowed for start, allowed in table if start <= index][-1]


# An error log that already holds a record of an earlier run, and a Ctrl-Z
# tail behind it.
EARLIER_LOG = (b"*** Echoback *** Execution error # 62\r\n\r\n\r\n"
               b"Last file opened ECHOBACK.LOG\r\n" + b"-" * 66 + b"\r\n")
RECORD_61 = (b"*** Echoback *** Execution error # 61\r\n\r\n\r\n"
             b"Last file opened ECHOBACK.LOG\r\n" + b"-" * 66 + b"\r\n")


def faults_in_the_trap(binary, blocks, operations, earlier_log):
    """The disk is full as the last reply blocks are written; then each file
    operation of the error trap fails in turn, with an error log that held
    `earlier_log` (None: no error log). The trap must still end the run,
    show the failure and never enter itself again; the error log keeps what
    it held and gains the whole record or nothing."""
    files = dict(r.TYPICAL)
    if earlier_log is not None:
        files[r.ERROR_LOG] = earlier_log
    base = [e for e in operations if e.name in ("write", "pwrite64") and
            e.path == r.REPLY_FILE][-1]
    inject = f"{base.name}:error=ENOSPC:when={base.occurrence}"
    events = r.trace_run(binary, files, inject=inject)
    failed = next(e.index for e in events if e.name == base.name and
                  e.occurrence == base.occurrence)
    trap_ops = [e for e in r.mark_file_operations(events)
                if e.index > failed and not e.console]

    def attempt(variant):
        e, error = variant
        if e.name == base.name:
            step = e.occurrence - base.occurrence
            injects = [f"--inject={e.name}:error={error}:when="
                       f"{base.occurrence}..{e.occurrence}+{step}"]
        else:
            injects = ["--inject=" + inject,
                       f"--inject={e.name}:error={error}:when={e.occurrence}"]
        prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                  f"trace={base.name},{e.name}"] + injects
        run = r.Run(binary, files, prefix=prefix)
        problems = []
        if run.status != 1 or "Execution Error # 61  Disk full" not in \
                run.console:
            problems.append(f"exit status {run.status}, console "
                            f"{run.console!r}")
        if run.after.get(r.INPUT_FILE) != r.INPUT:
            problems.append("input not kept")
        # Both blocks went in the write that failed: both are taken back.
        if run.after.get(r.REPLY_FILE) != r.EARLIER_REPLY:
            problems.append("reply file is not its earlier bytes")
        log = run.after.get(r.ERROR_LOG)
        text = (earlier_log or b"").split(b"\x1a")[0]
        if log != earlier_log and log != text + RECORD_61:
            problems.append(f"error log {log!r}")
        if run.status == 99 or "Sanitizer" in run.stderr:
            problems.append("sanitizer report: " + run.stderr[-2000:])
        return e, error, r.TRAP, problems

    # One injection serves a call of the same kind as the first fault, so
    # both fail with the same error there.
    variants = [(e, error) for e in trap_ops for error in
                (["ENOSPC"] if e.name == base.name else
                 ERRORS.get(e.name, []))]
    return r.parallel(attempt, variants)


def faults_at_every_operation(binary, blocks, earlier):
    """One run per file operation of the typical run and error, for a reply
    file that held `earlier`. Returns the trace and the results."""
    files = {**r.TYPICAL, r.REPLY_FILE: earlier}
    events = r.trace_run(binary, files)
    operations = r.mark_file_operations(events)
    table = phases(events)

    variants = []
    for e in operations:
        errors = CONSOLE_ERRORS if e.console else ERRORS.get(e.name, [])
        for error in errors:
            variants.append((e, error))

    def attempt(variant):
        e, error = variant
        prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                  "trace=" + e.name,
                  f"--inject={e.name}:error={error}:when={e.occurrence}"]
        allowed = dict(route_at(table, e.index))
        must_fail = e.name in MUST_FAIL and not e.console and \
            not e.path.startswith("/")
        if not must_fail:
            allowed[r.NORMAL] = None
        number = r.FAILURE_OF_ERRNO.get(error) if must_fail else None
        run = r.Run(binary, files, prefix=prefix)
        end, problems = r.check_run(run, blocks, allowed, number,
                                    console_intact=not e.console,
                                    earlier=earlier)
        return e, error, end, problems

    return events, operations, r.parallel(attempt, variants)


def listing_faults(binary):
    """An input whose name differs in case is found by listing the
    directory; a listing that fails (its first or its last read) must not
    tell the input missing: the run leaves it and exits with 1."""
    files = {"ECHOBACK.CFG": r.CONFIG, "msg01.in": r.INPUT}
    violations = []
    for when in (1, 2):
        injection = f"getdents64:error=EIO:when={when}"
        run = r.Run(binary, files, prefix=["strace", "-qq", "-o", "/dev/null",
                                           "--inject=" + injection])
        if run.status != 1 or run.after.get("msg01.in") != r.INPUT or \
                set(run.after) != set(files):
            violations.append((f"listing of a lower-case input", injection,
                               f"status {run.status}, files "
                               f"{sorted(run.after)}"))
    return violations


def main():
    binary = sys.argv[1]
    blocks = r.reply_blocks(binary)
    events, operations, results = faults_at_every_operation(
        binary, blocks, r.EARLIER_REPLY)
    # The same with a Ctrl-Z tail in the reply file: a failed write must put
    # the tail back.
    _, _, ctrl_z_results = faults_at_every_operation(binary, blocks,
                                                     r.CTRL_Z_REPLY)
    trap_results = faults_in_the_trap(binary, blocks, operations, None) + \
        faults_in_the_trap(binary, blocks, operations,
                           EARLIER_LOG + b"\x1aold tail")
    by_end = Counter(end for _, _, end, _ in results)
    violations = [(e, error, p) for e, error, _, problems in results
                  for p in problems]
    violations += listing_faults(binary)
    sites = {(e.name, e.path) for e, _, _, _ in results}

    ctrl_z_ends = Counter(end for _, _, end, _ in ctrl_z_results)
    violations += [(e, error, p) for e, error, _, problems in trap_results
                   for p in problems]
    violations += [(e, error, p) for e, error, _, problems in ctrl_z_results
                   for p in problems]
    lines = ["Fault at every file operation",
             f"  system calls in the typical run      {len(events)}",
             f"  file operations among them           {len(operations)}",
             f"  call sites (call, file)              {len(sites)}",
             f"  fault points tried                   {len(results)}"]
    ends = (r.NORMAL, r.QUIET, r.MISSING, r.TRAP, "unknown end")
    lines += [f"    ended by {end:<28}{by_end.get(end, 0)}" for end in ends]
    lines += [f"  with a Ctrl-Z tail in the reply file {len(ctrl_z_results)}: "
              + ", ".join(f"{n} {end}" for end, n in
                          sorted(ctrl_z_ends.items())),
              f"  fault points in the error trap       {len(trap_results)}",
              f"  violations                           {len(violations)}"]
    r.summary("fault_suite", lines)
    print()
    print(f"  {'call':<32} {'file':<14} {'error':<7} end")
    for e, error, end, _ in results:
        where = "(console)" if e.console else e.path
        print(f"  {e.name + ' #' + str(e.occurrence):<32} {where:<14} "
              f"{error:<7} {end}")
    for e, error, problem in violations:
        print(f"VIOLATION {e} with {error}: {problem}")
    return 1 if violations or not results else 0


if __name__ == "__main__":
    sys.exit(main())
