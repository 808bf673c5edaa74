"""The adapter's suites' common ground: a host's data folder as the host's
configuration names it, the request the host hands over and the answer
it must get, echoback-fbb started on it as the host starts it, and a
mount namespace of the suite's own with a fresh tmpfs on /dev/shm.

The adapter is the first argument of the suite, else $ECHOBACK_FBB, else
the build tree's.
"""

import os
import resource
import subprocess
import sys
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
ADAPTER = Path(sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "ECHOBACK_FBB", TOP / "build" / "default" / "fbb" / "echoback-fbb"))
BY = b"By Echoback   V2.13A - message verification for mailbox hosts\r\n"
REQUEST = (b"SP ECHO < Q1SEND\ntest of the path\n"
           b"R:261223/1214Z @:Q2NODE.#EXAMPLE.AREA\r\n"
           b"R:261223/1000Z @:Q1HUB.#EXAMPLE.AREA\r\n\r\nhello\r\n\n/EX\n")
REPLY = (b"SP Q1SEND @ Q1HUB < Q9BRD\r\nMessage verification\r\n"
         b"Hello  your message arrived at Q9BRD as follows\r\n"
         b"From    : Q1SEND @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\n"
         b"Subject : test of the path\r\nQ1HUB!Q2NODE!Q9BRD\r\n" + BY +
         b"/EX\r\n")
ENTRY = b"From   Q1SEND @ Q1HUB >  ECHO @ Q9BRD\r\n\r\n"
SHM = Path("/dev/shm")
MEMORY_PLACE = SHM / f"echoback-fbb.{os.geteuid()}"
NAMESPACE_MARK = "ECHOBACK_FBB_SUITE_SHM"


class Data:
    """A host's data folder, as the host's configuration names it."""

    def __init__(self, root):
        self.root = Path(root)
        self.var = self.root / "var"
        (self.var / "mail").mkdir(parents=True)
        self.config = self.root / "fbb.conf"
        self.config.write_text(
            "callsign = Q9BRD.#TEST.XX\nsysop = Q9OP\n"
            f"data = {self.var}\nimport = {self.var}/mail/mail.in\n")
        self.import_file = self.var / "mail" / "mail.in"
        self.lock = self.var / "mail" / "mail.lck"
        self.held = self.var / "echoback" / "held"
        self.request = self.var / "l_serv01.in"
        self.runs = []

    def start(self, request=REQUEST, config=None, limit=None, name=None,
              environment=None):
        path = self.var / name if name else self.request
        if request is not None:
            path.write_bytes(request)
        env = dict(os.environ, FBBCONF=str(config or self.config),
                   ECHOBACK_MUX_DIR=str(self.root / "no-callbook"),
                   **(environment or {}))

        def limited():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        process = subprocess.Popen([str(ADAPTER), str(path)], env=env,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, preexec_fn=limited)
        self.runs.append(process.pid)
        return process

    def run(self, **kwargs):
        process = self.start(**kwargs)
        out, err = process.communicate(timeout=60)
        return process.returncode, err.decode("latin-1")

    def imported(self):
        return (self.import_file.read_bytes() if self.import_file.exists()
                else b"")

    def held_files(self):
        return sorted(self.held.iterdir()) if self.held.exists() else []

    def left_over(self):
        """What no run may leave: its request, our lock, a work folder."""
        work = list((self.var / "echoback").glob("work.*"))
        for pid in self.runs:
            work += MEMORY_PLACE.glob(f"work.{pid}.*")
        return [p for p in [self.request, self.lock] + work if p.exists()]


def is_answer(data, report_to=b"Q9OP"):
    """The reply, then the report (its time aside) ending /EX, from the
    board to the sysop (the one fbb.conf names) or to `report_to`."""
    report = data[len(REPLY):]
    return (data.startswith(REPLY) and
            report.startswith(b"SP " + report_to +
                              b" < Q9BRD\r\nEchoback report >") and
            report.endswith(b"\r\n\r\n" + ENTRY + b"/EX\r\n") and
            report.count(b"\r\n") == 6)


def messages_of(data):
    """The messages of an import file, each with its /EX line."""
    return [m + b"/EX\r\n" for m in data.split(b"/EX\r\n")[:-1]]


def enter_namespace():
    """Runs the suite again in a mount namespace of its own on a fresh
    tmpfs at /dev/shm; true once it runs there (only root can)."""
    if os.geteuid() != 0:
        return False
    if os.environ.get(NAMESPACE_MARK) != "1":
        os.environ[NAMESPACE_MARK] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private",
                              "--", sys.executable] + sys.argv)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m,mode=1777",
                    "adapter-test", str(SHM)], check=True)
    return True


def traced_adapter(tracer):
    """The adapter strace runs: strace forks short-lived children of its
    own first, to learn what the kernel offers."""
    children = Path(f"/proc/{tracer.pid}/task/{tracer.pid}/children")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for pid in (children.read_text().split() if children.exists()
                    else []):
            try:
                if Path(f"/proc/{pid}/exe").resolve() == ADAPTER.resolve():
                    return int(pid)
            except OSError:
                pass
        time.sleep(0.02)
    raise RuntimeError("strace started no adapter")


def gone_pid():
    """The id of a process that has ended."""
    gone = subprocess.Popen(["true"])
    gone.wait()
    return gone.pid
