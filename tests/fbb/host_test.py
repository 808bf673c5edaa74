#!/usr/bin/env python3
"""echoback-fbb under the real mailbox host: Debian's xfbbd, end to end.

Builds a private host tree, starts xfbbd in a network namespace of its own
(loopback only) with echoback-fbb as its server ECHO and callbookd serving
the example callbook, sends requests the way the host gets them (typed at
its console, or forwarded into its import file), and checks what the host
stored: the replies, byte for byte, and the run reports, each a message of
its own; a failure held with the sysop told, the host answering on
afterwards; no temporary file, work folder or lock left behind.

  host_test.py [--adapter PATH] [--callbookd PATH] [--callbook CSV]

The paths default to the environment (ECHOBACK_FBB, CALLBOOKD) and then to
the build tree build/default. Runs as root (the namespace); without xfbbd
(Debian package fbb) it fails.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import fbb_host  # noqa: E402
from checks import Checks  # noqa: E402
from fbb_host import BOARD, SYSOP, Host, HostError  # noqa: E402

TOP = Path(__file__).resolve().parents[2]
BY = b"By Echoback   V2.13A - message verification for mailbox hosts\r\n"
IMPORT_WAIT = 90  # the host reads its import file at least once a minute
NAMESPACE_MARK = "ECHOBACK_FBB_SUITE_NAMESPACE"


def arguments():
    parser = argparse.ArgumentParser()
    build = TOP / "build" / "default"
    parser.add_argument("--adapter", default=os.environ.get(
        "ECHOBACK_FBB", build / "fbb" / "echoback-fbb"))
    parser.add_argument("--callbookd", default=os.environ.get(
        "CALLBOOKD", build / "callbook" / "callbookd"))
    parser.add_argument("--callbook", default=os.environ.get(
        "CALLBOOK_CSV", TOP / "examples" / "callbook" / "callbook.csv"))
    return parser.parse_args()


def enter_namespace():
    """Runs the suite again in a network namespace of its own, where the
    host's ports (it listens on every address) are reachable from nowhere
    else."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    os.environ[NAMESPACE_MARK] = "1"
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    os.execvp(unshare[0], unshare + ["--", sys.executable] + sys.argv)


class Suite(Checks):
    def __init__(self, host):
        super().__init__()
        self.host = host
        self.seen = 0

    def new_messages(self):
        messages = [m for m in self.host.messages() if m.number > self.seen]
        if messages:
            self.seen = messages[-1].number
        return messages

    def wait_for_messages(self, predicate, what):
        """Waits (bounded) until the new messages satisfy `predicate`."""
        found = []

        def ready():
            found[:] = [m for m in self.host.messages()
                        if m.number > self.seen]
            return predicate(found)
        try:
            self.host.wait_for(ready, IMPORT_WAIT, what)
        except HostError as error:
            self.check(False, f"{what}: {error}; stored: {found}")
        if found:
            self.seen = found[-1].number
        return found

    def clean(self, case):
        var = self.host.var
        left = sorted(p.name for p in var.glob("l_serv*.in"))
        self.check(not left, f"{case}: temporary files left: {left}")
        self.check(not self.host.lock_left_behind(),
                   f"{case}: {self.host.lock_file.name} left behind")
        work = sorted(p.name for p in (var / "echoback").glob("work.*"))
        self.check(not work, f"{case}: work folders left: {work}")
        self.check(self.host.running(), f"{case}: xfbbd is not running")


def reply_body(greeting, header, path):
    return (f"Hello {greeting} your message arrived at {BOARD} as follows\r\n"
            .encode() + header + path + b"\r\n" + BY)


def route_lines(boards):
    return b"".join(f"R:261223/{1000 + i:04d}Z @:{b}.#EXAMPLE.AREA\r\n"
                    .encode() for i, b in enumerate(boards))


def forwarded(sender, home, bid, title, boards_newest_first):
    return (f"SP ECHO @ {BOARD} < {sender} ${bid}\n{title}\n".encode() +
            route_lines(boards_newest_first) +
            f"\r\nhello from {sender}\r\n73 de {sender}\r\n/EX\n".encode())


def held_files(host):
    held = host.var / "echoback" / "held"
    return sorted(held.iterdir()) if held.exists() else []


def by_title(messages, title):
    return [m for m in messages if m.title == title]


def server_errors(messages):
    """The host's notes of a server that failed; their title ends in
    blanks."""
    return [m for m in messages if m.title.startswith("*** SERVER ERROR ***")]


# --- the cases ----------------------------------------------------------------

def typed_at_the_console(suite):
    """A local user's request: no R: line, the user at this board."""
    host = suite.host
    host.send("ECHO", "console test", ["hello"])
    found = suite.wait_for_messages(lambda m: len(m) >= 3,
                                    "the typed request and its answers")
    request = [m for m in found if m.to == "ECHO"]
    replies = by_title(found, "Message verification")
    reports = [m for m in found if m.title.startswith("Echoback report >")]
    suite.check(len(request) == 1 and request[0].status == "K",
                f"typed: the request is stored and killed: {request}")
    suite.check(len(replies) == 1 and replies[0].sender == BOARD and
                replies[0].to == SYSOP and replies[0].at == "",
                f"typed: one reply from {BOARD} to {SYSOP}: {replies}")
    if replies:
        expected = reply_body(
            "", f"From    : {SYSOP} @ {BOARD}\r\nTo      : ECHO @ {BOARD}\r\n"
            "Subject : console test\r\n".encode(), BOARD.encode())
        suite.check(replies[0].body == expected,
                    f"typed: reply body {replies[0].body!r}")
    suite.check(len(reports) == 1 and reports[0].to == SYSOP and
                reports[0].sender == BOARD and reports[0].at == "" and
                reports[0].body ==
                f"\r\nFrom   {SYSOP} @ {BOARD} >  ECHO @ {BOARD}\r\n\r\n"
                .encode(),
                f"typed: one report from {BOARD} to the sysop {SYSOP}: "
                f"{reports}")
    suite.clean("typed")


def two_forwarded_in_one_import(suite):
    """Two forwarded requests in one import: each answered to the sender at
    its home board, a long path folded, the greeting from callbookd."""
    host = suite.host
    long_path = [f"Q{n % 10}NOD{chr(65 + n)}" for n in range(11, -1, -1)]
    host.inject(forwarded("Q1SEND", "Q1HUB", "4711_Q1HUB", "test of the path",
                          ["Q3NODE", "Q2NODE", "Q1HUB"]) +
                forwarded("Q2OTH", "Q0NODA", "88_Q0NODA", "the long way",
                          long_path))
    host.kick()
    found = suite.wait_for_messages(
        lambda m: len(by_title(m, "Message verification")) >= 2 and
        len([x for x in m if x.title.startswith("Echoback report")]) >= 2,
        "two replies and two reports")
    replies = {m.to: m for m in by_title(found, "Message verification")}
    first, second = replies.get("Q1SEND"), replies.get("Q2OTH")
    suite.check(first is not None and first.at == "Q1HUB" and
                first.sender == BOARD,
                f"forwarded: reply to Q1SEND at Q1HUB: {found}")
    if first:
        suite.check(first.body == reply_body(
            "John ", b"From    : Q1SEND @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\n"
            b"Subject : test of the path\r\n", b"Q1HUB!Q2NODE!Q3NODE!Q9BRD"),
            f"forwarded: reply body {first.body!r}")
    suite.check(second is not None and second.at == "Q0NODA",
                f"forwarded: reply to Q2OTH at Q0NODA: {found}")
    if second:
        hops = "!".join(reversed(long_path)).encode()
        folded = hops[:hops.index(b"Q0NODK")] + b"\r\n" + b" " * 10 + \
            hops[hops.index(b"Q0NODK"):] + b"!Q9BRD"
        suite.check(second.body == reply_body(
            "", b"From    : Q2OTH @ Q0NODA\r\nTo      : ECHO @ Q9BRD\r\n"
            b"Subject : the long way\r\n", folded),
            f"forwarded: folded reply body {second.body!r}")
    reports = [m for m in found if m.title.startswith("Echoback report >")]
    entries = sorted(m.body.split(b"\r\n")[1] for m in reports)
    suite.check(entries == [
        b"From   Q1SEND @ Q1HUB >  ECHO @ Q9BRD",
        b"From   Q2OTH @ Q0NODA >  ECHO @ Q9BRD"] and
        all(m.to == SYSOP and m.sender == BOARD for m in reports),
        f"forwarded: a report of its own per request, to the sysop: "
        f"{reports}")
    suite.clean("forwarded")


def failure_held_and_the_host_answers_on(suite):
    """A request the responder cannot answer (its path is longer than a
    line the responder reads) is held, the sysop told; the next request in
    the same import is answered."""
    host = suite.host
    before = held_files(host)
    boards = [f"N{n:05d}" for n in range(5000)]
    host.inject(forwarded("Q3FAR", "N04999", "1_N04999", "too far", boards) +
                forwarded("Q1SEND", "Q1HUB", "4712_Q1HUB", "after the failure",
                          ["Q1HUB"]))
    host.kick()
    found = suite.wait_for_messages(
        lambda m: any(x.to == "Q1SEND" for x in m) and
        any(x.title == "Echoback: a request was held" for x in m),
        "the hold note and the next reply")
    held = [p for p in held_files(host) if p not in before]
    suite.check(len(held) == 1 and
                held[0].read_bytes().startswith(b"SP ECHO < Q3FAR\n"),
                f"failure: the request kept in the held folder: {held}")
    notes = by_title(found, "Echoback: a request was held")
    suite.check(len(notes) == 1 and notes[0].to == SYSOP and held and
                str(held[0]).encode() in notes[0].body and
                b"Q3FAR" in notes[0].body,
                f"failure: the sysop told, naming the held file: {notes}")
    log = (host.var / "echoback" / "ERROR.LOG").read_bytes()
    suite.check(held and b"Execution error # 5\r\n" in log and
                f"held {held[0]}".encode() in log,
                f"failure: ERROR.LOG has the record: {log[-400:]!r}")
    suite.check(not [m for m in found if m.to == "Q3FAR"],
                "failure: no reply to the held request")
    suite.check(len([m for m in found if m.to == "Q1SEND"]) == 1,
                f"failure: the next request answered: {found}")
    suite.clean("failure")


def long_title_and_a_board_the_host_refuses(suite):
    """A title the host cuts puts its overflow before the R: lines: the
    reply still goes to the home board. A home board the host would throw
    the reply away for is held, the sysop told."""
    host = suite.host
    before = held_files(host)
    title = ("0123456789" * 20)[:80]
    host.inject(forwarded("Q1LONG", "Q1HUB", "4713_Q1HUB", title,
                          ["Q2NODE", "Q1HUB"]) +
                forwarded("Q1ODD", "Q1HUBXY", "4714_Q1HUBX", "odd home",
                          ["Q2NODE", "Q1HUBXY"]))
    host.kick()
    # The note names the refused board: a note of an earlier case that the
    # host stores late must not end the wait.
    found = suite.wait_for_messages(
        lambda m: any(x.to == "Q1LONG" for x in m) and
        any(x.title == "Echoback: a request was held" and
            b"Q1HUBXY" in (x.body or b"") for x in m),
        "the long title's reply and the hold note")
    replies = [m for m in found if m.to == "Q1LONG"]
    suite.check(len(replies) == 1 and replies[0].at.startswith("Q1HUB") and
                b"\r\nQ1HUB!Q2NODE!Q9BRD\r\n" in (replies[0].body or b""),
                f"long title: reply to Q1LONG at Q1HUB: {replies}")
    held = [p for p in held_files(host) if p not in before]
    notes = [n for n in by_title(found, "Echoback: a request was held")
             if b"Q1HUBXY" in (n.body or b"")]
    suite.check(len(held) == 1 and b"< Q1ODD\n" in held[0].read_bytes() and
                len(notes) == 1 and
                not [m for m in found if m.to == "Q1ODD"],
                f"refused board: held {held}, notes {notes}, {found}")
    suite.clean("long title")


def lock_held_by_another(suite, adapter):
    """Another program holds the import lock: the adapter waits for it a
    bounded time, holds the request, leaves the lock alone; run again on
    the held file once the lock is gone, it answers."""
    host = suite.host
    before = held_files(host)
    host.take_lock()
    try:
        host.send("ECHO", "while locked", ["x"])
        suite.check(host.lock_file.exists(),
                    "lock: the other program's lock was removed")
    finally:
        host.lock_file.unlink()
    found = suite.new_messages()
    held = [p for p in held_files(host) if p not in before]
    suite.check(len(held) == 1 and
                held[0].read_bytes().startswith(b"SP ECHO < Q9OP\n"),
                f"lock: the request held: {held}")
    suite.check(not by_title(found, "Message verification"),
                f"lock: nothing imported: {found}")
    suite.clean("lock")
    if len(held) != 1:
        return
    release = subprocess.run([str(adapter), str(held[0])], env=host.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=60)
    suite.check(release.returncode == 0 and not held[0].exists(),
                f"release: answered and removed: {release.returncode} "
                f"{release.stdout!r}")
    host.kick()
    notice_title = "Echoback: 1 request was held"
    found = suite.wait_for_messages(
        lambda m: any(x.to == SYSOP and x.title == "Message verification"
                      for x in m) and by_title(m, notice_title),
        "the released reply and the notice of the hold")
    replies = [m for m in found if m.title == "Message verification"]
    suite.check(len(replies) == 1 and
                b"Subject : while locked\r\n" in (replies[0].body or b""),
                f"release: the reply imported: {replies}")
    # The sysop could not be told while the lock was held: the release,
    # the next run to write the import file, tells of it.
    notices = by_title(found, notice_title)
    suite.check(len(notices) == 1 and notices[0].to == SYSOP and
                f"  kept as {held[0]}\r\n".encode() in notices[0].body and
                b"held the import file's lock" in notices[0].body,
                f"release: the notice of the hold {notices}")
    suite.clean("release")


def answer_saved(suite, adapter, case, saved, text):
    """Saves `text` as the file `saved`, runs the adapter on it as the host
    would, and returns the replies the host then imports."""
    saved.write_bytes(text)
    run = subprocess.run([str(adapter), str(saved)], env=suite.host.env(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=60)
    suite.check(run.returncode == 0,
                f"{case}: the saved text answered: {run.stdout!r}")
    suite.host.kick()
    found = suite.wait_for_messages(
        lambda m: by_title(m, "Message verification"), "the saved reply")
    return by_title(found, "Message verification")


def kept_in_a_note_when_the_folder_is_unusable(suite, adapter):
    """The adapter's folder unusable (a file in its place): the host stores
    the note to the sysop that holds the request's text; that text, saved
    from the stored message and run once the folder is back, is answered
    as the request would have been."""
    host = suite.host
    base = host.var / "echoback"
    aside = host.var / "echoback.aside"
    title = "Echoback: a request could not be kept"
    base.rename(aside)
    base.write_bytes(b"")
    try:
        host.send("ECHO", "while unusable", ["x"])
        found = suite.wait_for_messages(lambda m: by_title(m, title),
                                        "the note holding the request")
    finally:
        base.unlink()
        aside.rename(base)
    notes = by_title(found, title)
    dashes = b"-" * 66 + b"\r\n"
    body = (notes[0].body or b"") if notes else b""
    text = body[body.find(dashes) + len(dashes):]
    suite.check(len(notes) == 1 and notes[0].to == SYSOP and
                dashes in body and
                text.startswith(b"SP ECHO < Q9OP\r\nwhile unusable\r\n"),
                f"unusable: the note holding the request {notes}")
    replies = answer_saved(suite, adapter, "unusable",
                           host.root / "saved-from-the-note.in", text)
    expected = reply_body(
        "", f"From    : {SYSOP} @ {BOARD}\r\nTo      : ECHO @ {BOARD}\r\n"
        "Subject : while unusable\r\n".encode(), BOARD.encode())
    suite.check(len(replies) == 1 and replies[0].body == expected,
                f"unusable: the reply of the saved text {replies}")
    suite.clean("unusable")


def the_server_gone_while_the_host_runs(suite, adapter):
    """The package removed while the host runs: the server's link leads
    nowhere. The host sends the sysop its SERVER ERROR and kills the
    request, whose one copy is then DATA/l_servNN.in; once the adapter is
    back, a copy of that file is answered as the request would have been."""
    host = suite.host
    link = host.sdir / "echo"
    link.unlink()
    link.symlink_to(host.root / "removed" / "echoback-fbb")
    try:
        host.send("ECHO", "while removed", ["x"])
        found = suite.wait_for_messages(
            lambda m: server_errors(m), "the host's note of the failed server")
    finally:
        link.unlink()
        link.symlink_to(host.adapter)
    errors = server_errors(found)
    requests = [m for m in found if m.to == "ECHO"]
    suite.check(len(errors) == 1 and errors[0].to == SYSOP and
                b"Error starting server ECHO (echo)" in (errors[0].body or b"")
                and len(requests) == 1 and requests[0].status == "K" and
                not by_title(found, "Message verification"),
                f"gone: the request killed, unanswered, the sysop told: "
                f"{found}")
    left = [p for p in host.var.glob("l_serv*.in")
            if b"while removed" in p.read_bytes()]
    suite.check(len(left) == 1, f"gone: the request's one copy: {left}")
    if len(left) != 1:
        return
    copy = left[0].read_bytes()
    left[0].unlink()
    replies = answer_saved(suite, adapter, "gone",
                           host.root / "saved-from-l_serv.in", copy)
    suite.check(len(replies) == 1 and
                b"Subject : while removed\r\n" in (replies[0].body or b""),
                f"gone: the reply of the saved copy {replies}")
    suite.clean("gone")


# --- the run ------------------------------------------------------------------

def main():
    args = arguments()
    if shutil.which("xfbbd") is None or shutil.which("xfbbC") is None:
        print("FAILED: xfbbd is not installed (Debian package fbb)")
        return 1
    for name in ("adapter", "callbookd", "callbook"):
        if not Path(getattr(args, name)).exists():
            print(f"FAILED: no {name} at {getattr(args, name)}")
            return 1
    enter_namespace()
    # A stop of the suite goes through the finally clauses below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    adapter = Path(args.adapter).resolve()
    with tempfile.TemporaryDirectory(prefix="echoback-fbb-") as scratch:
        scratch = Path(scratch)
        mux = scratch / "mux"
        mux.mkdir()
        callbook_env = {"ECHOBACK_MUX_DIR": str(mux)}
        callbookd = subprocess.Popen(
            [str(args.callbookd), str(args.callbook)],
            env={**os.environ, **callbook_env}, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=fbb_host._die_with_parent)
        host = Host(scratch / "host", adapter,
                    {**callbook_env, "SAMAPI": ""})
        suite = Suite(host)
        try:
            deadline = time.monotonic() + 30
            while not (mux / "mux-99.sock").exists():
                if time.monotonic() > deadline or callbookd.poll() is not None:
                    raise HostError("callbookd did not come up")
                time.sleep(0.05)
            host.build()
            host.initialise()
            host.start()
            for case in (typed_at_the_console, two_forwarded_in_one_import,
                         failure_held_and_the_host_answers_on,
                         long_title_and_a_board_the_host_refuses):
                case(suite)
            lock_held_by_another(suite, adapter)
            kept_in_a_note_when_the_folder_is_unusable(suite, adapter)
            the_server_gone_while_the_host_runs(suite, adapter)
        except (HostError, subprocess.TimeoutExpired, OSError) as error:
            suite.check(False, f"the host: {error}")
        finally:
            host.stop()
            callbookd.terminate()
            callbookd.wait(timeout=20)
    return suite.summary("echoback-fbb under xfbbd")


if __name__ == "__main__":
    sys.exit(main())
