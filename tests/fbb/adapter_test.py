#!/usr/bin/env python3
"""echoback-fbb run as the host runs it, without the host: a host's data
folder with its import file in a temporary folder, the request file the
host would write, and the binary started on it. For what the real host
cannot be made to do on cue: a lock another program holds, a lock left
behind, a write that fails, stop signals, a missing configuration, many
servers at once, a full or crowded /dev/shm, the adapter's folder unusable.

As root the suite runs in a mount namespace of its own with a fresh tmpfs
on /dev/shm, so that it can fill that one and another user can attack it;
without root the cases that need it are skipped.

  adapter_test.py [ADAPTER]   (default: $ECHOBACK_FBB, then the build tree)
"""

import contextlib
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import fbb_adapter as fa  # noqa: E402
from checks import Checks  # noqa: E402
from fbb_adapter import (ADAPTER, MEMORY_PLACE, REQUEST, SHM, Data,  # noqa: E402
                         gone_pid, is_answer, messages_of, traced_adapter)

CHECKS = Checks()
check = CHECKS.check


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


def the_report_goes_to_the_sysop_or_the_board(data):
    """The run report goes to fbb.conf's sysop, from the board; with
    ECHOBACK_REPORT=board to the board itself; another value is said."""
    for setting, to, said in ((None, b"Q9OP", ""), ("board", b"Q9BRD", ""),
                              ("sysop", b"Q9OP", ""),
                              ("none", b"Q9OP", "ECHOBACK_REPORT=none is "
                               "neither sysop nor board")):
        data.import_file.unlink(missing_ok=True)
        status, err = data.run(environment=None if setting is None else
                               {"ECHOBACK_REPORT": setting})
        check(status == 0 and is_answer(data.imported(), report_to=to) and
              said in err, f"report with ECHOBACK_REPORT={setting}: exit "
              f"{status}, {err}, {data.imported()!r}")
    data.config.write_text(data.config.read_text().replace("sysop = Q9OP\n",
                                                           ""))
    data.import_file.unlink(missing_ok=True)
    status, err = data.run()
    check(status == 0 and is_answer(data.imported(), report_to=b"Q9BRD"),
          f"report without a sysop: to the board: {data.imported()!r}")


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


def help_version_and_options_touch_nothing(data):
    """--help and --version answer; another option is refused; none of them
    writes a file, in the folder it runs in or the host's."""
    def tree():
        return sorted(str(p) for p in data.root.rglob("*"))
    before = tree()
    env = dict(os.environ, FBBCONF=str(data.config))
    for arguments, status, out, err in (
            (["--help"], 0, b"usage: echoback-fbb REQUEST-FILE\n", b""),
            (["--version"], 0, b"echoback-fbb (echoback) ", b""),
            (["-h"], 2, b"", b"echoback-fbb: unknown option -h\n"),
            (["--HELP"], 2, b"", b"echoback-fbb: unknown option --HELP\n")):
        run = subprocess.run([str(ADAPTER)] + arguments, cwd=data.var,
                             env=env, capture_output=True, timeout=60)
        check(run.returncode == status and run.stdout.startswith(out) and
              run.stderr.startswith(err),
              f"{arguments}: exit {run.returncode}, {run.stdout!r}, "
              f"{run.stderr!r}")
    check(tree() == before, f"options: files {sorted(set(tree()) ^ set(before))}")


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
    check(not list(MEMORY_PLACE.glob(f"work.{adapter}.*")),
          "killed: its work folder left behind")


def killed_once_answered(data):
    """SIGKILL once the answer and its record are on disk, as the run is
    about to remove the import lock: the host's temporary file is gone (it
    went as soon as the copy was kept; it stayed, answered, where a sysop
    who runs the adapter on it answers it again), the copy is kept and
    recorded, and the next run and the release answer nothing twice."""
    tracer, adapter = traced(data, ["-P", str(data.lock), "-e",
                                    "trace=unlink", "-e",
                                    "inject=unlink:delay_enter=60s:when=1"])
    deadline = time.monotonic() + 30
    while not is_answer(data.imported()) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    os.kill(adapter, signal.SIGKILL)
    tracer.kill()
    tracer.wait(timeout=60)
    held = data.held_files()
    check(not data.request.exists() and len(held) == 1 and
          is_answer(data.imported()),
          f"killed once answered: request file left "
          f"{data.request.exists()}, held {held}")
    status, err = data.run(name="l_serv02.in")
    for copy in held:
        data.run(request=None, name=str(copy))
    messages = messages_of(data.imported())
    check(status == 0 and len(messages) == 4 and data.held_files() == [] and
          data.left_over() == [],
          f"killed once answered: exit {status} {err}, {len(messages)} "
          f"messages, held {data.held_files()}, left {data.left_over()}")


def traced(data, injection, name="l_serv01.in", stderr=subprocess.DEVNULL):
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
        stdout=subprocess.DEVNULL, stderr=stderr)
    return tracer, traced_adapter(tracer)


def killed_while_the_responder_works(data):
    """SIGKILL while the core works in its folder: the request is held
    already; the next run removes the dead run's work folder, answers."""
    tracer, adapter = traced(data, ["-e", "trace=chdir", "-e",
                                    "inject=chdir:delay_enter=60s:when=1"])
    pattern = f"work.{adapter}.*"
    deadline = time.monotonic() + 30
    while not list(MEMORY_PLACE.glob(pattern)) and \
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
    check(not list(MEMORY_PLACE.glob(pattern)),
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


def a_short_write_of_the_lock_note_is_completed(data):
    """The lock's note, rewritten before the append, written in part (strace
    makes the write return 10 bytes, as a signal or a filling disk may):
    the rest is written, and the request answered. A short write was taken
    for a failure, named by an error number some earlier call had left."""
    data.request.write_bytes(REQUEST)
    run = subprocess.run(
        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
         "-e", "inject=pwrite64:retval=10:when=1", str(ADAPTER),
         str(data.request)],
        env=dict(os.environ, FBBCONF=str(data.config),
                 ECHOBACK_MUX_DIR=str(data.root / "no-callbook"),
                 ASAN_OPTIONS="detect_leaks=0"),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    err = run.stderr.decode("latin-1")
    check(run.returncode == 0 and is_answer(data.imported()) and
          data.held_files() == [],
          f"short note: exit {run.returncode}, {err}, held "
          f"{data.held_files()}")
    check(data.left_over() == [], f"short note: left {data.left_over()}")


def a_held_request_released(data):
    """Run again while the cause lasts, a held request stays where it is;
    once it is gone, it is answered and removed. The sysop, who could not
    be told while the lock was held, hears of both holds with the answer."""
    data.lock.write_bytes(b"")
    data.run()
    held = data.held_files()
    data.run(request=None, name=str(held[0]) if held else "none")
    check(data.held_files() == held and len(held) == 1,
          f"release: held again in place {data.held_files()}")
    data.lock.unlink()
    status, err = data.run(request=None, name=str(held[0]))
    messages = messages_of(data.imported())
    check(status == 0 and data.held_files() == [] and len(messages) == 3 and
          is_answer(b"".join(messages[:2])),
          f"release: exit {status} {err}, held {data.held_files()}")
    notice = messages[-1]
    check(notice.startswith(b"SP Q9OP < Q9BRD\r\nEchoback: 2 requests were "
                            b"held\r\n2 requests were held since ") and
          notice.count(f"  kept as {held[0]}\r\n".encode()) == 2 and
          b"held the import file's lock" in notice,
          f"release: the notice of the holds {notice!r}")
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


# --- the sysop always hears it -------------------------------------------------

def the_sysop_hears_later_of_what_was_held_meanwhile(data):
    """The import file locked by another program, or not writable: the
    request is held and the sysop cannot be told. The next run that writes
    the import file delivers the notice with its answer, once."""
    def unwritable():
        data.import_file.unlink(missing_ok=True)
        data.import_file.mkdir()
        return data.import_file.rmdir
    def locked():
        data.lock.write_bytes(b"")
        return data.lock.unlink
    for cause, reason in ((locked, b"held the import file's lock"),
                          (unwritable, b"cannot open")):
        mend = cause()
        status, err = data.run()
        held = data.held_files()
        check(status == 1 and len(held) == 1,
              f"{cause.__name__}: exit {status}, held {held}, {err}")
        mend()
        before = data.imported()
        second = REQUEST.replace(b"Q1SEND", b"Q2OTH")
        status, err = data.run(request=second, name="l_serv02.in")
        messages = messages_of(data.imported()[len(before):])
        notice = messages[-1] if messages else b""
        check(status == 0 and len(messages) == 3 and
              messages[0].startswith(b"SP Q2OTH @ Q1HUB < Q9BRD\r\n") and
              notice.startswith(b"SP Q9OP < Q9BRD\r\nEchoback: 1 request was "
                                b"held\r\n1 request was held since ") and
              b", from Q1SEND: " in notice and reason in notice and
              f"  kept as {held[0]}\r\n".encode() in notice and
              f"for f in {data.held}/*.in; do echoback-fbb".encode() in notice,
              f"{cause.__name__}: next run exit {status} {err}, "
              f"import {messages!r}")
        before = data.imported()
        data.run(request=second, name="l_serv03.in")
        check(b"was held" not in data.imported()[len(before):],
              f"{cause.__name__}: the notice delivered twice")
        data.run(request=None, name=str(held[0]))
        check(data.held_files() == [] and data.left_over() == [],
              f"{cause.__name__}: left {data.held_files()} "
              f"{data.left_over()}")


def kept_in_the_import_when_it_cannot_be_kept_in_the_folder(data):
    """The adapter's folder unusable (a file in its place): the request
    travels to the sysop in the import file, its text whole; saved as a
    file and run once the folder is mended, it is answered as it would
    have been."""
    base = data.var / "echoback"
    base.write_bytes(b"not a folder")
    status, err = data.run()
    messages = messages_of(data.imported())
    note = messages[0] if messages else b""
    dashes = b"-" * 66 + b"\r\n"
    check(status == 1 and len(messages) == 1 and
          note.startswith(b"SP Q9OP < Q9BRD\r\nEchoback: a request could not "
                          b"be kept\r\nThe request from Q1SEND ") and
          dashes in note and not data.request.exists() and
          "could not keep" in err,
          f"not kept: exit {status} {err}, import {messages!r}")
    text = note[note.find(dashes) + len(dashes):-len(b"/EX\r\n")]
    check(text == REQUEST.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
          [:-len(b"/EX\r\n")],
          f"not kept: the request's text {text!r}")
    base.unlink()
    saved = data.root / "saved-from-the-note.in"
    saved.write_bytes(text)
    before = data.imported()
    status, err = data.run(request=None, name=str(saved))
    check(status == 0 and is_answer(data.imported()[len(before):]),
          f"not kept, answered from the note: exit {status} {err}")


def neither_kept_nor_told_says_so(data):
    """Nothing can be kept and the import file is locked: standard error
    says so, and the host's file, the only copy, is left where it is."""
    (data.var / "echoback").write_bytes(b"not a folder")
    data.lock.write_bytes(b"")
    status, err = data.run()
    check(status == 1 and data.request.read_bytes() == REQUEST and
          f"could not keep {data.request}" in err and
          f"the sysop could not be told: the request is only in "
          f"{data.request}, which the host reuses" in err,
          f"neither: exit {status} {err}")
    check(data.imported() == b"" and data.lock.read_bytes() == b"",
          "neither: the import or the other's lock touched")
    data.lock.unlink()
    data.request.unlink()


# --- /dev/shm full, crowded or taken ------------------------------------------

@contextlib.contextmanager
def small_shm(options):
    """A small tmpfs over /dev/shm for the time of a case."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "small-shm",
                    str(SHM)], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", str(SHM)], check=True)


def fill(folder):
    """Writes into `folder` until its file system has no space left."""
    fd = os.open(folder / "fill", os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        while True:
            os.write(fd, b"\0" * 65536)
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)


def a_full_shm_falls_back_to_the_data_folder(data):
    """/dev/shm full, by inodes or by space, before the run or while the
    responder works in it: answered all the same, in DATA/echoback."""
    for how, options in (("no inode left", "size=1m,nr_inodes=1"),
                         ("no space left", "size=64k,mode=1777")):
        before = data.imported()
        with small_shm(options):
            if "nr_inodes" not in options:
                fill(SHM)
            status, err = data.run()
        check(status == 0 and is_answer(data.imported()[len(before):]) and
              "could not answer in the memory file system" in err and
              str(data.var / "echoback") in err,
              f"full shm, {how}: exit {status} {err}")
        check(data.left_over() == [] and data.held_files() == [],
              f"full shm, {how}: left {data.left_over()}")
    before = data.imported()
    with small_shm("size=256k,mode=1777"):
        tracer, adapter = traced(data, ["-e", "trace=chdir", "-e",
                                        "inject=chdir:delay_exit=1s:when=1"],
                                 stderr=subprocess.PIPE)
        data.runs.append(adapter)
        deadline = time.monotonic() + 30
        while not list(MEMORY_PLACE.glob(f"work.{adapter}.*")) and \
                time.monotonic() < deadline:
            time.sleep(0.02)
        fill(SHM)
        _, err = tracer.communicate(timeout=60)
    check(tracer.returncode == 0 and is_answer(data.imported()[len(before):])
          and b"responder core" in err,
          f"full shm while the core works: exit {tracer.returncode} {err!r}, "
          f"import {data.imported()[len(before):]!r}")
    check(data.left_over() == [] and data.held_files() == [],
          f"full shm while the core works: left {data.left_over()}")


def remove_name(path):
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    elif path.exists() or path.is_symlink():
        path.unlink()


def our_place_in_shm_taken_by_another(data):
    """The adapter's place in /dev/shm made first by another user (a folder,
    or a link to a folder of root's), or one that others may write in: the
    run answers in DATA/echoback and leaves what it found untouched."""
    data.root.chmod(0o755)
    target = data.root / "roots-folder"
    target.mkdir(mode=0o700)
    nobody = ["runuser", "-u", "nobody", "--"]
    for how, plant in (
            ("another user's folder", nobody + ["mkdir", str(MEMORY_PLACE)]),
            ("another user's link", nobody + ["ln", "-s", str(target),
                                              str(MEMORY_PLACE)]),
            ("a folder others may write in",
             ["mkdir", "-m", "0777", str(MEMORY_PLACE)])):
        remove_name(MEMORY_PLACE)
        subprocess.run(plant, check=True)
        before = data.imported()
        status, err = data.run()
        check(status == 0 and is_answer(data.imported()[len(before):]) and
              "could not answer in the memory file system" in err,
              f"place taken, {how}: exit {status} {err}")
        planted = MEMORY_PLACE if MEMORY_PLACE.is_dir() else target
        check(list(planted.iterdir()) == [] and list(target.iterdir()) == []
              and data.left_over() == [],
              f"place taken, {how}: written into {list(planted.iterdir())}")
    remove_name(MEMORY_PLACE)


def syscalls_of_a_run(data, trace, sender):
    """The calls of one answered run by name (strace), and the folders it
    listed. Senders of the same length make the same calls; one sender in
    the same second would find the first names for its copy taken."""
    data.request.write_bytes(REQUEST.replace(b"Q1SEND", sender))
    subprocess.run(["strace", "-qq", "-y", "-o", str(trace), str(ADAPTER),
                    str(data.request)],
                   env=dict(os.environ, FBBCONF=str(data.config),
                            ECHOBACK_MUX_DIR=str(data.root / "no-callbook"),
                            ASAN_OPTIONS="detect_leaks=0"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)
    calls = trace.read_text(errors="replace").splitlines()
    listed = [c.split("<", 1)[1].split(">", 1)[0] for c in calls
              if c.startswith("getdents64(")]
    # The C library (mkdtemp) and a sanitizer's allocator ask for random
    # bits and memory as they see fit.
    names = Counter(c.split("(", 1)[0] for c in calls)
    for name in ("getrandom", "mmap", "munmap", "madvise", "mprotect", "brk"):
        del names[name]
    return names, listed


def names_planted_in_shm_cost_nothing(data):
    """20,000 names planted in /dev/shm as any user can, named as the work
    folders of gone runs once were: a run makes the very same system calls
    as without them, and lists no folder of /dev/shm's but its own. (The
    first run makes the files that later runs find.)"""
    syscalls_of_a_run(data, data.root / "trace-0", b"Q1AAA")
    without, _ = syscalls_of_a_run(data, data.root / "trace-1", b"Q1BBB")
    boot = Path("/proc/sys/kernel/random/boot_id").read_text().strip()
    pid = gone_pid()
    planted = [SHM / f"echoback-fbb-work.{pid}.{n}.{boot}.{n:06x}"
               for n in range(20000)]
    for name in planted:
        os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644))
    try:
        crowded, listed = syscalls_of_a_run(data, data.root / "trace-2",
                                            b"Q1CCC")
    finally:
        for name in planted:
            name.unlink()
    check(crowded == without,
          f"planted names: calls {crowded - without} more, "
          f"{without - crowded} fewer")
    check(all(folder.startswith(str(MEMORY_PLACE)) or
              not folder.startswith(str(SHM)) for folder in listed),
          f"planted names: listed {listed}")


def gone_runs_folders_go_a_bounded_number_at_a_time(data):
    """150 work folders of gone runs in the adapter's place: each run looks
    at 64 names, so the first removes 64 of them, the third the last."""
    boot = Path("/proc/sys/kernel/random/boot_id").read_text().strip()
    pid = gone_pid()
    MEMORY_PLACE.mkdir(mode=0o700, exist_ok=True)
    for n in range(150):
        folder = MEMORY_PLACE / f"work.{pid}.{n}.{boot}.{n:06x}"
        folder.mkdir()
        (folder / "MSG.IN").write_bytes(b"x")
    left = []
    for _ in range(3):
        status, err = data.run()
        left.append(len(list(MEMORY_PLACE.iterdir())))
        check(status == 0, f"gone runs' folders: exit {status} {err}")
    check(left == [86, 22, 0], f"gone runs' folders left after each run: "
          f"{left}")


def main():
    if not ADAPTER.exists():
        print(f"FAILED: no adapter at {ADAPTER}")
        return 1
    private_shm = fa.enter_namespace()
    for function in (answered_behind_what_the_import_held,
                     not_a_request_is_held_and_the_sysop_told,
                     no_configuration_holds_in_the_request_folder,
                     a_request_file_that_is_gone,
                     help_version_and_options_touch_nothing,
                     the_report_goes_to_the_sysop_or_the_board,
                     a_lock_held_throughout_and_a_sigterm,
                     a_lock_released_in_time_and_a_sigterm,
                     a_lock_left_behind_an_hour_ago,
                     killed_in_the_middle_of_an_append,
                     killed_while_the_responder_works,
                     killed_once_answered,
                     two_runs_meet_a_lock_left_behind,
                     a_write_that_fails_part_way_is_cut_back,
                     a_short_write_of_the_lock_note_is_completed,
                     a_held_request_released,
                     a_broken_output_pipe,
                     servers_at_once_take_turns,
                     the_sysop_hears_later_of_what_was_held_meanwhile,
                     kept_in_the_import_when_it_cannot_be_kept_in_the_folder,
                     neither_kept_nor_told_says_so):
        case(function)
    if private_shm:
        for function in (a_full_shm_falls_back_to_the_data_folder,
                         our_place_in_shm_taken_by_another,
                         names_planted_in_shm_cost_nothing,
                         gone_runs_folders_go_a_bounded_number_at_a_time):
            case(function)
    else:
        print("not root: the cases of a full, crowded or taken /dev/shm "
              "are skipped")
    return CHECKS.summary("echoback-fbb runs")


if __name__ == "__main__":
    sys.exit(main())
