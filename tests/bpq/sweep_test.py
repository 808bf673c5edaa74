#!/usr/bin/env python3
"""Answered once, never lost: a kill and a fault at every system call of
echoback-bpq, then the polls and runs that follow, and the documented
release of every held copy.

Three runs are swept: the run after a poll that exported two requests (a
local and a forwarded one), the answering process of its first request,
and the release of a held copy. Each is traced once; then, for each of its
system calls from the program's own start, it is run again with strace
killing it (SIGKILL) as that call is entered, and, for each file
operation, with strace making that call fail with an error it can meet.
strace counts each process's calls apart, so a point of the answering
process also strikes the run itself, and its other answering processes,
where they reach the same count. Afterwards the imitated host polls and
the adapter runs after each poll, as its path unit would, with the next
request, every held copy is released twice over, and the host polls
again. Then:

- each request, the next one too, is answered exactly once: its reply
  stored by the host once, the reply as it must be;
- every held copy was a block of the export byte for byte, and every
  import file the host read held whole messages only;
- nothing is left: no claimed file, outbox entry, publication, held copy,
  hidden file or work folder.

Each case runs with a /dev/shm of its own, so that one case's killed run
never changes the calls of another. Needs root (mount namespaces) and
strace; skipped otherwise.

  sweep_test.py [ADAPTER]
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "robustness"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import bpq_adapter as ba  # noqa: E402
import robust  # noqa: E402
import syscall_sweep  # noqa: E402

SHM = Path("/dev/shm")
# The error each file operation is made to fail with.
FAULTS = {"openat": "EACCES", "read": "EIO", "pread64": "EIO",
          "write": "ENOSPC", "pwrite64": "ENOSPC", "fsync": "EIO",
          "close": "EIO", "getdents64": "EIO", "mkdir": "ENOSPC",
          "unlink": "EIO", "rmdir": "EIO", "linkat": "ENOSPC",
          "link": "ENOSPC", "rename": "EIO", "renameat2": "EIO",
          "newfstatat": "EIO", "statfs": "EIO", "fcntl": "EIO",
          "ftruncate": "EIO", "lseek": "EIO", "flock": "ENOLCK",
          "chdir": "EIO", "getcwd": "ENOENT", "clone": "EAGAIN",
          "clone3": "EAGAIN", "wait4": "EINTR"}
TITLES = ("swept local", "swept forwarded")
NEXT = "the next request"


class Case:
    """One case's BPQDIR and /dev/shm; every run of the adapter is made in
    a mount namespace of its own where that folder is /dev/shm."""

    def __init__(self, root):
        self.board = ba.Board(root)
        self.shm = SHM / Path(root).name
        self.shm.mkdir(mode=0o755)

    def prepare(self, sweep):
        """The state the swept run starts from; the path it is run on."""
        host = self.board.host
        host.queue_local("Q1LOC", TITLES[0], ["first"])
        host.queue_forwarded("Q1FAR", TITLES[1], ["second"],
                             [("Q1HUB", "number"), ("Q2NODE", "colon")])
        self.board.poll()
        self.exported = host.out_file.read_bytes()
        if sweep != "release":
            return []
        # Held: the answering processes could not be started.
        self.run([], prefix=["strace", "-qq", "-o", "/dev/null", "-e",
                             "trace=clone,clone3", "-e",
                             "inject=clone,clone3:error=EAGAIN"])
        copies = self.board.held_copies()
        assert len(copies) == 2, copies
        return [copies[0]]

    def command(self, args, prefix=()):
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /dev/shm && exec "$@"', str(self.shm),
                *prefix, *self.board.command(*args)]

    def run(self, args, prefix=()):
        env = dict(os.environ,
                   ECHOBACK_MUX_DIR=str(self.board.root / "no-callbook"),
                   ASAN_OPTIONS="detect_leaks=0")
        return subprocess.run(self.command(args, prefix), env=env, cwd="/",
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=180)

    def recover(self):
        """What follows: the next request, polls with the adapter's run
        after each, every held copy released twice, and polls again."""
        self.board.host.queue_local("Q2NEXT", NEXT, ["third"])
        for _ in range(2):
            self.board.poll()
            self.run([])
        for _ in range(2):
            for copy in self.board.held_copies():
                self.run([copy])
        for _ in range(3):
            self.board.poll()
            self.run([])

    def close(self):
        shutil.rmtree(self.shm, ignore_errors=True)


def events_of(case, args, process):
    """The calls of one run from its own start: the run's (`process` 0) or
    its first answering process's (1)."""
    out = case.board.root / "trace"
    case.run(args, ["strace", "-f", "-qq", "-s", "64", "-e", "signal=none",
                    "-o", str(out)])
    by_pid = {}
    for line in out.read_text(errors="replace").splitlines():
        m = robust.LINE.match(line)
        if m:
            by_pid.setdefault(m.group(1), []).append(m)
    out.unlink()
    pids = list(by_pid)
    events, counts = [], {}
    for m in by_pid[pids[process]]:
        name = m.group(2)
        counts[name] = counts.get(name, 0) + 1
        events.append(robust.Event(len(events), name,
                                   robust.split_args(m.group(3)),
                                   m.group(4), counts[name]))
    if process == 0:
        return events[robust.start_index(events) + 1:]
    return events


def import_is_whole(board):
    """Every import file the host read became whole messages: what it
    counted as imported is what it stored."""
    return all(p.counted == len(p.imported) for p in board.polls)


def outcome(case, sweep, kind, event):
    board = case.board
    args = case.prepare(sweep)
    follow = ["-f"] if sweep == "answering" else []
    case.run(args, ["strace", *follow, "-qq", "-o", "/dev/null", "-e",
                    "trace=" + event.name,
                    "--inject=" +
                    syscall_sweep.injection(event, kind, FAULTS)])
    problems = []
    copies = [p.read_bytes() for p in board.held_copies()]
    if any(not (c.endswith(b"/EX\r\n") and c in case.exported)
           for c in copies):
        problems.append(f"a held copy is no block of the export: {copies}")
    case.recover()
    for title in TITLES + (NEXT,):
        replies = [m for m in board.replies()
                   if f"Subject : {title}" in m.body]
        if len(replies) != 1:
            problems.append(f"{title!r} answered {len(replies)} times")
        elif replies[0].body[-1] != ba.BY:
            problems.append(f"a broken reply {replies[0]}")
    if not import_is_whole(board):
        problems.append("an import held a broken message")
    left = [p for p in board.adapter_folder.rglob("*")
            if p.is_file() and p.name not in ("adapter.lock", "answered",
                                             "ERROR.LOG")]
    left += list(case.shm.rglob("work.*"))
    if board.host.import_file.exists():
        left.append(board.host.import_file)
    if left:
        problems.append(f"left behind: {left}")
    answered = all(len([m for m in board.replies()
                        if f"Subject : {t}" in m.body]) == 1 for t in TITLES)
    return "answered" if answered else "not answered once", problems


def main():
    if os.geteuid() != 0 or shutil.which("strace") is None:
        print("sweep_test: needs root and strace; skipped")
        return 0
    if not ba.ADAPTER.exists():
        print(f"FAILED: no adapter at {ba.ADAPTER}")
        return 1
    summary = syscall_sweep.Summary("echoback-bpq")
    with tempfile.TemporaryDirectory(prefix="echoback-bpq-sweep-") as root:
        os.chmod(root, 0o755)
        for sweep_name, process in (("poll", 0), ("answering", 1),
                                    ("release", 0)):
            with tempfile.TemporaryDirectory(dir=root) as folder:
                case = Case(folder)
                events = events_of(case, case.prepare(sweep_name), process)
                case.close()
            for kind in syscall_sweep.KINDS:
                summary.sweep(kind, sweep_name, events, FAULTS,
                              syscall_sweep.case_at(
                                  kind, sweep_name, root, Case, outcome))
    return summary.report()


if __name__ == "__main__":
    sys.exit(main())
