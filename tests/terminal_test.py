#!/usr/bin/env python3
"""The operator's screen, end to end: the echoback binary run as a host runs it.

Three tables of cases, and a terminal stopped with Ctrl-S (the run must end
regardless). TERMINAL_CASES run the binary in a tmux window of a
given size with the cursor first placed on a chosen row, then read the window
back with capture-pane and the cursor with display; afterwards more lines are
printed to prove that the terminal scrolls as a whole again. SILENT_PTY_CASES
run it on a pseudo-terminal that never answers the cursor position report.
PLAIN_CASES run it with standard output a pipe, a file or a closed pipe and
check the bytes.

Usage: terminal_test.py ECHOBACK_BINARY [--no-memory-limit]
(--no-memory-limit skips the cases that need `ulimit -v`, which a sanitizer
build cannot run under.) Exit status 0 when every case passes, 1 otherwise.
"""

import fcntl
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "support"))
from checks import Checks  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
MEMORY_LIMIT_ALLOWED = "--no-memory-limit" not in sys.argv[2:]

CONFIG = b"HQ_SIGN=Q9BOARD\r\n"
MESSAGE = (b"From    : N0CALL @ Q9BOARD\r\n"
           b"To      : ECHO @ Q9BOARD\r\n"
           b"Msgid   : 1234_Q9BOARD\r\n"
           b"Subject : test\r\n"
           b"hello\r\n")

BEGIN = re.compile(r"SRV>:Echoback   V2\.13A processing begun, Mem = \d+ .*")
END = re.compile(r"SRV>:Echoback   V2\.13A processing ended, Mem = \d+ *")
MISSING = "*** Echoback ERROR *** Can't find ECHOBACK.CFG Program aborting"
WARNING = " Insufficient memory available, aborting"
TRAP_SCREEN = " " * 11 + "Execution Error # 75  Path/File access error"
PROMPT = "host> "

CHECKS = Checks()


def check(case, what, ok, detail=""):
    CHECKS.check(ok, f"{case}: {what}\n{detail}")


def make_mailbox(directory, kind):
    """The files a host leaves for one run of the given kind."""
    if kind != "quiet":
        with open(os.path.join(directory, "MSG01.IN"), "wb") as f:
            f.write(MESSAGE)
    if kind != "missing":
        with open(os.path.join(directory, "ECHOBACK.CFG"), "wb") as f:
            f.write(CONFIG)
    if kind == "trap":  # the reply cannot be stored: failure 75
        os.mkdir(os.path.join(directory, "MSG01.OUT"))


# The ulimit -v figure (KiB) under which the run starts but finds less than
# 10000 bytes free at its memory check; measured on this very binary.
memory_limit_kib = None


def find_memory_limit():
    global memory_limit_kib
    if memory_limit_kib is not None:
        return memory_limit_kib
    generous = 256 * 1024
    out = run_plain("normal", "pipe", generous)[0]
    m = re.search(rb"ended, Mem = (\d+)", out)
    if not m:
        return None
    in_use = generous * 1024 - int(m.group(1))
    centre = (in_use + 4096) // 1024
    for kib in range(centre - 32, centre + 64, 2):
        out = run_plain("normal", "pipe", kib)[0]
        if WARNING.encode() in out:
            memory_limit_kib = kib
            return kib
    return None


def memory_limit_for(name):
    """The figure for a memory case; None (the case skipped or failed) when
    there is none."""
    if not MEMORY_LIMIT_ALLOWED:
        print(f"skipped {name}: no address-space limit in this build")
        return None
    kib = find_memory_limit()
    check(name, "no ulimit -v figure gives the memory warning", kib is not None)
    return kib


def limit_address_space(kib):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
    return apply


def run_plain(kind, output, memory_kib=None):
    """Runs one mailbox with standard output a pipe, a file or a closed pipe.
    Returns (bytes written, exit status, the directory's files)."""
    with tempfile.TemporaryDirectory() as directory:
        make_mailbox(directory, kind)
        preexec = limit_address_space(memory_kib) if memory_kib else None
        command = [BINARY, "/", "MSG01"]
        if output == "pipe":
            done = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  preexec_fn=preexec, timeout=30)
            out, status = done.stdout, done.returncode
        elif output == "file":
            with tempfile.TemporaryFile() as f:
                status = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                                        stdout=f, stderr=subprocess.DEVNULL,
                                        preexec_fn=preexec, timeout=30).returncode
                f.seek(0)
                out = f.read()
        else:  # a pipe whose reader has already gone
            read_end, write_end = os.pipe()
            os.close(read_end)
            status = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=write_end, stderr=subprocess.DEVNULL,
                                    preexec_fn=preexec, timeout=30).returncode
            os.close(write_end)
            out = b""
        files = {name: read_file(os.path.join(directory, name))
                 for name in os.listdir(directory)}
        return out, status, files


def read_file(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


# --- tmux ------------------------------------------------------------------

class Tmux:
    """A private tmux server: its own socket, no user configuration."""

    def __init__(self, scratch):
        self.socket = f"echoback-terminal-{os.getpid()}"
        self.config = os.path.join(scratch, "tmux.conf")
        with open(self.config, "w") as f:
            f.write("set -g status off\nset -g history-limit 0\n")

    def __call__(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", self.config, *args],
                              check=True, capture_output=True, text=True,
                              timeout=30).stdout

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"],
                       capture_output=True, timeout=30)


def wait_for(path, seconds=20):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


# The window's own script: earlier output that leaves the cursor on the
# chosen row, the run (under the wrapper command $7, if any), then (on a
# signal from the test) enough lines to make the whole window scroll.
# Nothing is printed between the run and the first capture, so the cursor
# stands where the program left it.
WINDOW_SCRIPT = r"""
cd "$1" || exit 1
printf '\033[2J\033[H'
i=1
while [ $i -lt "$2" ]; do printf 'earlier %d\n' $i; i=$((i+1)); done
printf '%s' "$3"
stty -g > stty.before
(if [ "$4" -gt 0 ]; then ulimit -v "$4"; fi; exec $7 "$5" / MSG01)
echo $? > rc.part
stty -g > stty.after
mv rc.part rc
while [ ! -e go ]; do sleep 0.02; done
i=1
while [ $i -le "$6" ]; do printf 'after %d\033[K\n' $i; i=$((i+1)); done
: > finished
exec sleep 600
"""


def earlier(rows, first=1):
    """Rows that still show the window's earlier output lines, in order."""
    return {row: f"earlier {first + i}" for i, row in enumerate(rows)}


def run_window(tmux, scratch, name, size, start_row, prompt, kind, memory_kib):
    """Runs one mailbox in a new tmux window. Returns what the checks need:
    the window's rows (with trailing blanks), the cursor (row, column), the
    bell flag, the exit status, whether the terminal modes came back, and
    the window after the later lines, and for a watched run the window while
    the begin status line stood; None when the run did not end."""
    width, height = size
    directory = os.path.join(scratch, f"{name}-{memory_kib}")
    os.mkdir(directory)
    make_mailbox(directory, "normal" if kind in ("memory", "watched") else kind)
    script = os.path.join(scratch, "window.sh")
    with open(script, "w") as f:
        f.write(WINDOW_SCRIPT)
    after_lines = max(30, height + 5)
    # A watched run has every write held up for a while, so that the begin
    # status line can be read before the end status line overwrites it. (The
    # leak checker of a sanitizer build cannot work under ptrace.)
    asan_options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    wrapper = (f"env ASAN_OPTIONS={asan_options} strace -o /dev/null -e trace=write"
               " -e inject=write:delay_exit=300000" if kind == "watched" else "")
    tmux("new-session", "-d", "-s", name, "-x", str(width), "-y", str(height),
         "bash", script, directory, str(start_row), prompt, str(memory_kib), BINARY,
         str(after_lines), wrapper)
    try:
        begin_screen = None
        while kind == "watched" and begin_screen is None:
            screen = tmux("capture-pane", "-p", "-N", "-t", name).split("\n")[:height]
            if any(BEGIN.fullmatch(line) for line in screen):
                begin_screen = screen
            elif os.path.exists(os.path.join(directory, "rc")):
                break
            time.sleep(0.02)
        if not wait_for(os.path.join(directory, "rc")):
            return None
        screen = tmux("capture-pane", "-p", "-N", "-t", name).split("\n")[:height]
        x, y, bell = map(int, tmux("display", "-p", "-t", name,
                                   "#{cursor_x} #{cursor_y} #{window_bell_flag}").split())
        with open(os.path.join(directory, "rc")) as f:
            status = int(f.read())
        with open(os.path.join(directory, "stty.before")) as a, \
                open(os.path.join(directory, "stty.after")) as b:
            modes_kept = a.read() == b.read()
        open(os.path.join(directory, "go"), "w").close()
        wait_for(os.path.join(directory, "finished"))
        later = tmux("capture-pane", "-p", "-t", name).split("\n")[:height]
        return (screen, (y + 1, x + 1), bell, status, modes_kept, later, after_lines,
                begin_screen)
    finally:
        tmux("kill-session", "-t", name)


# A terminal stopped with Ctrl-S before the run starts: every write to it
# would wait until the operator types Ctrl-Q.
# The window's script waits until a write to the terminal is held up, then
# runs the program.
STOPPED_SCRIPT = r"""
cd "$1" || exit 1
stty ixon
: > ready
while timeout 0.5 printf .; do sleep 0.05; done
"$2" / MSG01
echo $? > rc.part
mv rc.part rc
exec sleep 600
"""


def run_stopped_terminal(tmux, scratch):
    """The run on a stopped terminal shows nothing, but does its work and
    ends; the console counts as absent once it has waited its short bound."""
    name = "stopped terminal"
    directory = os.path.join(scratch, "stopped")
    os.mkdir(directory)
    make_mailbox(directory, "normal")
    script = os.path.join(scratch, "stopped.sh")
    with open(script, "w") as f:
        f.write(STOPPED_SCRIPT)
    tmux("new-session", "-d", "-s", "stopped", "-x", "80", "-y", "25", "sh",
         script, directory, BINARY)
    try:
        check(name, "the window never started",
              wait_for(os.path.join(directory, "ready")))
        tmux("send-keys", "-t", "stopped", "C-s")
        if not wait_for(os.path.join(directory, "rc"), 60):
            check(name, "the run is held by the stopped terminal", False)
            return
        with open(os.path.join(directory, "rc")) as f:
            check(name, "exit status", f.read().strip() == "0")
        check(name, "input not deleted",
              not os.path.exists(os.path.join(directory, "MSG01.IN")))
        check(name, "no reply", b"SP N0CALL @ Q9BOARD" in
              (read_file(os.path.join(directory, "MSG01.OUT")) or b""))
    finally:
        tmux("send-keys", "-t", "stopped", "C-q")
        tmux("kill-session", "-t", "stopped")


def run_in_tmux(tmux, scratch, case):
    name, size, start_row, prompt, kind, status, rows, cursor = case
    width, height = size
    result = None
    if kind == "memory":
        base = memory_limit_for(name)
        if base is None:
            return
        # A terminal run uses a little more than a plain one; the first
        # figure that lets the run reach its memory check is the one.
        for kib in range(base, base + 96, 4):
            result = run_window(tmux, scratch, name, size, start_row, prompt, kind, kib)
            if result and any(line.rstrip() == WARNING for line in result[0]):
                break
    else:
        result = run_window(tmux, scratch, name, size, start_row, prompt, kind, 0)
    if result is None:
        check(name, "the run did not end", False)
        return
    screen, got_cursor, bell, got_status, modes_kept, later, after_lines, begin = result
    shown = "\n".join(f"{i + 1:2}|{line}" for i, line in enumerate(screen))
    check(name, f"exit status {got_status}, expected {status}", got_status == status)
    check(name, "the bell rings at the failure ends only",
          bell == (kind not in ("normal", "quiet", "watched")))
    if kind == "watched":
        # The begin line's credit text, after the figure, reaches into the
        # columns that the end line fills with blanks.
        line = begin[23] if begin else ""
        check(name, f"no begin status line on row 24: {line!r}",
              BEGIN.fullmatch(line) is not None and len(line) == 80 and
              re.fullmatch(r".*Mem = \d+ +\S.*", line) is not None, "\n".join(begin or []))
    for row in range(1, height + 1):
        line = screen[row - 1] if row <= len(screen) else ""
        check(name, f"row {row} wider than the window", len(line) <= min(80, width), shown)
        want = rows.get(row, "")
        got = line.rstrip(" ")
        if isinstance(want, re.Pattern):  # a status line fills the row's shown columns
            ok = want.fullmatch(line) is not None and len(line) == min(80, width)
        else:
            ok = got == want
        check(name, f"row {row}: expected {want!r}, got {got!r}", ok, shown)
    check(name, f"cursor at {got_cursor}, expected {cursor}", got_cursor == cursor, shown)
    check(name, "terminal modes not restored", modes_kept)
    # The scroll region is the whole window again: the last lines printed
    # fill every row above the cursor, which stands on the bottom row.
    expected = [f"after {n}" for n in range(after_lines - height + 2, after_lines + 1)]
    check(name, "later lines do not scroll the whole window",
          later[:height - 1] == expected and later[height - 1] == "", "\n".join(later))


# name, (columns, rows), cursor row at start, text before the cursor on that
# row, mailbox kind, exit status, the window's rows afterwards (all others
# empty; a pattern must match the row with its trailing blanks, and fill its
# 80 columns or the window's width), the cursor afterwards (row, column).
TERMINAL_CASES = [
    ("quiet_end_leaves_the_window", (80, 25), 5, PROMPT, "quiet", 0,
     {**earlier(range(1, 5)), 5: PROMPT.rstrip()}, (5, 7)),
    ("normal_row5_end_line_overwrites_credit", (80, 25), 5, "", "watched", 0,
     {**earlier(range(1, 5)), 24: END}, (5, 1)),
    ("normal_row24_comes_back_on_row25", (80, 25), 24, PROMPT, "normal", 0,
     {**earlier(range(1, 24)), 24: END}, (25, 7)),
    ("normal_row25", (80, 25), 25, "", "normal", 0,
     {**earlier(range(1, 24)), 24: END}, (25, 1)),
    ("missing_file_row5", (80, 25), 5, "", "missing", 1,
     {**earlier(range(1, 5)), 5: MISSING}, (5, 1)),
    ("missing_file_row24", (80, 25), 24, "", "missing", 1,
     {**earlier(range(1, 22), first=3), 22: MISSING}, (25, 1)),
    ("missing_file_row25", (80, 25), 25, "", "missing", 1,
     {**earlier(range(1, 23), first=3), 25: MISSING}, (25, 1)),
    ("memory_warning_row5", (80, 25), 5, "", "memory", 1,
     {**earlier(range(1, 3), first=3), 22: BEGIN, 23: WARNING, 24: END}, (5, 1)),
    ("error_screen_row5", (80, 25), 5, "", "trap", 1, {12: TRAP_SCREEN}, (5, 1)),
    ("error_screen_keeps_row25", (80, 25), 25, PROMPT, "trap", 1,
     {12: TRAP_SCREEN, 25: PROMPT.rstrip()}, (25, 7)),
    # A larger terminal: the window is its bottom 25 rows, columns 1 to 80.
    ("large_normal_bottom", (120, 40), 38, "", "normal", 0,
     {**earlier(range(1, 38)), 39: END}, (38, 1)),
    ("large_error_screen_bottom", (120, 40), 40, PROMPT, "trap", 1,
     {**earlier(range(1, 16)), 27: TRAP_SCREEN, 40: PROMPT.rstrip()}, (40, 7)),
    ("large_missing_file_scrolls_window_only", (120, 40), 38, "", "missing", 1,
     {**earlier(range(1, 16)), **earlier(range(16, 37), first=17), 37: MISSING}, (38, 1)),
    # ... or, with the cursor high up, the 25 rows from the cursor's row down.
    ("large_normal_cursor_high", (120, 40), 5, "", "normal", 0,
     {**earlier(range(1, 5)), 28: END}, (5, 1)),
    # A smaller terminal shows the bottom rows and the left columns.
    ("small_normal", (60, 20), 19, "", "normal", 0,
     {**earlier(range(1, 19)), 19: END}, (20, 1)),
    ("small_error_screen", (60, 20), 20, PROMPT, "trap", 1,
     {7: TRAP_SCREEN, 20: PROMPT.rstrip()}, (20, 7)),
    ("small_missing_file_clipped", (60, 20), 10, "", "missing", 1,
     {**earlier(range(1, 10)), 10: MISSING[:60]}, (10, 1)),
]


# --- a terminal that never answers ---------------------------------------------

def run_silent_pty(name, kind, interrupt, status, expected):
    """The binary's standard output is a pseudo-terminal whose other end
    reads everything and answers nothing; `interrupt` sends SIGINT while the
    run still waits for the answer."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    modes_before = termios.tcgetattr(slave)
    with tempfile.TemporaryDirectory() as directory:
        make_mailbox(directory, kind)
        started = time.monotonic()
        process = subprocess.Popen([BINARY, "/", "MSG01"], cwd=directory,
                                   stdin=subprocess.DEVNULL, stdout=slave,
                                   stderr=subprocess.DEVNULL)
        out = b""
        if interrupt:  # as soon as the run waits for the answer
            deadline = time.monotonic() + 10
            while b"\x1b[6n" not in out and time.monotonic() < deadline:
                if select.select([master], [], [], 0.05)[0]:
                    out += os.read(master, 65536)
            process.send_signal(signal.SIGINT)
        while process.poll() is None or select.select([master], [], [], 0)[0]:
            if select.select([master], [], [], 0.05)[0]:
                out += os.read(master, 65536)
        elapsed = time.monotonic() - started
        reply = read_file(os.path.join(directory, "MSG01.OUT"))
        input_left = os.path.exists(os.path.join(directory, "MSG01.IN"))
    modes_after = termios.tcgetattr(slave)
    os.close(master)
    os.close(slave)
    check(name, "exit status", process.returncode == status)
    check(name, f"took {elapsed:.2f} s: the time-out is short",
          interrupt or 0.2 <= elapsed < 3)
    check(name, "the cursor position was asked", out.startswith(b"\x1b[6n"), repr(out))
    if isinstance(expected, bytes):
        check(name, "not the expected output", out == expected, repr(out))
    for piece in expected if isinstance(expected, list) else []:
        check(name, f"output lacks {piece!r}", piece in out, repr(out))
    check(name, "terminal modes not restored", modes_before == modes_after)
    if kind == "normal" and not interrupt:
        check(name, "no reply written", reply is not None and b"SP N0CALL @ Q9BOARD" in reply)
        check(name, "input not deleted", not input_left)


# name, mailbox kind, interrupted, exit status, pieces of the output (or the
# whole output). The fallback position is row 25, column 1 of the 80 x 25
# window.
SILENT_PTY_CASES = [
    ("silent_pty_normal", "normal", False, 0,
     [b"\x1b[24;1HSRV>:Echoback   V2.13A processing begun",
      b"\x1b[24;1HSRV>:Echoback   V2.13A processing ended"]),
    ("silent_pty_missing_file", "missing", False, 1,
     [b"\a\x1b[25;1H*** Echoback ERROR", b"\x1b[r"]),
    ("silent_pty_quiet_end_only_asks", "quiet", False, 0, b"\x1b[6n"),
    ("silent_pty_interrupted_while_waiting", "normal", True, -signal.SIGINT, []),
]


# --- no terminal -------------------------------------------------------------

BEGIN_LINE = rb"SRV>:Echoback   V2\.13A processing begun, Mem = \d+ [ -~]*[!-~]\n"
END_LINE = rb"SRV>:Echoback   V2\.13A processing ended, Mem = \d+\n"

# name, mailbox kind, standard output, exit status, the exact bytes written.
PLAIN_CASES = [
    ("plain_pipe_normal", "normal", "pipe", 0, BEGIN_LINE + END_LINE),
    ("plain_file_missing_file", "missing", "file", 1, re.escape(MISSING.encode()) + b"\n\n"),
    ("plain_pipe_error_trap", "trap", "pipe", 1,
     BEGIN_LINE + re.escape(TRAP_SCREEN.strip().encode()) + b"\n"),
    ("plain_file_memory_warning", "memory", "file", 1,
     BEGIN_LINE + re.escape(WARNING.encode()) + b"\n" + END_LINE),
    ("plain_closed_pipe_still_replies", "normal", "closed", 0, b""),
    ("plain_pipe_quiet_end", "quiet", "pipe", 0, b""),
]


def run_plain_case(case):
    name, kind, output, status, pattern = case
    memory_kib = None
    if kind == "memory":
        memory_kib = memory_limit_for(name)
        if memory_kib is None:
            return
    out, got_status, files = run_plain(kind, output, memory_kib)
    check(name, f"exit status {got_status}, expected {status}", got_status == status)
    check(name, "an escape or bell byte", b"\x1b" not in out and b"\a" not in out, repr(out))
    check(name, "not the expected lines", re.fullmatch(pattern, out) is not None, repr(out))
    check(name, "a line wider than 80 columns",
          all(len(line) <= 80 for line in out.split(b"\n")), repr(out))
    if kind == "normal":
        check(name, "no reply", b"SP N0CALL @ Q9BOARD" in (files.get("MSG01.OUT") or b""))
        check(name, "no report", files.get("ECHOBACK.LOG") is not None)
        check(name, "input not deleted", "MSG01.IN" not in files)


def main():
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 77
    scratch = tempfile.mkdtemp(prefix="echoback-terminal-")
    tmux = Tmux(scratch)
    try:
        tmux("start-server", ";", "new-session", "-d", "-s", "keep", "sleep 600")
        for case in TERMINAL_CASES:
            run_in_tmux(tmux, scratch, case)
        run_stopped_terminal(tmux, scratch)
    finally:
        tmux.kill()
        shutil.rmtree(scratch, ignore_errors=True)
    for case in SILENT_PTY_CASES:
        run_silent_pty(*case)
    for case in PLAIN_CASES:
        run_plain_case(case)
    count = len(TERMINAL_CASES) + 1 + len(SILENT_PTY_CASES) + len(PLAIN_CASES)
    return CHECKS.summary(f"terminal, {count} cases")


if __name__ == "__main__":
    sys.exit(main())
