"""Shared pieces of the robustness suites: the typical mailbox directory, a
run of the real binary in a fresh directory (optionally under strace), the
parsing of a system-call trace, and the checks of what a run left on disk.

A run of the typical directory answers two messages and appends their reply
blocks behind a reply file that already holds an earlier reply. Whatever
happens to the run, the directory must afterwards show one of the ends the
program knows, and lose nothing: the input stays unless it was answered, and
the reply file holds its earlier bytes followed by complete blocks only.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

CONFIG = b"HQ_SIGN=Q9BOARD\r\n"
EARLIER_REPLY = (b"SP Q7OLD @ Q7HUB < Q9BOARD\r\nMessage verification\r\n"
                 b"an earlier reply\r\n/EX\r\n")
INPUT = (b"Header text\r\n"
         b"From    : Q1SEND @ Q1HUB\r\n"
         b"To      : Q1ECHO @ Q9BOARD\r\n"
         b"Msgid   : 1234_Q1HUB\r\n"
         b"Subject : test\r\n"
         b"first line of the text\r\n"
         b"second line of the text\r\n"
         b"From    : Q2SEND @ Q2HUB\r\n"
         b"To      : Q2ECHO @ Q9BOARD\r\n"
         b"Msgid   : 5678_Q2HUB\r\n"
         b"Subject : second\r\n"
         b"body\r\n")
# An earlier reply whose last bytes hold a Ctrl-Z: new blocks replace the
# Ctrl-Z and the stale bytes behind it.
CTRL_Z_REPLY = EARLIER_REPLY + b"\x1astale bytes behind the end mark"
BASE = "MSG01"
TAIL = ["/", BASE]
INPUT_FILE = BASE + ".IN"
REPLY_FILE = BASE + ".OUT"
REPORT_FILE = "ECHOBACK.LOG"
ERROR_LOG = "ERROR.LOG"
TYPICAL = {"ECHOBACK.CFG": CONFIG, REPLY_FILE: EARLIER_REPLY,
           INPUT_FILE: INPUT}

ERROR_TEXTS = {5: "Illegal function call", 7: "Out of memory",
               52: "Bad file name or number", 53: "File NOT found",
               54: "Bad file mode", 55: "File already open",
               57: "Device I/O error", 61: "Disk full",
               62: "Input past end of file", 64: "Bad file name",
               67: "Too many files", 68: "Device unavailable",
               70: "Permission denied", 75: "Path/File access error",
               76: "Path not found"}
# The failure number the file layer gives each injected system error.
FAILURE_OF_ERRNO = {"ENOSPC": 61, "EIO": 57, "EACCES": 75, "EBUSY": 70}

RECORD = re.compile(
    rb"\*\*\* Echoback \*\*\* Execution error # (\d+)\r\n\r\n"
    rb"(\*\*\* ECHOBACK aborted, not enough memory available try re-booting "
    rb"system)?\r\n(Last file opened (\S+)\r\n)?-{66}\r\n")
BLOCK_END = b"/EX\r\n"

QUIET, NORMAL, MISSING, TRAP = "quiet end", "normal end", "missing-file end", \
    "error trap"


def base_env(scratch, traced=False):
    """The environment of every run: no resident callbook can answer, and the
    sanitizers of an instrumented build stop at the first report. The leak
    checker cannot work in a process that strace already traces."""
    env = dict(os.environ)
    env.pop("SAMAPI", None)
    env["ECHOBACK_MUX_DIR"] = scratch
    env["ASAN_OPTIONS"] = "abort_on_error=0:exitcode=99" + \
        (":detect_leaks=0" if traced else "")
    env["UBSAN_OPTIONS"] = "halt_on_error=1:exitcode=99"
    return env


class Run:
    """One start of the binary in a fresh directory filled with `files`, or
    in `cwd`, which is left in place. Keeps the exit status, the console and
    stderr texts, and the files of the directory afterwards."""

    def __init__(self, binary, files=TYPICAL, tail=TAIL, prefix=None,
                 env=None, cwd=None):
        self.dir = cwd or tempfile.mkdtemp(prefix="echoback-robust-")
        for name, data in files.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        self.before = dict(files)
        command = list(prefix or []) + [binary] + list(tail)
        traced = "strace" in command[:1]
        proc = subprocess.run(command, cwd=self.dir,
                              env=env or base_env(self.dir, traced),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        self.status = proc.returncode
        self.console = proc.stdout.decode("latin-1")
        self.stderr = proc.stderr.decode("latin-1")
        self.after = {}
        for name in os.listdir(self.dir):
            path = os.path.join(self.dir, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    self.after[name] = f.read()
        if cwd is None:
            shutil.rmtree(self.dir, ignore_errors=True)


def reply_blocks(binary):
    """The two reply blocks a clean run of the typical directory appends."""
    run = Run(binary)
    if run.status != 0 or INPUT_FILE in run.after:
        sys.exit("the clean run of the typical directory failed:\n" +
                 run.console + run.stderr)
    added = run.after[REPLY_FILE][len(EARLIER_REPLY):]
    blocks = [b + BLOCK_END for b in added.split(BLOCK_END)[:-1]]
    assert b"".join(blocks) == added and len(blocks) == 2, added
    return blocks


def complete_prefix(reply, earlier, blocks):
    """How many blocks the reply file holds behind its earlier bytes, or None
    when it holds anything else (a half block, lost earlier bytes)."""
    for k in range(len(blocks) + 1):
        if reply == earlier + b"".join(blocks[:k]):
            return k
    return None


def error_records(data):
    """The records of an error log, or None when it holds anything else."""
    records, at = [], 0
    while at < len(data):
        m = RECORD.match(data, at)
        if not m:
            return None
        records.append((int(m.group(1)), m.group(2) is not None,
                        m.group(4).decode("latin-1") if m.group(4) else None))
        at = m.end()
    return records


def end_of(run, input_file=INPUT_FILE):
    """Which end the run took, judged from what it showed and left."""
    if "Execution Error #" in run.console or ERROR_LOG in run.after:
        return TRAP
    if "Can't find" in run.console:
        return MISSING
    if input_file not in run.after and run.status == 0:
        return NORMAL
    if run.console == "" and run.status in (0, 1):
        return QUIET
    return "unknown end"


def replies_in(reply, earlier, blocks):
    """How many blocks a reply file that held `earlier` gained: 0 when it is
    untouched, else the count of complete blocks behind the earlier text (the
    bytes before a Ctrl-Z), or None for anything else."""
    if reply == earlier:
        return 0
    k = complete_prefix(reply, earlier.split(b"\x1a")[0], blocks)
    return None if k == 0 and reply != earlier else k


def check_run(run, blocks, allowed, number=None, console_intact=True,
              earlier=EARLIER_REPLY):
    """The invariants of a run of the typical directory whose reply file
    held `earlier`. `allowed` maps each end the run may take to the details
    it needs (the name of a missing-file end). Returns the end and the list
    of violations."""
    problems = []
    end = end_of(run)
    if end not in allowed:
        problems.append(f"ended by {end}, allowed: {sorted(allowed)}")
    if run.status == 99 or "Sanitizer" in run.stderr:
        problems.append("sanitizer report: " + run.stderr[-2000:])
    reply = run.after.get(REPLY_FILE)
    k = None if reply is None else replies_in(reply, earlier, blocks)
    if k is None:
        problems.append("reply file is not its earlier bytes plus complete "
                        f"blocks: {reply!r}")
    input_there = run.after.get(INPUT_FILE) == INPUT
    if INPUT_FILE in run.after and not input_there:
        problems.append("input file changed")
    if not input_there and k != len(blocks):
        problems.append("input gone without all its replies")
    if run.after.get("ECHOBACK.CFG") != CONFIG:
        problems.append("configuration changed")
    log = run.after.get(ERROR_LOG)
    records = None if log is None else error_records(log)
    # The exit status tells whether the input is still there, whatever the
    # end: after a failure past its deletion the run has still delivered.
    expected_status = 1 if INPUT_FILE in run.after else 0
    if run.status != expected_status:
        problems.append(f"exit status {run.status} for the {end} with the "
                        f"input {'kept' if expected_status else 'gone'}")
    if end == NORMAL:
        if k != len(blocks):
            problems.append("normal end without both replies")
        if REPORT_FILE not in run.after:
            problems.append("normal end without the run report")
        if console_intact and "processing ended" not in run.console:
            problems.append("no end status line")
        if log is not None:
            problems.append("error log written at a normal end")
    elif end == QUIET:
        if not input_there or reply != earlier or \
                set(run.after) != set(run.before):
            problems.append("quiet end changed the directory")
    elif end == MISSING:
        name = allowed.get(MISSING)
        line = f"*** Echoback ERROR *** Can't find {name} Program aborting"
        if console_intact and line not in run.console:
            problems.append(f"console lacks {line!r}: {run.console!r}")
        if not input_there or reply != earlier or log is not None:
            problems.append("missing-file end changed the input, the reply "
                            "or the error log")
    elif end == TRAP:
        if records is None or len(records) != 1:
            problems.append("error log is not one well-formed record: "
                            f"{log!r}")
        else:
            got, _, last = records[0]
            if number is not None and got != number:
                problems.append(f"failure {got}, expected {number}")
            if console_intact:
                text = ERROR_TEXTS.get(got, "")
                shown = f"Execution Error # {got}  {text}"
                if shown not in run.console:
                    problems.append(f"console lacks {shown!r}")
            if last not in (None, REPORT_FILE):
                problems.append(f"last file opened {last}")
        if input_there is False and not allowed.get(TRAP, {}).get(
                "after_delete"):
            problems.append("error trap with the input deleted")
    return end, problems


def summary(suite, lines, violations=()):
    """Prints a suite's summary, then a line for each of `violations`; with
    ROBUSTNESS_SUMMARY_DIR set (as CTest does) the summary is also kept
    there as <suite>.txt, for CI to show. 1 when there are violations."""
    text = "\n".join(lines) + "\n"
    print(text, end="")
    directory = os.environ.get("ROBUSTNESS_SUMMARY_DIR")
    if directory:
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, suite + ".txt"), "w") as f:
            f.write(text)
    for violation in violations:
        print("VIOLATION", violation)
    return 1 if violations else 0


def parallel(function, items):
    """Maps `function` over `items` on all processors, in order."""
    with ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        return list(pool.map(function, items))


# --- System-call traces ------------------------------------------------------

LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\w+)(.*)$")
# The program's own start: it ignores SIGPIPE before anything else.
START = 'rt_sigaction(SIGPIPE, {sa_handler=SIG_IGN'
# Files the program reads besides those of the mailbox directory.
PLATFORM_FILES = ("/proc/meminfo", "/proc/self/status", "/etc/localtime")
# The console opens standard output anew, to write it without blocking.
CONSOLE_REOPEN = "/proc/self/fd/1"
PATH_CALLS = {"openat": 1, "newfstatat": 1, "access": 0, "unlink": 0,
              "faccessat": 1, "faccessat2": 1, "unlinkat": 1, "statx": 1,
              "rename": 0, "renameat2": 1}
FD_CALLS = {"read", "pread64", "write", "pwrite64", "close", "fsync",
            "fdatasync", "ftruncate", "getdents64", "lseek", "fstat",
            "newfstatat", "fcntl"}


def deletes(e, path):
    """Whether the event takes `path` away: its unlink, or for the input its
    move to the name it is deleted under."""
    return e.path == path and (e.name == "unlink" or (
        e.name in ("rename", "renameat2") and e.result == "0"))


class Event:
    def __init__(self, index, name, args, result, occurrence):
        self.index, self.name, self.args = index, name, args
        self.result, self.occurrence = result, occurrence
        self.path = None  # the file it concerns, for file operations
        self.console = False

    def __repr__(self):
        return f"#{self.index} {self.name}({self.args[:60]}) = {self.result}"


def split_args(text):
    """The top-level arguments of a traced call."""
    args, depth, quote, current, escape = [], 0, False, "", False
    for c in text:
        if quote:
            current += c
            if escape:
                escape = False
            elif c == "\\":
                escape = True
            elif c == '"':
                quote = False
            continue
        if c == '"':
            quote = True
        elif c in "{[(":
            depth += 1
        elif c in "}])":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    if current.strip():
        args.append(current.strip())
    return args


def unquote(arg):
    return arg[1:arg.rindex('"')] if arg.startswith('"') else None


def trace_run(binary, files=TYPICAL, tail=TAIL, inject=None):
    """The events of the main process of one run, traced in full; `inject`
    is an strace injection to make on the way."""
    scratch = tempfile.mkdtemp(prefix="echoback-trace-")
    out = os.path.join(scratch, "trace")
    os.mkdir(os.path.join(scratch, "run"))
    prefix = ["strace", "-f", "-qq", "-s", "64", "-e", "signal=none", "-o",
              out]
    if inject:
        prefix.append("--inject=" + inject)
    Run(binary, files, tail, prefix=prefix, cwd=os.path.join(scratch, "run"),
        env=base_env(scratch, traced=True))
    with open(out, encoding="latin-1") as f:
        lines = f.read().splitlines()
    shutil.rmtree(scratch, ignore_errors=True)
    events, counts, main_pid = [], {}, None
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        pid, name, args, result = m.group(1), m.group(2), m.group(3), \
            m.group(4)
        main_pid = main_pid or pid
        if pid != main_pid:
            continue
        counts[name] = counts.get(name, 0) + 1
        events.append(Event(len(events), name, split_args(args), result,
                            counts[name]))
    return events


def start_index(events):
    for e in events:
        if e.name == "rt_sigaction" and \
                (e.name + "(" + ", ".join(e.args)).startswith(START):
            return e.index
    raise RuntimeError("the program's start is not in the trace")


def mark_file_operations(events):
    """Sets `path` on every file operation of the program itself (after its
    start; on a file of its directory, '.', or a platform file) and
    `console` on its writes to standard output. Returns those events."""
    fds, chosen, console_fds = {}, [], {1}
    begin = start_index(events)
    for e in events[begin + 1:]:
        if e.name == "openat" and len(e.args) > 1 and \
                unquote(e.args[1]) == CONSOLE_REOPEN and e.result.isdigit():
            console_fds.add(int(e.result))
            continue
        if e.name == "close" and e.args and e.args[0].isdigit() and \
                int(e.args[0]) in console_fds - {1}:
            console_fds.discard(int(e.args[0]))
            continue
        path = None
        if e.name in PATH_CALLS and len(e.args) > PATH_CALLS[e.name]:
            named = unquote(e.args[PATH_CALLS[e.name]])
            if named is not None and named != "":
                path = named
        if path is None and e.name in FD_CALLS and e.args and \
                e.args[0].isdigit():
            fd = int(e.args[0])
            if fd in console_fds and e.name == "write":
                e.console = True
                chosen.append(e)
                continue
            path = fds.get(fd)
        if path is None or (path.startswith("/") and path not in
                            PLATFORM_FILES):
            continue
        e.path = path
        chosen.append(e)
        if e.name == "openat" and e.result.isdigit():
            fds[int(e.result)] = path
        if e.name == "close" and e.args[0].isdigit():
            fds.pop(int(e.args[0]), None)
    return chosen
