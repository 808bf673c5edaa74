#!/usr/bin/env python3
"""echoback-fbb run as the host runs it, without the host: a host's data
folder with its import file in a temporary folder, the request file the
host would write, and the binary started on it. For what the real host
cannot be made to do on cue: a lock another program holds, a lock left
behind, a write that fails, stop signals, a missing configuration, many
servers at once.

  adapter_test.py [ADAPTER]   (default: $ECHOBACK_FBB, then the build tree)
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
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
LOCK_WAIT = 2.0

failed = 0
passed = 0


def check(condition, what):
    global failed, passed
    if condition:
        passed += 1
    else:
        failed += 1
        print(f"FAILED: {what}")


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

    def start(self, request=REQUEST, config=None, limit=None, name=None):
        path = self.var / name if name else self.request
        if request is not None:
            path.write_bytes(request)
        env = dict(os.environ, FBBCONF=str(config or self.config),
                   ECHOBACK_MUX_DIR=str(self.root / "no-callbook"))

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
            work += Path("/dev/shm").glob(f"echoback-fbb-work.{pid}.*")
        return [p for p in [self.request, self.lock] + work if p.exists()]


def is_answer(data):
    """The reply, then the report (its time aside) ending /EX."""
    report = data[len(REPLY):]
    return (data.startswith(REPLY) and
            report.startswith(b"SP Q9BRD < Q9BRD\r\nEchoback report >") and
            report.endswith(b"\r\n\r\n" + ENTRY + b"/EX\r\n") and
            report.count(b"\r\n") == 6)


def case(function):
    with tempfile.TemporaryDirectory(prefix="echoback-fbb-") as root:
        function(Data(root))


# --- the cases ----------------------------------------------------------------

def answered_behind_what_the_import_held(data):
    earlier = b"SP Q9OP < Q9BRD\r\nearlier\r\nbody\r\n/EX"
    data.import_file.write_bytes(earlier)
    status, err = data.run()
    imported = data.imported()
    check(status == 0, f"answered: exit {status}, {err}")
    check(imported.startswith(earlier + b"\r\n") and
          is_answer(imported[len(earlier) + 2:]),
          f"answered: import {imported!r}")
    check(data.left_over() == [], f"answered: left {data.left_over()}")


def not_a_request_is_held_and_the_sysop_told(data):
    status, err = data.run(request=b"SB ALL < Q1SEND\nnews\n\n/EX\n")
    held = data.held_files()
    note = data.imported()
    check(status == 1 and len(held) == 1 and
          held[0].read_bytes() == b"SB ALL < Q1SEND\nnews\n\n/EX\n",
          f"not a request: held {held}, exit {status}, {err}")
    check(note.startswith(b"SP Q9OP < Q9BRD\r\nEchoback: a request was held"
                          b"\r\n") and note.endswith(b"\r\n/EX\r\n") and
          held and str(held[0]).encode() in note and b'"SB ALL' in note,
          f"not a request: sysop note {note!r}")
    log = (data.var / "echoback" / "ERROR.LOG").read_bytes()
    check(held and f"held {held[0]}\r\n".encode() in log,
          f"not a request: ERROR.LOG {log!r}")
    if os.geteuid() == 0 and held:
        # A copy of a user's private message: another user cannot read it.
        data.root.chmod(0o755)
        other = subprocess.run(["runuser", "-u", "nobody", "--", "cat",
                                str(held[0])], capture_output=True)
        check(other.returncode != 0 and other.stdout == b"",
              "not a request: nobody reads the held copy")
    check(data.left_over() == [], f"not a request: left {data.left_over()}")


def no_configuration_holds_in_the_request_folder(data):
    status, err = data.run(config=data.root / "missing.conf")
    held = data.held_files()
    check(status == 1 and len(held) == 1 and held[0].read_bytes() == REQUEST
          and "missing.conf" in err,
          f"no configuration: exit {status}, held {held}, {err}")
    check(data.imported() == b"" and data.left_over() == [],
          f"no configuration: import {data.imported()!r}, "
          f"left {data.left_over()}")


def a_request_file_that_is_gone(data):
    """Nothing to keep: the record and the sysop note say so."""
    status, err = data.run(request=None, name="l_serv09.in")
    note = data.imported()
    check(status == 1 and data.held_files() == [] and
          b"could not be kept" in note and b"l_serv09.in" in note,
          f"gone: exit {status} {err}, note {note!r}")
    log = (data.var / "echoback" / "ERROR.LOG").read_bytes()
    check(b" could not keep " in log, f"gone: ERROR.LOG {log!r}")


def a_lock_held_throughout_and_a_sigterm(data):
    """Held within the wait, the other's lock untouched; a SIGTERM in the
    middle changes nothing of that."""
    data.lock.write_bytes(b"")
    process = data.start()
    time.sleep(0.5)
    process.send_signal(signal.SIGTERM)
    out, err = process.communicate(timeout=60)
    held = data.held_files()
    check(process.returncode == 1 and len(held) == 1 and
          "held the import file's lock" in err.decode(),
          f"lock held: exit {process.returncode}, held {held}, {err!r}")
    check(data.lock.exists() and data.imported() == b"",
          "lock held: the other's lock removed or the import written")
    data.lock.unlink()
    check(data.left_over() == [], f"lock held: left {data.left_over()}")


def a_lock_released_in_time_and_a_sigterm(data):
    """A SIGTERM while waiting for a lock that comes free: still answered
    in full, not cut off."""
    data.lock.write_bytes(b"")
    process = data.start()
    time.sleep(0.3)
    process.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    data.lock.unlink()
    out, err = process.communicate(timeout=60)
    check(process.returncode == 0 and is_answer(data.imported()),
          f"lock released: exit {process.returncode} {err!r}, "
          f"import {data.imported()!r}")
    check(data.left_over() == [], f"lock released: left {data.left_over()}")


def a_lock_left_behind_an_hour_ago(data):
    data.lock.write_bytes(b"")
    old = time.time() - 7200
    os.utime(data.lock, (old, old))
    status, err = data.run()
    check(status == 0 and is_answer(data.imported()),
          f"stale lock: exit {status} {err}")
    check(data.left_over() == [], f"stale lock: left {data.left_over()}")


def import_fsync_number(data):
    """Which fsync of an answered run is the import file's (strace -y)."""
    trace = data.root / "trace"
    env = dict(os.environ, FBBCONF=str(data.config))
    data.request.write_bytes(REQUEST)
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync", "-y", "-o",
                    str(trace), str(ADAPTER), str(data.request)], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    calls = trace.read_text().splitlines()
    data.import_file.unlink()
    return next(n for n, call in enumerate(calls, 1)
                if f"<{data.import_file}>" in call)


def killed_in_the_middle_of_an_append(data):
    """SIGKILL after the reply is written, before it is synced: the lock
    stays behind, naming a run that is gone, and the request stays held.
    The next run keeps the killed run's whole append and answers behind
    it."""
    number = import_fsync_number(data)
    earlier = b"SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n"
    data.import_file.write_bytes(earlier)
    data.request.write_bytes(REQUEST)
    traced = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
         f"inject=fsync:delay_enter=60s:when={number}", str(ADAPTER),
         str(data.request)],
        env=dict(os.environ, FBBCONF=str(data.config)),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while len(data.imported()) <= len(earlier) and \
            time.monotonic() < deadline:
        time.sleep(0.05)
    adapter = traced_adapter(traced)
    os.kill(adapter, signal.SIGKILL)
    # strace would sit out its delay: it goes too, and the killed run is
    # reaped by whoever inherits it.
    traced.kill()
    traced.wait(timeout=60)
    deadline = time.monotonic() + 30
    while Path(f"/proc/{adapter}").exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    check(data.lock.exists() and len(data.imported()) > len(earlier),
          "killed: no half append and lock to start from")
    held = data.held_files()
    check(len(held) == 1 and held[0].read_bytes() == REQUEST,
          f"killed: the request not held: {held}")
    whole = data.imported()
    (data.var / "l_serv02.in").write_bytes(REQUEST)
    status, err = data.run(request=None, name="l_serv02.in")
    imported = data.imported()
    check(status == 0 and imported.startswith(whole) and
          is_answer(whole[len(earlier):]) and is_answer(imported[len(whole):]),
          f"killed: exit {status} {err}, import {imported!r}")
    check(not data.lock.exists(), "killed: the lock left behind")
    check(not list(Path("/dev/shm").glob(f"echoback-fbb-work.{adapter}.*")),
          "killed: its work folder left behind")


def traced(data, injection, name="l_serv01.in"):
    """The adapter under strace, one system call delayed by `injection`;
    returns strace's process and the adapter's id once it runs."""
    (data.var / name).write_bytes(REQUEST)
    tracer = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", "/dev/null"] + injection +
        [str(ADAPTER), str(data.var / name)],
        # A sanitizer's leak check cannot work under ptrace and would fail
        # the run at its end.
        env=dict(os.environ, FBBCONF=str(data.config),
                 ECHOBACK_MUX_DIR=str(data.root / "no-callbook"),
                 ASAN_OPTIONS="detect_leaks=0"),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return tracer, traced_adapter(tracer)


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


def killed_while_the_responder_works(data):
    """SIGKILL while the core works in its folder: the request is held
    already; the next run removes the dead run's work folder, answers."""
    tracer, adapter = traced(data, ["-e", "trace=chdir", "-e",
                                    "inject=chdir:delay_enter=60s:when=1"])
    pattern = f"echoback-fbb-work.{adapter}.*"
    deadline = time.monotonic() + 30
    while not list(Path("/dev/shm").glob(pattern)) and \
            time.monotonic() < deadline:
        time.sleep(0.05)
    try:
        os.kill(adapter, signal.SIGKILL)
    except ProcessLookupError:
        check(False, "killed in the core: the run ended before its kill")
    tracer.kill()
    tracer.wait(timeout=60)
    held = data.held_files()
    check(len(held) == 1 and held[0].read_bytes() == REQUEST,
          f"killed in the core: held {held}")
    status, err = data.run()
    check(status == 0 and is_answer(data.imported()),
          f"killed in the core: next run exit {status} {err}")
    check(not list(Path("/dev/shm").glob(pattern)),
          "killed in the core: the dead run's work folder left")


def two_runs_meet_a_lock_left_behind(data):
    """A lock of a killed run with its half append: two runs at once, the
    first slow while it cuts the half off. Both answers arrive whole."""
    earlier = b"SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n"
    data.import_file.write_bytes(earlier + b"SP Q1SEND < Q9BRD\r\nhalf")
    gone = subprocess.Popen(["true"])
    gone.wait()
    boot = Path("/proc/sys/kernel/random/boot_id").read_text().strip()
    data.lock.write_bytes(f"echoback-fbb {gone.pid} 1 {boot} {len(earlier)} "
                          f"{len(earlier) + 99}\n".encode())
    tracer, _ = traced(data, ["-e", "trace=truncate", "-e",
                              "inject=truncate:delay_enter=1500ms"],
                       name="l_serv02.in")
    time.sleep(0.5)
    status, err = data.run()
    tracer.wait(timeout=60)
    messages = data.imported()[len(earlier):].split(b"/EX\r\n")
    check(status == 0 and tracer.returncode == 0 and len(messages) == 5 and
          all(is_answer(messages[i] + b"/EX\r\n" + messages[i + 1] +
                        b"/EX\r\n") for i in (0, 2)),
          f"two runs: exits {tracer.returncode} {status} {err}, import "
          f"{data.imported()!r}")


def a_write_that_fails_part_way_is_cut_back(data):
    earlier = b"SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n" + b"x" * 3000 + b"\r\n"
    data.import_file.write_bytes(earlier)
    status, err = data.run(limit=len(earlier) + 100)
    check(status == 1 and data.imported() == earlier and
          len(data.held_files()) == 1 and "File too large" in err,
          f"failed write: exit {status}, {err}, import "
          f"{len(data.imported())} bytes")
    check(data.left_over() == [], f"failed write: left {data.left_over()}")


def a_held_request_released(data):
    """Run again while the cause lasts, a held request stays where it is;
    once it is gone, it is answered and removed."""
    data.lock.write_bytes(b"")
    data.run()
    held = data.held_files()
    data.run(request=None, name=str(held[0]) if held else "none")
    check(data.held_files() == held and len(held) == 1,
          f"release: held again in place {data.held_files()}")
    data.lock.unlink()
    status, err = data.run(request=None, name=str(held[0]))
    check(status == 0 and data.held_files() == [] and
          is_answer(data.imported()),
          f"release: exit {status} {err}, held {data.held_files()}")
    log = (data.var / "echoback" / "ERROR.LOG").read_bytes()
    check(log.count(b"*** echoback-fbb ***") == 2,
          f"release: a record per hold: {log!r}")
    # Released once, the file is gone: a second release says it was not
    # kept rather than name a file that is not there.
    before = data.imported()
    status, err = data.run(request=None, name=str(held[0]))
    note = data.imported()[len(before):]
    check(status == 1 and b"could not be kept" in note and
          b"It is kept as" not in note,
          f"release again: exit {status}, note {note!r}")


def a_broken_output_pipe(data):
    """The host's output a pipe nobody reads: a request that fails early
    is still held, recorded and the sysop told."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    data.request.write_bytes(b"SB ALL < Q1SEND\nnews\n\n/EX\n")
    run = subprocess.run([str(ADAPTER), str(data.request)],
                         env=dict(os.environ, FBBCONF=str(data.config)),
                         stdout=write_end, stderr=write_end, timeout=60)
    os.close(write_end)
    log = data.var / "echoback" / "ERROR.LOG"
    check(run.returncode == 1 and len(data.held_files()) == 1 and
          log.exists() and b"was held" in data.imported() and
          not data.request.exists(),
          f"broken pipe: exit {run.returncode}, held {data.held_files()}")


def servers_at_once_take_turns(data):
    """Eight runs at the same moment: each answer arrives whole."""
    runs = [data.start(name=f"l_serv0{n}.in") for n in range(1, 9)]
    statuses = [run.wait(timeout=60) for run in runs]
    for run in runs:
        run.stdout.close()
        run.stderr.close()
    messages = data.imported().split(b"/EX\r\n")
    check(statuses == [0] * 8 and messages[-1] == b"" and
          all(is_answer(reply + b"/EX\r\n" + report + b"/EX\r\n")
              for reply, report in zip(messages[0:-1:2], messages[1:-1:2]))
          and len(messages) == 17,
          f"at once: exits {statuses}, {len(messages) - 1} messages")


def main():
    if not ADAPTER.exists():
        print(f"FAILED: no adapter at {ADAPTER}")
        return 1
    for function in (answered_behind_what_the_import_held,
                     not_a_request_is_held_and_the_sysop_told,
                     no_configuration_holds_in_the_request_folder,
                     a_request_file_that_is_gone,
                     a_lock_held_throughout_and_a_sigterm,
                     a_lock_released_in_time_and_a_sigterm,
                     a_lock_left_behind_an_hour_ago,
                     killed_in_the_middle_of_an_append,
                     killed_while_the_responder_works,
                     two_runs_meet_a_lock_left_behind,
                     a_write_that_fails_part_way_is_cut_back,
                     a_held_request_released,
                     a_broken_output_pipe,
                     servers_at_once_take_turns):
        case(function)
    print(f"echoback-fbb runs: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
