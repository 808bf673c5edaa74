#!/usr/bin/env python3
"""Answered once, kept always: a kill and a fault at every system call of
echoback-fbb, then the documented release of every held copy.

Two runs are swept: the host's run on its temporary file, and the release
of a held copy. Each is traced once; then, for each of its system calls
from the program's own start, it is run again with strace killing it
(SIGKILL) as that call is entered, and, for each file operation, with
strace making that call fail with an error it can meet (an unnamed file's
creation fails as on a file system without unnamed files). Afterwards the
host's next request is answered, and every held copy is released, twice
over, as the documentation says: for f in held/*.in; do echoback-fbb "$f"
Then:

- the request is answered exactly once, or not at all and still where the
  host put it (killed before its copy existed; a fault that kept even the
  request's reading from working), or its text is with the sysop;
- the next request is answered exactly once;
- the import file holds whole messages only, every held copy was the
  request byte for byte, and no lock, work folder, held copy or hidden
  file is left.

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
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "robustness"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import fbb_adapter as fa  # noqa: E402
import robust  # noqa: E402
import syscall_sweep  # noqa: E402
from fbb_adapter import ADAPTER, REPLY, REQUEST, SHM  # noqa: E402

NEXT = REQUEST.replace(b"Q1SEND", b"Q2OTH")
NEXT_REPLY = b"SP Q2OTH @ Q1HUB < Q9BRD\r\n"
# The error each file operation is made to fail with.
FAULTS = {"openat": "EACCES", "read": "EIO", "pread64": "EIO",
          "write": "ENOSPC", "pwrite64": "ENOSPC", "fsync": "EIO",
          "close": "EIO", "getdents64": "EIO", "mkdir": "ENOSPC",
          "unlink": "EIO", "rmdir": "EIO", "linkat": "ENOSPC",
          "link": "ENOSPC", "rename": "EIO", "newfstatat": "EIO",
          "ftruncate": "EIO", "truncate": "EIO", "lseek": "EIO",
          "flock": "ENOLCK", "chdir": "EIO", "getcwd": "ENOENT"}


class Case:
    """One case's host data folder and /dev/shm; every run of it is made
    in a mount namespace of its own where that folder is /dev/shm."""

    def __init__(self, root):
        self.data = fa.Data(root)
        self.shm = SHM / Path(root).name
        self.shm.mkdir(mode=0o755)

    def command(self, args):
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /dev/shm && exec "$@"', str(self.shm)] + \
            args

    def run(self, path, prefix=()):
        env = dict(os.environ, FBBCONF=str(self.data.config),
                   ECHOBACK_MUX_DIR=str(self.data.root / "no-callbook"),
                   ASAN_OPTIONS="detect_leaks=0")
        return subprocess.run(self.command(list(prefix) +
                                           [str(ADAPTER), str(path)]),
                              env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=120)

    def hold_one(self):
        """The request held, as a run that could not answer it leaves it;
        its copy."""
        self.data.held.mkdir(mode=0o700, parents=True)
        copy = self.data.held / "20261223-171700-Q1SEND-4711.in"
        copy.write_bytes(REQUEST)
        copy.chmod(0o600)
        return copy

    def close(self):
        shutil.rmtree(self.shm, ignore_errors=True)


def events_of(case, path):
    """The calls of one run of the adapter on `path`, from its own start."""
    out = case.data.root / "trace"
    case.run(path, ["strace", "-f", "-qq", "-s", "64", "-e", "signal=none",
                    "-o", str(out)])
    events, counts, main = [], {}, None
    for line in out.read_text(errors="replace").splitlines():
        m = robust.LINE.match(line)
        if not m:
            continue
        main = main or m.group(1)
        if m.group(1) != main:
            continue
        name = m.group(2)
        counts[name] = counts.get(name, 0) + 1
        events.append(robust.Event(len(events), name,
                                   robust.split_args(m.group(3)),
                                   m.group(4), counts[name]))
    out.unlink()
    return events[robust.start_index(events) + 1:]


def outcome(case, sweep, kind, event):
    """Sweeps one point; returns how the request ended and the
    violations."""
    data = case.data
    path = case.hold_one() if sweep == "release" else data.request
    if sweep == "host":
        data.request.write_bytes(REQUEST)
    case.run(path, ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                    "trace=" + event.name, "--inject=" +
                    syscall_sweep.injection(event, kind, FAULTS)])
    problems = []
    copies = data.held_files()
    if any(p.read_bytes() != REQUEST for p in copies if p.suffix == ".in"):
        problems.append(f"a held copy is not the request: {copies}")
    (data.var / "l_serv02.in").write_bytes(NEXT)
    case.run(data.var / "l_serv02.in")
    for _ in range(2):
        for held in data.held_files():
            if held.suffix == ".in":
                case.run(held)
    imported = data.imported()
    messages = fa.messages_of(imported)
    answers = [m for m in messages if m.startswith(REPLY[:27])]
    with_text = [m for m in messages
                 if b"Echoback: a request could not be kept" in m and
                 b"\r\ntest of the path\r\nR:261223/1214Z" in m]
    left_in_place = sweep == "host" and data.request.exists() and \
        data.request.read_bytes() == REQUEST
    if b"".join(messages) != imported:
        problems.append(f"the import file holds a broken message: "
                        f"{imported[-200:]!r}")
    if len(answers) > 1:
        problems.append(f"answered {len(answers)} times")
    if any(a != REPLY for a in answers):
        problems.append(f"a reply is not the reply: {answers!r}")
    if not answers and not with_text and not left_in_place:
        problems.append("lost: not answered, not kept, not left in place")
    if len([m for m in messages if m.startswith(NEXT_REPLY)]) != 1:
        problems.append("the next request not answered once")
    left = [p for p in [data.lock] + list(data.held.glob("*")) +
            list(data.held.glob(".*")) +
            list((data.var / "echoback").glob("work.*")) +
            list(case.shm.glob("echoback-fbb.*/work.*")) if p.exists()]
    if left:
        problems.append(f"left behind: {left}")
    end = ("answered" if answers else "its text with the sysop" if with_text
           else "left where the host put it")
    return end, problems


def main():
    if os.geteuid() != 0 or shutil.which("strace") is None:
        print("sweep_test: needs root and strace; skipped")
        return 0
    if not ADAPTER.exists():
        print(f"FAILED: no adapter at {ADAPTER}")
        return 1
    fa.enter_namespace()
    summary = syscall_sweep.Summary("echoback-fbb")
    with tempfile.TemporaryDirectory(prefix="echoback-fbb-sweep-") as root:
        for sweep_name in ("host", "release"):
            with tempfile.TemporaryDirectory(dir=root) as folder:
                case = Case(folder)
                path = case.hold_one() if sweep_name == "release" else \
                    case.data.request
                if sweep_name == "host":
                    path.write_bytes(REQUEST)
                events = events_of(case, path)
                case.close()
            for kind in syscall_sweep.KINDS:
                summary.sweep(kind, sweep_name, events, FAULTS,
                              syscall_sweep.case_at(
                                  kind, sweep_name, root, Case, outcome))
    return summary.report()


if __name__ == "__main__":
    sys.exit(main())
