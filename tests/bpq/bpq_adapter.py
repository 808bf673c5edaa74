"""The adapter's suites' common ground: a BPQDIR with the sysop's setup
(tests/bpq/bpq_host.py imitates the host's side of it), echoback-bpq run
on it as the path unit runs it, as the host's user, and what the host
stored of the import files the adapter published.

The adapter is the first argument of the suite, else $ECHOBACK_BPQ, else
the build tree's.
"""

import os
import pwd
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import bpq_host  # noqa: E402
from checks import Checks  # noqa: E402

TOP = Path(__file__).resolve().parents[2]
ADAPTER = Path(sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "ECHOBACK_BPQ", TOP / "build" / "default" / "bpq" / "echoback-bpq")).resolve()
HOST_PROGRAM = Path(bpq_host.__file__).resolve()
# What another user can run: this interpreter may live in root's home.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") \
    else sys.executable
BY = "By Echoback   V2.13A - message verification for mailbox hosts"
TITLE = "Message verification"

CHECKS = Checks()
check = CHECKS.check


class Board:
    """A BPQDIR in `root` with the sysop's setup, its files the host's
    user's (`user`: root, or another account such as nobody)."""

    def __init__(self, root, user="root", **setup):
        self.root = Path(root)
        self.bpqdir = self.root / "bpq"
        self.user = user
        self.host = bpq_host.Host(self.bpqdir, **setup).build()
        self.spool = self.host.spool
        self.adapter_folder = self.spool / "echoback-bpq"
        self.held = self.adapter_folder / "held"
        self.outbox = self.adapter_folder / "outbox"
        self.claimed = self.adapter_folder / "claimed"
        self.published = self.adapter_folder / "published"
        self.error_log = self.adapter_folder / "ERROR.LOG"
        self.polls = []  # the PollResult of every poll made here
        entry = pwd.getpwnam(user)
        self.host_uid, self.host_gid = entry.pw_uid, entry.pw_gid
        if user != "root":
            os.chmod(self.root, 0o755)
            for path in [self.bpqdir, *self.bpqdir.rglob("*")]:
                os.chown(path, entry.pw_uid, entry.pw_gid)
            # The checkout may be one only root can enter.
            self.host_program = self.root / HOST_PROGRAM.name
            shutil.copyfile(HOST_PROGRAM, self.host_program)

    # --- the host's side ----------------------------------------------------
    def poll(self, **kwargs):
        """One poll of the host, as its user; a PollResult when run here."""
        if self.user == "root":
            self.polls.append(self.host.poll(**kwargs))
            return self.polls[-1]
        command = ["runuser", "-u", self.user, "--", SYSTEM_PYTHON,
                   str(self.host_program), str(self.bpqdir), "poll"]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        return None

    def stored(self):
        return self.host.stored()

    def replies(self):
        """The stored replies: messages from the board titled TITLE."""
        return [m for m in self.stored() if m.title == TITLE]

    def reports(self):
        return [m for m in self.stored()
                if m.title.startswith("Echoback report >")]

    def notes(self):
        return [m for m in self.stored()
                if m.title.startswith("Echoback:")]

    # --- the adapter --------------------------------------------------------
    def command(self, *arguments, config=None, program=ADAPTER):
        return [str(program), "--config", str(config or self.host.config),
                *map(str, arguments)]

    def program_for(self, user):
        """The adapter as `user` can run it: for another user than root a
        copy in the root folder, since the checkout may be one only root can
        enter."""
        if user is None:
            return ADAPTER
        copy = self.root / ADAPTER.name
        if not copy.exists():
            shutil.copy2(ADAPTER, copy)
            os.chmod(copy, 0o755)
        return copy

    def start(self, *arguments, config=None, preexec=None, prefix=(),
              user=None, mux=None):
        """The adapter started as the path unit starts it: as the host's
        user (or `user`), in the root folder, asking the callbook in `mux`
        (none by default)."""
        user = user or (None if self.user == "root" else self.user)
        env = dict(os.environ,
                   ECHOBACK_MUX_DIR=str(mux or self.root / "no-callbook"),
                   ASAN_OPTIONS="detect_leaks=0")
        return subprocess.Popen(
            [*prefix, *self.command(*arguments, config=config,
                                    program=self.program_for(user))],
            cwd="/",
            env=env, user=user, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, preexec_fn=preexec)

    def run(self, *arguments, **kwargs):
        """Returns (status, standard error, seconds taken)."""
        began = time.monotonic()
        process = self.start(*arguments, **kwargs)
        _, err = process.communicate(timeout=120)
        return (process.returncode, err.decode("latin-1"),
                time.monotonic() - began)

    def round(self, **poll):
        """A poll, then the run the path unit starts on it."""
        self.poll(**poll)
        return self.run()

    def names(self, folder):
        return sorted(p.name for p in folder.iterdir()) if folder.exists() \
            else []

    def held_copies(self):
        return [self.held / name for name in self.names(self.held)]

    def waiting(self):
        """What the adapter still has for the host: entries and
        publications."""
        return self.names(self.outbox) + self.names(self.published)


def reply_lines(board, sender, home, title, path, bid):
    """The text the host stores of the reply to a request."""
    return ["Hello  your message arrived at Q9BRD as follows",
            f"From    : {sender} @ {home}",
            f"To      : ECHO @ {board}",
            f"Msgid   : {bid}",
            f"Subject : {title}",
            path,
            BY]
