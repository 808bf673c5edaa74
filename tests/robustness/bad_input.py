#!/usr/bin/env python3
"""Bad input, tried for real: each case is one run of the binary in a fresh
directory holding the typical configuration and an earlier reply, with the
case's input, configuration or command tail. Every case must take the end
it is expected to take, show that end's console message and lose nothing:
the earlier reply stays byte for byte and gains complete blocks only, and
the input stays unless the run ended normally.

Usage: bad_input.py ECHOBACK_BINARY [--markdown] [CASE...]
With --markdown the outcomes are printed as the table of
docs/robustness.md; names of cases run only those.
"""

import os
import random
import shutil
import sys
import tempfile

import robust as r

MSG = (b"From    : Q1SEND @ Q1HUB\r\nTo      : Q1ECHO @ Q9BOARD\r\n"
       b"Subject : test\r\nthe line after the subject\r\n")
FORBIDDEN = [chr(c) for c in range(1, 32)] + list('"+,;<=>[]|:\\')


def noise(size, seed, without=b""):
    """Random bytes; `without` names bytes to leave out."""
    data = random.Random(seed).randbytes(size)
    return data.translate(None, without)


def big_file(directory, name, head, line, total, tail=b""):
    """Writes `head`, then copies of `line` up to about `total` bytes."""
    with open(os.path.join(directory, name), "wb") as f:
        f.write(head)
        chunk = line * max(1, (1 << 20) // len(line))
        written = len(head)
        while written < total:
            f.write(chunk)
            written += len(chunk)
        f.write(tail)


# Each case: name, description of the input, the files (name -> bytes, or a
# function writing big files), the command tail, the expected end, and the
# failure number or missing file the end names.
def cases():
    typical = {"ECHOBACK.CFG": r.CONFIG, r.REPLY_FILE: r.EARLIER_REPLY}

    def with_input(data):
        return {**typical, r.INPUT_FILE: data}

    def hundred_mb_body(d):
        big_file(d, r.INPUT_FILE, MSG, b"x" * 78 + b"\r\n", 100 << 20)

    def hundred_mb_header(d):
        big_file(d, r.INPUT_FILE, MSG.split(b"Subject")[0],
                 b"X-Path  : " + b"h" * 68 + b"\r\n", 100 << 20,
                 b"Subject : big\r\nafter\r\n")

    def many_messages(d):
        with open(os.path.join(d, r.INPUT_FILE), "wb") as f:
            f.write(MSG * 100000)

    yield ("empty input", "an input file of 0 bytes", with_input(b""),
           r.TAIL, r.NORMAL, None, 0)
    yield ("only Ctrl-Z", "an input of the one byte 26", with_input(b"\x1a"),
           r.TAIL, r.NORMAL, None, 0)
    # The end of the data, as stored mailbox files have it: the second
    # message is neither answered nor kept.
    yield ("Ctrl-Z between messages", "two messages with a byte 26 between "
           "them", with_input(MSG + b"\x1a" + MSG), r.TAIL, r.NORMAL, None, 1)
    yield ("random bytes", "64 KiB of random bytes (seed 5)",
           with_input(noise(65536, 5)), r.TAIL, r.NORMAL, None, 0)
    yield ("random bytes around a message",
           "a message between two 16 KiB runs of random bytes without CR and "
           "Ctrl-Z",
           with_input(noise(16384, 6, b"\r\x1a") + b"\r\n" + MSG +
                      noise(16384, 7, b"\r\x1a")),
           r.TAIL, r.NORMAL, None, 1)
    yield ("NUL flood", "1 MiB of NUL bytes", with_input(b"\0" * (1 << 20)),
           r.TAIL, r.NORMAL, None, 0)
    yield ("NULs inside a message",
           "a message with 100,000 NUL bytes in each line",
           with_input(b"".join(line[:5] + b"\0" * 100000 + line[5:] + b"\r\n"
                               for line in MSG.split(b"\r\n")[:-1])),
           r.TAIL, r.NORMAL, None, 1)
    yield ("CR-only line ends", "a message whose lines end with CR alone",
           with_input(MSG.replace(b"\r\n", b"\r")), r.TAIL, r.NORMAL, None, 1)
    yield ("LF-only line ends",
           "a message whose lines end with LF alone: one line of 103 bytes",
           with_input(MSG.replace(b"\r\n", b"\n")), r.TAIL, r.NORMAL, None, 0)
    yield ("LF-only, long", "40,000 bytes of lines ended by LF alone",
           with_input((b"abc\n" * 10000)), r.TAIL, r.TRAP, 5, 0)
    yield ("100 MB message (text)",
           "a message followed by 100 MB of 80-byte text lines",
           hundred_mb_body, r.TAIL, r.NORMAL, None, 1)
    yield ("100 MB message (header)",
           "a message with 100 MB of 80-byte header lines before its subject",
           hundred_mb_header, r.TAIL, r.NORMAL, None, 1)
    yield ("100,000 messages", "100,000 messages of four lines in one input",
           many_messages, r.TAIL, r.NORMAL, None, 100000)
    yield ("40,000-byte line outside a message",
           "a 40,000-byte line before a message", with_input(
               b"y" * 40000 + b"\r\n" + MSG), r.TAIL, r.TRAP, 5, 0)
    yield ("40,000-byte line in a header",
           "a message after a complete one, with a 40,000-byte header line",
           with_input(MSG + MSG.replace(b"To      : Q1ECHO",
                                        b"To      : " + b"z" * 40000)),
           r.TAIL, r.TRAP, 5, 1)
    yield ("40,000-byte line after the subject",
           "a message whose line after the subject has 40,000 bytes",
           with_input(MSG.replace(b"the line after the subject",
                                  b"w" * 40000)), r.TAIL, r.TRAP, 5, 0)
    yield ("folded line past 32,767 bytes",
           "a line after the subject of 14,900 '!': folded it would hold "
           "32,780 bytes", with_input(MSG.replace(
               b"the line after the subject", b"!" * 14900)),
           r.TAIL, r.TRAP, 5, 0)
    yield ("folded line just within 32,767 bytes",
           "a line after the subject of 14,890 '!': folded it holds "
           "32,758 bytes", with_input(MSG.replace(
               b"the line after the subject", b"!" * 14890)),
           r.TAIL, r.NORMAL, None, 1)
    yield ("reply file reaching the file-size limit",
           "two messages under 'ulimit -f 2' (2,048 bytes); the second block "
           "would end past the limit", with_input(MSG + MSG.replace(
               b"Subject", b"X-Path  : " + b"p" * 68 + b"\r\n" * 1 +
               (b"X-Path  : " + b"q" * 68 + b"\r\n") * 30 + b"Subject")),
           r.TAIL, r.TRAP, 61, 1,
           ["sh", "-c", 'ulimit -f 2 && exec "$0" "$@"'])
    yield ("configuration of binary noise",
           "ECHOBACK.CFG holds 4 KiB of random bytes (seed 8)",
           {**with_input(MSG), "ECHOBACK.CFG": noise(4096, 8)},
           r.TAIL, r.NORMAL, None, 1)
    yield ("configuration noise without CR",
           "ECHOBACK.CFG holds 64 KiB of random bytes without CR and Ctrl-Z "
           "(seed 9)",
           {**with_input(MSG),
            "ECHOBACK.CFG": noise(65536, 9, b"\r\x1a")},
           r.TAIL, r.MISSING, "ECHOBACK.CFG", 0)
    for c in FORBIDDEN:
        name = "MSG" + c + "01"
        shown = c if c.isprintable() else f"byte {ord(c)}"
        yield (f"tail with {shown}",
               f"the tail '/ MSG{shown}01', a file of that name + '.IN' "
               "present",
               {**typical, name + ".IN": MSG}, ["/", name], r.QUIET, None, 0)
    yield ("tail '/ SUB/MSG01'",
           "a base name with a directory part; SUB/MSG01.IN present",
           lambda d: (os.mkdir(os.path.join(d, "SUB")),
                      open(os.path.join(d, "SUB", "MSG01.IN"), "wb").write(
                          MSG)), ["/", "SUB/MSG01"], r.QUIET, None, 0)
    yield ("tail '/ ../MSG01'", "a base name naming the parent directory",
           with_input(MSG), ["/", "../MSG01"], r.QUIET, None, 0)
    yield ("tail '/ C:MSG01'", "a base name with a drive letter",
           with_input(MSG), ["/", "C:MSG01"], r.QUIET, None, 0)


def snapshot(directory):
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def try_case(binary, case):
    name, what, files, tail, end, detail, answered, *prefix = case
    directory = tempfile.mkdtemp(prefix="echoback-bad-")
    if callable(files):
        for n, data in {"ECHOBACK.CFG": r.CONFIG,
                        r.REPLY_FILE: r.EARLIER_REPLY}.items():
            with open(os.path.join(directory, n), "wb") as f:
                f.write(data)
        files(directory)
        before = snapshot(directory)
        files = {}
    else:
        before = dict(files)
    run = r.Run(binary, files, tail, cwd=directory,
                prefix=prefix[0] if prefix else None)
    after = run.after = snapshot(directory)
    shutil.rmtree(directory, ignore_errors=True)
    inputs = [n for n in before if n.endswith(".IN")]
    got = r.end_of(run, inputs[0])
    problems = []
    if got != end:
        problems.append(f"ended by {got}, expected {end}")
    reply = after.get(r.REPLY_FILE, b"")
    blocks = reply[len(r.EARLIER_REPLY):]
    if not reply.startswith(r.EARLIER_REPLY) or \
            (blocks and not blocks.endswith(r.BLOCK_END)):
        problems.append("earlier reply lost or a half block written")
    count = blocks.count(b"\r\nBy Echoback   V2.13A")
    if count != answered:
        problems.append(f"{count} reply blocks, expected {answered}")
    kept = all(after.get(n) == before[n] for n in inputs)
    if end != r.NORMAL and not kept:
        problems.append("input lost")
    if run.status != (1 if inputs and kept else 0):
        problems.append(f"exit status {run.status} with the input "
                        f"{'kept' if kept else 'gone'}")
    for n in ("ECHOBACK.CFG",):
        if n in before and after.get(n) != before[n]:
            problems.append(f"{n} changed")
    console = ""
    if got == r.TRAP:
        records = r.error_records(after.get(r.ERROR_LOG, b"")) or []
        number = records[0][0] if len(records) == 1 else None
        if number != detail:
            problems.append(f"error log {records}, expected failure {detail}")
        console = f"Execution Error # {number}  {r.ERROR_TEXTS.get(number)}"
    elif got == r.MISSING:
        console = f"*** Echoback ERROR *** Can't find {detail} Program " \
                  f"aborting"
    elif got == r.NORMAL:
        console = "both status lines"
    if console and got != r.NORMAL and console not in run.console:
        problems.append(f"console lacks {console!r}: {run.console!r}")
    left = []
    left.append("input kept" if kept and inputs else "input deleted")
    left.append(f"reply: earlier bytes + {count} block(s)" if count else
                "reply unchanged")
    if r.REPORT_FILE in after:
        entries = after[r.REPORT_FILE].count(b"\r\nFrom  ") + \
            after[r.REPORT_FILE].startswith(b"From  ")
        left.append(f"report with {entries} "
                    f"entr{'y' if entries == 1 else 'ies'}")
    else:
        left.append("no report")
    if r.ERROR_LOG in after:
        left.append("ERROR.LOG: one record")
    return name, what, got, console or "none", ", ".join(left), \
        " ".join(["/"] if tail == r.TAIL else tail), problems, run.status


def main():
    args = sys.argv[1:]
    binary, markdown = args[0], "--markdown" in args
    wanted = [a for a in args[1:] if a != "--markdown"]
    chosen = [c for c in cases() if not wanted or c[0] in wanted]
    results = r.parallel(lambda c: try_case(binary, c), chosen)
    failures = 0
    if markdown:
        print("| Case | Input | End (exit status) | Console | Left on disk |")
        print("|---|---|---|---|---|")
    forbidden = []
    for name, what, end, console, left, tail, problems, status in results:
        row = (end, status, console, left)
        if markdown and name.startswith("tail with "):
            # One row for all the characters that share an outcome.
            if forbidden and forbidden[-1][0] == row:
                forbidden[-1][1].append(name[len("tail with "):])
            else:
                forbidden.append((row, [name[len("tail with "):]]))
        elif markdown:
            print(f"| {name} | {what} | {end} ({status}) | {console} | "
                  f"{left} |")
        else:
            print(f"{name:<40} {end:<17} {left}")
        for p in problems:
            failures += 1
            print(f"VIOLATION {name}: {p}")
    for (end, status, console, left), chars in forbidden:
        controls = [c for c in chars if c.startswith("byte ")]
        shown = ", ".join(
            (["bytes 1 to 31"] if len(controls) == 31 else controls) +
            [f"`{c}`" for c in chars if c not in controls]).replace(
                "|", "\\|")
        print(f"| tail with a character names may not hold | the tail "
              f"'/ MSG?01' with ? each of: {shown} ({len(chars)} runs), a "
              f"file "
              f"of that name + '.IN' present | {end} ({status}) | {console} | "
              f"{left} |")
    if not markdown:
        r.summary("bad_input", [f"Bad input: {len(results)} cases, "
                                f"violations {failures}"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
