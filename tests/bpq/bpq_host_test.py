#!/usr/bin/env python3
"""The imitation of LinBPQ's side (bpq_host.py) against the bytes the real
host wrote and stored: its export of a local user's and a forwarded request,
its import of a reply and a run report, and what it made of in-files that
try its reading rules. If this fails, every bpq suite tests against a
wrong host.

  bpq_host_test.py
"""

import calendar
import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import bpq_host  # noqa: E402
from checks import Checks  # noqa: E402

CHECKS = Checks()
check = CHECKS.check


def at(stamp):
    """A UTC time written yymmddhhmm."""
    return float(calendar.timegm((2000 + int(stamp[:2]), int(stamp[2:4]),
                                  int(stamp[4:6]), int(stamp[6:8]),
                                  int(stamp[8:10]), 0)))


class Clock:
    def __init__(self, stamp):
        self.now = at(stamp)

    def __call__(self):
        return self.now


def case(function):
    with tempfile.TemporaryDirectory(prefix="bpq-host-") as root:
        clock = Clock("2612311402")
        host = bpq_host.Host(root, clock=clock)
        function(host.build(first_number=41), clock)


# Two requests in one export, as the host wrote them.
EXPORT = (
    b"SP ECHO < Q1LOC $41_Q9BRD\r\n"
    b"path check from the club station\r\n"
    b"R:261231/1402Z 41@Q9BRD.#TEST.XX LinBPQ6.0.25\r\n"
    b"\r\n"
    b"Testing the route, please answer.\r\n"
    b"73 Anna\r\n"
    b"/EX\r\n"
    b"SP ECHO @ Q9BRD < Q1FAR $2207_Q1HUB\r\n"
    b"does this reach the coast\r\n"
    b"R:261231/1405Z 42@Q9BRD.#TEST.XX LinBPQ6.0.25\r\n"
    b"R:261231/1311Z 8812@Q3NODE.#EX.AREA LinBPQ6.0.24\r\n"
    b"R:261231/1207Z @:Q2NODE.#EX.AREA #:4701 [Town1]\r\n"
    b"R:261231/1100Z 2207@Q1HUB.#EX.AREA LinBPQ6.0.23\r\n"
    b"\r\n"
    b"Greetings from the hills.\r\n"
    b"/EX\r\n")
ROUTE = ["R:261231/1311Z 8812@Q3NODE.#EX.AREA LinBPQ6.0.24",
         "R:261231/1207Z @:Q2NODE.#EX.AREA #:4701 [Town1]",
         "R:261231/1100Z 2207@Q1HUB.#EX.AREA LinBPQ6.0.23"]

# A reply and its run report, as the adapter publishes them.
IMPORT = (
    b"SP Q1FAR @ Q1HUB < Q9BRD\r\nMessage verification\r\n"
    b"Hello  your message arrived at Q9BRD as follows\r\n"
    b"From    : Q1FAR @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\n"
    b"Msgid   : 2207_Q1HUB\r\nSubject : does this reach the coast\r\n"
    b"Q1HUB!Q2NODE!Q3NODE!Q9BRD\r\n"
    b"By Echoback   V2.13A - message verification for mailbox hosts\r\n"
    b"/EX\r\n"
    b"SP Q9OP < Q9BRD\r\nEchoback report >12-31-2026 14:05:40\r\n\r\n"
    b"From   Q1FAR @ Q1HUB >  ECHO @ Q9BRD\r\n       2207_Q1HUB\r\n"
    b"/EX\r\n")

# In-files tried on the real host: what it logged as imported, and what it
# stored (title, FROM, @, text lines).
RULES = [
    ("one word ends the import; a lone CR, Ctrl-Z, an invalid first line",
     b"SP Q1LOC < Q9BRD\n"
     b"T01 a title of more than sixty characters, cut by the host at sixty\n"
     b"LF only line\nkeep this\rlost after a lone CR\n/ex\n"
     b"\r\n\n"
     b"SP Q1LOC @ Q9BRD < q1abc\r\nT02 lower-case from, ctrl-z\r\n"
     b"before\x1aafter\r\n"
     b"SP Q1LOC < Q9BRD\r\nT03 after the ctrl-z line\r\nbody three\r\n"
     b"/EX\r\n"
     b"SP Q1LOC < Q9BRD junk\r\nT04 invalid first line\r\nbody four\r\n"
     b"/EX\r\n"
     b"SP Q1LOC < Q9BRD\r\nT05 after the invalid one\r\nbody five\r\n"
     b"/EX\r\n"
     b"hello\r\n"
     b"SP Q1LOC < Q9BRD\r\nT06 never imported\r\nbody six\r\n/EX\r\n",
     4,
     [("T01 a title of more than sixty characters, cut by the host a",
       "Q9BRD", "", ["LF only line", "keep this"]),
      ("T02 lower-case from, ctrl-z", "q1abc", "Q9BRD", ["before\rafter"]),
      ("T03 after the ctrl-z line", "Q9BRD", "", ["body three"]),
      ("T05 after the invalid one", "Q9BRD", "", ["body five"])]),
    ("blanks end the import; /EX with a blank is text; a Ctrl-Z line",
     b"SP Q1LOC < Q9BRD\r\nT07 slash ex with a blank\r\n/EX \r\n"
     b"still text\r\n/EX\r\n"
     b"SP Q1LOC < Q9BRD\r\nT08 ctrl-z alone\r\nbody eight\r\n\x1a\r\n"
     b"SP Q1LOC < Q9BRD\r\nT09 after ctrl-z alone\r\nbody nine\r\n/EX\r\n"
     b"   \r\n"
     b"SP Q1LOC < Q9BRD\r\nT10 after blanks\r\nbody ten\r\n/EX\r\n",
     3,
     [("T07 slash ex with a blank", "Q9BRD", "", ["/EX ", "still text"]),
      ("T08 ctrl-z alone", "Q9BRD", "", ["body eight"]),
      ("T09 after ctrl-z alone", "Q9BRD", "", ["body nine"])]),
    ("a last message without /EX is counted and dropped",
     b"SP Q1LOC < Q9BRD\r\nT11 complete\r\nbody eleven\r\n/EX\r\n"
     b"SP Q1LOC < Q9BRD\r\nT12 no end\r\nbody twelve\r\n",
     2,
     [("T11 complete", "Q9BRD", "", ["body eleven"])]),
]


# --- the cases --------------------------------------------------------------

def export_of_a_local_and_a_forwarded_request(host, clock):
    local = host.queue_local("Q1LOC", "path check from the club station",
                             ["Testing the route, please answer.",
                              "73 Anna"])
    clock.now = at("2612311405")
    host.queue_forwarded("Q1FAR", "does this reach the coast",
                         ["Greetings from the hills."], ROUTE,
                         bid="2207_Q1HUB")
    result = host.poll()
    check(host.out_file.read_bytes() == EXPORT,
          f"export: {host.out_file.read_bytes()!r}")
    check([m.number for m in result.exported] == [41, 42] and
          result.written == len(EXPORT) and local.bid == "41_Q9BRD",
          f"export: {result}")
    check(host.queued() == [] and
          [m.status for m in host.messages()] == ["F", "F"],
          "export: the requests are marked forwarded")
    # The next poll appends nothing, and a file moved away is made again.
    host.out_file.rename(host.spool / "claimed")
    host.poll()
    check(host.out_file.read_bytes() == b"" and
          (host.spool / "claimed").read_bytes() == EXPORT,
          "an empty poll makes an empty out-file")


def routes_in_both_forms(host, clock):
    message = host.queue_forwarded(
        "Q1FAR", "two forms", ["hi"],
        [("Q1HUB", "number"), ("Q2NODE", "colon"), ("Q3NODE", "number")])
    lines = message.body
    check(lines[0].endswith(" 1002@Q3NODE.#EX.AREA LinBPQ6.0.25") and
          lines[1].endswith(" @:Q2NODE.#EX.AREA #:1001") and
          lines[2].endswith(" 1000@Q1HUB.#EX.AREA LinBPQ6.0.25") and
          lines[3:] == ["", "hi"] and message.bid == "1000_Q1HUB",
          f"both forms: {lines}, {message.bid}")
    check([bpq_host.r_board(line) for line in ROUTE] ==
          ["Q3NODE", "Q2NODE", "Q1HUB"], "the board of an R: line")


def import_of_a_reply_and_a_report(host, clock):
    host.import_file.write_bytes(IMPORT)
    result = host.poll()
    reply, report = host.stored()
    check(result.counted == 2 and not host.import_file.exists(),
          f"import: {result}")
    check((reply.kind, reply.to, reply.at, reply.sender, reply.title,
           reply.bid) == ("P", "Q1FAR", "Q1HUB", "Q9BRD",
                          "Message verification", "41_Q9BRD") and
          reply.body[0].startswith("Hello  your") and
          reply.body[-1].startswith("By Echoback") and len(reply.body) == 7,
          f"import: the reply {reply}")
    check((report.to, report.at, report.sender, report.bid,
           report.body[0]) == ("Q9OP", "", "Q9BRD", "42_Q9BRD", "") and
          report.text.endswith("       2207_Q1HUB\r\n"),
          f"import: the report {report}")
    check(host.out_file.read_bytes() == b"",
          "import: a reply to another board is not exported")


def reading_rules_seen_on_the_host(host, clock):
    for what, data, counted, expected in RULES:
        host.import_file.write_bytes(data)
        before = len(host.stored())
        result = host.poll()
        stored = [(m.title, m.sender, m.at, m.body)
                  for m in host.stored()[before:]]
        check(result.counted == counted and stored == expected and
              not host.import_file.exists(),
              f"{what}: counted {result.counted}, stored {stored}")


def unlinked_by_name_also_when_the_open_fails(host, clock):
    host.import_file.symlink_to(host.spool / "nowhere")
    result = host.poll()
    check(result.import_error is not None and
          not os.path.lexists(host.import_file),
          f"a dangling in-file: {result}")
    late = b"SP Q1LOC < Q9BRD\r\nlinked too late\r\nx\r\n/EX\r\n"
    result = host.poll(before_unlink=lambda: host.import_file.write_bytes(
        late))
    check(result.counted == 0 and result.import_error is not None and
          not host.import_file.exists() and host.stored() == [],
          "an in-file linked between the failed open and the unlink is lost")


def a_reply_to_echo_comes_back_in_the_same_poll(host, clock):
    host.import_file.write_bytes(b"SP ECHO < Q9BRD\r\nloop\r\nagain\r\n"
                                 b"/EX\r\n")
    result = host.poll()
    check([m.title for m in result.exported] == ["loop"] and
          host.out_file.read_bytes().startswith(
              b"SP ECHO < Q9BRD $41_Q9BRD\r\nloop\r\n"
              b"R:261231/1402Z 41@Q9BRD.#TEST.XX LinBPQ6.0.25\r\n\r\n"
              b"again\r\n/EX\r\n"),
          f"a reply to ECHO: {host.out_file.read_bytes()!r}")


def held_and_refused(host, clock):
    held = host.queue_local("SYSOP1", "no digit last", ["x"])
    host.import_file.write_bytes(
        b"SP Q1LOC < Q9BRD $7_Q1HUB\r\none\r\nx\r\n/EX\r\n"
        b"SP Q1LOC < Q9BRD $7_Q1HUB\r\nsame BID\r\nx\r\n/EX\r\n"
        b"SP Q1LOC < Q9BRD\r\ntwice here\r\n"
        b"R:261231/1400Z 5@Q9BRD.#TEST.XX\r\n"
        b"R:261231/1300Z 3@Q9BRD.#TEST.XX\r\n\r\nx\r\n/EX\r\n")
    result = host.poll()
    check(held.status == "H" and result.exported == [] and
          result.counted == 2 and
          [(m.title, m.status) for m in result.imported] ==
          [("one", "N"), ("twice here", "H")],
          f"held and refused: {held}, {result}")


def written_in_pieces_into_a_renamed_file(host, clock):
    for n in range(3):
        host.queue_local("Q1LOC", f"request {n}", ["x" * 70] * 3)
    claimed = host.spool / "claimed.1"
    seen = []

    def between(n):
        if n == 0:
            host.out_file.rename(claimed)
        seen.append(claimed.stat().st_size)
    result = host.poll(piece=100, pause=0.01, between=between)
    data = claimed.read_bytes()
    check(data.count(b"/EX\r\n") == 3 and len(data) == result.written and
          seen == list(range(0, result.written, 100)) and
          not host.out_file.exists(),
          f"pieces: seen {seen}, {result.written} bytes")
    running = host.start_poll()
    check(running.join().written == 0 and host.out_file.exists(),
          "the next poll makes the out-file again")


def connect_scripts_as_the_host_reads_them(host, clock):
    table = [
        ("IMPORT /s/in.txt DELETE|FILE /s/out.txt",
         ("/s/in.txt", True, "/s/out.txt", [])),
        ("IMPORT /s/in.txt delete|FILE /s/out.txt ADDCRLF",
         ("/s/in.txt", True, "/s/out.txt", [])),
        ("IMPORT /s/in.txt  DELETE|FILE /s/out.txt",
         ("/s/in.txt", False, "/s/out.txt", [])),
        ("IMPORT /s/in.txt DELETE |FILE /s/out.txt",
         ("/s/in.txt", False, "/s/out.txt", [])),
        ("IMPORT /s/in.txt DELETE| FILE /s/out.txt",
         ("/s/in.txt", True, None, [" FILE /s/out.txt"])),
        ("FILE /s/out.txt|IMPORT /s/in.txt DELETE",
         (None, False, "/s/out.txt", [])),
        ("||IMPORT /s/in.txt DELET||FILE /s/out.txt,x",
         ("/s/in.txt", False, "/s/out.txt", [])),
        ("IMPORT /s/in.txt DELETE|FILE q1abc@example.net",
         ("/s/in.txt", True, None, [])),
    ]
    for script, expected in table:
        s = bpq_host.read_script(script)
        got = (s.import_file, s.delete, s.out_file, s.commands)
        check(got == expected, f"script {script!r}: {got}")
    check(bpq_host.read_script(table[1][0]).add_crlf, "ADDCRLF")


def config_rewritten_in_place(host, clock):
    host.add_partner("2E0XYZ", ATCalls="2E0XYZ",
                     ConnectScript="FILE /var/archive.txt")
    sizes = []
    host.rewrite_config(pause=0, piece=1000,
                        between=lambda n: sizes.append(
                            host.config.stat().st_size))
    text = host.config.read_text()
    check(sizes[0] == 0 and sizes[1:] == list(range(1000, len(text), 1000)),
          f"rewrite: sizes {sizes}")
    check('  H-Route = "#TEST.XX";\n' in text and
          '  Prompt = "de Q9BRD>\\r\\n";\n' in text and
          "  *2E0XYZ : \n  {\n" in text and
          "  LastHouseKeepingTime = 1798675200L;\n" in text and
          "  PR = 30.0;\n" in text and
          f'    ConnectScript = "{host.script}";\n' in text,
          f"rewrite: layout {text[:300]!r}")
    again = bpq_host.Host(host.bpqdir)
    check(again.board == "Q9BRD" and again.script == host.script,
          "the setup is kept for the next Host on the folder")


def main():
    for function in (export_of_a_local_and_a_forwarded_request,
                     routes_in_both_forms,
                     import_of_a_reply_and_a_report,
                     reading_rules_seen_on_the_host,
                     unlinked_by_name_also_when_the_open_fails,
                     a_reply_to_echo_comes_back_in_the_same_poll,
                     held_and_refused,
                     written_in_pieces_into_a_renamed_file,
                     connect_scripts_as_the_host_reads_them,
                     config_rewritten_in_place):
        case(function)
    return CHECKS.summary("bpq host imitation")


if __name__ == "__main__":
    sys.exit(main())
