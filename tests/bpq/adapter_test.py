#!/usr/bin/env python3
"""echoback-bpq run as its path unit runs it, after each poll of the host
imitated exactly (tests/bpq/bpq_host.py): the export file the host appends
to at every poll, the import file it reads and deletes. Local and
forwarded requests, several in one export, an empty poll, an import file
still there, the host writing while the adapter claims, a held request and
its release, what is not a private request to ECHO, a stop that waits for
the run's end, a block the host cut short, refused setups, a
linmail.cfg caught while the host rewrites it, and the greeting from a
real callbookd. The cases that need another user run the host and the
adapter as nobody (root only).

  adapter_test.py [ADAPTER] [CALLBOOKD]
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import bpq_adapter as ba  # noqa: E402
import bpq_host  # noqa: E402
from bpq_adapter import Board, check  # noqa: E402

CALLBOOKD = Path(sys.argv[2] if len(sys.argv) > 2 else
                 ba.TOP / "build" / "default" / "callbook" / "callbookd").resolve()
AS_ROOT = os.geteuid() == 0


def case(function, user="root"):
    with tempfile.TemporaryDirectory(prefix="echoback-bpq-") as root:
        function(Board(root, user=user))


def answered_once(board, sender, title):
    """The one stored reply to `sender` of the request `title`."""
    replies = [m for m in board.replies() if m.to == sender and
               f"Subject : {title}" in m.body]
    return replies[0] if len(replies) == 1 else None


# --- the cases ----------------------------------------------------------------

def a_local_request(board):
    request = board.host.queue_local("Q1LOC", "path check from the club",
                                     ["Testing the route.", "73 Anna"])
    status, err, _ = board.round()
    check(status == 0 and board.host.import_file.exists(),
          f"local: published, exit {status}, {err}")
    board.poll()
    reply = answered_once(board, "Q1LOC", "path check from the club")
    check(reply is not None and (reply.at, reply.sender) == ("Q9BRD", "Q9BRD")
          and reply.body == ba.reply_lines(
              "Q9BRD", "Q1LOC", "Q9BRD", "path check from the club", "Q9BRD",
              request.bid),
          f"local: the reply {reply}")
    reports = board.reports()
    check(len(reports) == 1 and reports[0].to == "Q9OP" and
          reports[0].sender == "Q9BRD" and
          "From   Q1LOC @ Q9BRD >  ECHO @ Q9BRD" in reports[0].body,
          f"local: the run report {reports}")
    board.run()  # the next poll's run finds the import file taken
    check(board.waiting() == [] and board.held_copies() == [] and
          board.names(board.claimed) == [] and
          not board.host.import_file.exists(),
          f"local: left {board.waiting()}, {board.names(board.claimed)}")


def forwarded_requests_in_both_forms(board):
    route = [("Q1HUB", "number"), ("Q2NODE", "colon"), ("Q3NODE", "number")]
    request = board.host.queue_forwarded("Q1FAR", "does this reach the coast",
                                         ["Greetings."], route)
    colon_home = board.host.queue_forwarded(
        "Q1SEA", "from the colon form", ["Hi."],
        [("Q7ISLE", "colon"), ("Q2NODE", "number")])
    board.round()
    board.poll()
    reply = answered_once(board, "Q1FAR", "does this reach the coast")
    check(reply is not None and reply.at == "Q1HUB" and
          reply.body == ba.reply_lines(
              "Q9BRD", "Q1FAR", "Q1HUB", "does this reach the coast",
              "Q1HUB!Q2NODE!Q3NODE!Q9BRD", request.bid),
          f"forwarded: the reply {reply}")
    other = answered_once(board, "Q1SEA", "from the colon form")
    check(other is not None and other.at == "Q7ISLE" and
          "Q7ISLE!Q2NODE!Q9BRD" in other.body and
          f"Msgid   : {colon_home.bid}" in other.body,
          f"forwarded, @: form at home: {other}")


def several_in_one_export(board):
    titles = [f"request {n}" for n in range(8)]
    for n, title in enumerate(titles):
        if n % 2:
            board.host.queue_local(f"Q{n}LOC", title, [f"text {n}"])
        else:
            board.host.queue_forwarded(f"Q{n}FAR", title, [f"text {n}"],
                                       [("Q1HUB", "number")],
                                       bid=f"{n}_Q1HUB")
    result = board.poll()
    status, err, _ = board.run()
    check(len(result.exported) == 8 and status == 0,
          f"several: exit {status}, {err}")
    board.poll()
    got = sorted(line[len("Subject : "):] for m in board.replies()
                 for line in m.body if line.startswith("Subject : "))
    check(got == titles and len(board.reports()) == 8,
          f"several: each answered once: {got}, "
          f"{len(board.reports())} reports")


def an_empty_poll_writes_nothing(board):
    board.poll()
    before = sorted((p, p.stat().st_mtime_ns) for p in board.bpqdir.rglob("*"))
    status, err, _ = board.run()
    after = sorted((p, p.stat().st_mtime_ns) for p in board.bpqdir.rglob("*"))
    check(status == 0 and err == "" and before == after and
          not board.adapter_folder.exists(),
          f"an empty poll: exit {status}, {err}, wrote "
          f"{set(after) ^ set(before)}")


def an_import_file_still_there(board):
    board.host.queue_local("Q1LOC", "behind the sysop's file", ["x"])
    foreign = b"SP Q9OP < Q9BRD\r\nthe sysop's own import\r\nbody\r\n/EX\r\n"

    def put_it_there(n):
        if n == 0:
            board.host.import_file.write_bytes(foreign)
    board.poll(between=put_it_there)
    status, err, _ = board.run()
    check(status == 0 and board.host.import_file.read_bytes() == foreign and
          len(board.names(board.outbox)) == 1 and "still there" in err,
          f"import there: left alone, exit {status}, {err}")
    board.round()   # imports the sysop's file; the replies go out
    board.round()
    stored = [m.title for m in board.stored()]
    check(stored.count("the sysop's own import") == 1 and
          answered_once(board, "Q1LOC", "behind the sysop's file") and
          board.waiting() == [],
          f"import there: then answered: {stored}")


def the_host_writing_while_the_adapter_claims(board):
    titles = [f"long request {n}" for n in range(4)]
    for title in titles:
        board.host.queue_local("Q1LOC", title, ["x" * 70] * 12)
    runs = []

    def midway(n):
        # After the first and the third piece: the file is open, cut.
        if n in (1, 3):
            runs.append(board.run())
    result = board.poll(piece=1000, pause=0.02, between=midway)
    claimed = board.names(board.claimed)
    check(all(status == 0 for status, _, _ in runs) and len(claimed) == 1,
          f"while writing: runs {runs}, claimed {claimed}")
    for _ in range(3):
        board.round()
    got = sorted(line[len("Subject : "):] for m in board.replies()
                 for line in m.body if line.startswith("Subject : "))
    check(len(result.exported) == 4 and got == titles and
          board.names(board.claimed) == [] and board.held_copies() == [],
          f"while writing: answered once each {got}, claimed "
          f"{board.names(board.claimed)}")


def no_child(limit):
    """The answering process cannot be started: the user's processes are
    at their limit."""
    def preexec():
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
    return preexec


def a_held_request_and_its_release(board):
    block_title = "held for a while"
    board.host.queue_local("Q1LOC", block_title, ["hold me"])
    board.poll()
    status, err, _ = board.run(preexec=no_child(1))
    copies = board.held_copies()
    check(status == 1 and len(copies) == 1 and
          copies[0].read_bytes().startswith(
              b"SP ECHO < Q1LOC $1_Q9BRD\r\nheld for a while\r\n") and
          copies[0].read_bytes().endswith(b"hold me\r\n/EX\r\n") and
          oct(copies[0].stat().st_mode & 0o777) == "0o600",
          f"held: exit {status}, copies {copies}, {err}")
    log = board.error_log.read_bytes() if board.error_log.exists() else b""
    check(copies and f"held {copies[0]}".encode() in log and
          b"answering process" in log, f"held: ERROR.LOG {log!r}")
    board.round()
    notes = board.notes()
    check(len(notes) == 1 and notes[0].to == "Q9OP" and copies and
          any(str(copies[0]) in line for line in notes[0].body) and
          any(f"echoback-bpq --config {board.host.config}" in line
              for line in notes[0].body),
          f"held: the sysop's note {notes}")
    check(board.replies() == [], "held: not answered meanwhile")
    if not copies:
        return
    status, err, _ = board.run(copies[0])
    check(status == 0 and not copies[0].exists() and
          len(board.names(board.outbox)) == 1,
          f"release: exit {status}, {err}")
    status, err, _ = board.run(copies[0])
    check(status == 1 and "not there" in err,
          f"release twice: exit {status}, {err}")
    for _ in range(3):
        board.round()
    check(answered_once(board, "Q1LOC", block_title) is not None and
          board.waiting() == [], "release: answered once at the next polls")


def traced(*injections):
    """The adapter run under strace, each injection striking the run and
    every answering process alike (strace counts each one's calls)."""
    return ["strace", "-f", "-qq", "-o", "/dev/null",
            *(f"--inject={i}" for i in injections)]


def an_answering_process_that_ends_before_its_hold(board):
    """Only an answering process enters a work folder (chdir): killed
    there, or its core failing and the process then killed at its end,
    the request is held by the run and the sysop told once."""
    for what, injections in (
            ("killed", ["chdir:signal=KILL:when=1"]),
            ("failed, then killed", ["chdir:error=EIO",
                                     "exit_group:signal=KILL:when=1"])):
        board.host.queue_local("Q1LOC", f"answering {what}", ["x"])
        board.poll()
        board.run(prefix=traced(*injections))
        copies = board.held_copies()
        log = board.error_log.read_bytes() if board.error_log.exists() \
            else b""
        check(len(copies) == 1 and
              log.count(f"held {copies[0]}".encode()) == 1,
              f"answering {what}: held {copies}, ERROR.LOG {log!r}")
        board.round()
        notes = [m for m in board.notes() if copies and
                 any(str(copies[0]) in line for line in m.body)]
        check(len(notes) == 1 and notes[0].to == "Q9OP",
              f"answering {what}: the sysop told once: {notes}")
        if not copies:
            continue
        status, err, _ = board.run(copies[0])
        board.round()
        board.poll()
        check(status == 0 and answered_once(board, "Q1LOC",
                                            f"answering {what}") and
              board.held_copies() == [],
              f"answering {what}: released, exit {status}, {err}")


def a_note_the_outbox_could_not_take_goes_at_the_next_poll(board):
    """A hold whose note the outbox cannot take (not writable for the
    moment) leaves a notice; the run after the next poll tells the sysop,
    with no request in it."""
    board.host.queue_local("Q1LOC", "told at the next poll", ["x"])
    board.poll()
    board.outbox.mkdir(parents=True)
    for folder in (board.adapter_folder, board.outbox):
        os.chown(folder, board.host_uid, board.host_gid)
        os.chmod(folder, 0o700)
    os.chmod(board.outbox, 0o500)
    status, err, _ = board.run(preexec=no_child(1))
    copies = board.held_copies()
    untold = board.names(board.adapter_folder / "untold")
    check(status == 1 and len(copies) == 1 and len(untold) == 1,
          f"untold: exit {status}, held {copies}, notices {untold}, {err}")
    os.chmod(board.outbox, 0o700)
    status, err, _ = board.round()
    board.poll()
    notes = [m for m in board.notes() if copies and
             any(str(copies[0]) in line for line in m.body)]
    check(status == 0 and len(notes) == 1 and notes[0].to == "Q9OP" and
          board.names(board.adapter_folder / "untold") == [],
          f"untold: told at the next poll, exit {status}, {notes}, {err}")


def what_is_no_private_request_to_echo_is_held(board):
    board.host.queue_local("Q1LOC", "an NTS message", ["traffic"], kind="T")
    board.host.queue_forwarded("Q1LOOP", "a home board that loops", ["x"],
                               [("ECHO", "colon"), ("Q2NODE", "number")])
    board.host.queue_local("Q1LOC", "a plain request", ["x"])
    result = board.poll()
    status, err, _ = board.run()
    copies = board.held_copies()
    check([m.kind for m in result.exported] == ["T", "P", "P"] and
          status == 1 and len(copies) == 2 and
          copies[0].read_bytes().startswith(b"ST ECHO < Q1LOC") and
          b"SP ECHO @ Q9BRD < Q1LOOP" in copies[1].read_bytes(),
          f"not a request: exit {status}, {copies}, {err}")
    board.poll()
    notes = board.notes()
    reasons = " ".join(" ".join(m.body) for m in notes)
    check(len(notes) == 2 and "type T" in reasons and
          "without end" in reasons and
          answered_once(board, "Q1LOC", "a plain request") is not None and
          [m for m in board.replies() if m.to in ("Q1LOOP", "ECHO")] == [],
          f"not a request: notes {reasons}")


def a_stop_waits_for_the_end_of_the_run(board):
    titles = [f"stopped {n}" for n in range(5)]
    for title in titles:
        board.host.queue_local("Q1LOC", title, ["x"])
    board.poll()
    process = board.start()
    time.sleep(0.05)
    process.send_signal(signal.SIGTERM)
    _, err = process.communicate(timeout=60)
    board.round()
    got = sorted(line[len("Subject : "):] for m in board.replies()
                 for line in m.body if line.startswith("Subject : "))
    check(process.returncode == 0 and got == titles and
          board.held_copies() == [],
          f"SIGTERM: exit {process.returncode}, answered {got}, {err!r}")


def a_block_the_host_cut_short(board):
    whole = bpq_host.export_block(
        board.host.queue_local("Q1LOC", "whole", ["x"]), "Q9BRD", "#TEST.XX")
    cut = bpq_host.export_block(
        board.host.queue_local("Q1LOC", "cut short", ["y" * 50]), "Q9BRD",
        "#TEST.XX")[:60]
    board.host.out_file.write_bytes(whole + cut)
    status, err, _ = board.run()
    copies = board.held_copies()
    check(status == 1 and len(copies) == 1 and
          copies[0].read_bytes() == cut and
          board.names(board.claimed) == [],
          f"cut short: exit {status}, {copies}, {err}")


def setups_it_refuses(board):
    good = board.host.script
    spool = board.spool
    table = [
        (f"IMPORT {spool}/in.txt  DELETE|FILE {spool}/out.txt",
         "never delete"),
        (f"FILE {spool}/out.txt|IMPORT {spool}/in.txt DELETE",
         "before the IMPORT"),
        (f"IMPORT {spool}/in.txt DELETE|FILE sysop@example.net",
         "mail address"),
        ("IMPORT echoback/in.txt DELETE|FILE echoback/out.txt", "in full"),
    ]
    board.host.queue_local("Q1LOC", "under a broken setup", ["x"])
    board.poll()
    out_file = board.host.out_file
    exported = out_file.read_bytes()
    for script, reason in table:
        board.host.script = script
        board.host.build()
        status, err, _ = board.run()
        check(status == 2 and reason in err and
              out_file.read_bytes() == exported and
              not board.adapter_folder.exists(),
              f"refused {script!r}: exit {status}, {err}")
    board.host.script = good
    board.host.build()
    empty = board.root / "empty.cfg"
    empty.write_bytes(b"")
    for config, reason in ((empty, "no main group"),
                           (board.root / "missing.cfg", "missing.cfg")):
        status, err, seconds = board.run(config=config)
        check(status == 2 and reason in err and seconds > 1.5,
              f"unusable {config.name}: exit {status}, {err}, {seconds} s")


def a_config_caught_while_the_host_rewrites_it(board):
    board.host.queue_local("Q1LOC", "while the host saves", ["x"])
    board.poll()
    started = []

    def at_each_piece(n):
        # Empty (n = 0), then a prefix cut inside a string.
        if n == 0:
            started.append(board.start())
    board.host.rewrite_config(pause=0.4, piece=600, between=at_each_piece)
    out, err = started[0].communicate(timeout=60)
    check(started[0].returncode == 0 and
          len(board.names(board.outbox)) + len(board.names(board.published))
          == 1,
          f"rewritten: exit {started[0].returncode}, {err!r}")


def help_version_and_wrong_arguments(board):
    for arguments, status, out_start in (
            (["--help"], 0, b"usage: echoback-bpq [--config LINMAIL]"),
            (["--version"], 0, b"echoback-bpq (echoback) 2.13\n")):
        run = subprocess.run([str(ba.ADAPTER), *arguments],
                             capture_output=True, cwd=board.root)
        check(run.returncode == status and run.stdout.startswith(out_start)
              and run.stderr == b"",
              f"{arguments}: {run.returncode} {run.stdout!r} {run.stderr!r}")
    for arguments in (["--bogus"], ["--config"], ["a", "b"],
                      ["--config", ""], ["--help", "x"], ["--HELP"],
                      ["--version", "--config", "x.cfg"]):
        run = subprocess.run([str(ba.ADAPTER), *arguments],
                             capture_output=True, cwd=board.root)
        check(run.returncode == 2 and b"usage: echoback-bpq" in run.stderr and
              run.stdout == b"" and
              sorted(os.listdir(board.root)) == ["bpq"],
              f"{arguments}: {run.returncode} {run.stderr!r}")


def run_as_another_user_than_the_hosts(board):
    os.chmod(board.root, 0o755)
    board.host.queue_local("Q1LOC", "as the wrong user", ["x"])
    board.poll()
    status, err, _ = board.run(user="nobody")
    check(status == 2 and "as the host's user" in err and
          board.host.out_file.stat().st_size > 0 and
          not board.adapter_folder.exists(),
          f"another user: exit {status}, {err}")


def a_publication_deleted_unread_goes_again(board):
    if os.statvfs(board.spool).f_flag & os.ST_NOATIME:
        print("noatime: the case of an import file deleted unread skipped")
        return
    board.host.queue_local("Q1LOC", "deleted unread once", ["x"])
    board.poll()
    # The next poll finds no import file, and the adapter links one just
    # before the host's unlink by name.
    result = board.poll(before_unlink=lambda: board.run())
    check(result.counted == 0 and not board.host.import_file.exists() and
          board.names(board.published) != [],
          f"deleted unread: {result}, {board.names(board.published)}")
    board.run()
    board.poll()
    check(answered_once(board, "Q1LOC", "deleted unread once") is not None,
          f"deleted unread: published again, answered once "
          f"{[m.title for m in board.stored()]}")


def greeted_by_callbookd(board):
    if not CALLBOOKD.exists():
        check(False, f"no callbookd at {CALLBOOKD}")
        return
    mux = board.root / "mux"
    mux.mkdir()
    callbookd = subprocess.Popen(
        [str(CALLBOOKD), str(ba.TOP / "examples" / "callbook" /
                             "callbook.csv")],
        env=dict(os.environ, ECHOBACK_MUX_DIR=str(mux)),
        stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not (mux / "mux-99.sock").exists() and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        board.host.queue_forwarded("Q1SEND", "greet me", ["x"],
                                   [("Q1HUB", "number")])
        board.poll()
        process = board.start(mux=mux)
        _, err = process.communicate(timeout=60)
        board.poll()
        reply = answered_once(board, "Q1SEND", "greet me")
        check(process.returncode == 0 and reply is not None and
              reply.body[0] ==
              "Hello John  your message arrived at Q9BRD as follows",
              f"callbookd: {reply}, {err!r}")
    finally:
        callbookd.terminate()
        callbookd.wait(timeout=20)


def main():
    if not ba.ADAPTER.exists():
        print(f"FAILED: no adapter at {ba.ADAPTER}")
        return 1
    for function in (a_local_request, forwarded_requests_in_both_forms,
                     several_in_one_export, an_empty_poll_writes_nothing,
                     an_import_file_still_there,
                     the_host_writing_while_the_adapter_claims,
                     what_is_no_private_request_to_echo_is_held,
                     a_stop_waits_for_the_end_of_the_run,
                     a_block_the_host_cut_short, setups_it_refuses,
                     a_config_caught_while_the_host_rewrites_it,
                     help_version_and_wrong_arguments,
                     a_publication_deleted_unread_goes_again,
                     an_answering_process_that_ends_before_its_hold,
                     greeted_by_callbookd):
        case(function)
    if AS_ROOT:
        case(a_held_request_and_its_release, user="nobody")
        case(a_note_the_outbox_could_not_take_goes_at_the_next_poll,
             user="nobody")
        case(run_as_another_user_than_the_hosts)
    else:
        print("not root: the cases run as nobody are skipped")
    return ba.CHECKS.summary("echoback-bpq runs")


if __name__ == "__main__":
    sys.exit(main())
