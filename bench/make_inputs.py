#!/usr/bin/env python3
"""Writes the benchmark inputs: mailbox directories as a host leaves them.

Each case is a directory holding ECHOBACK.CFG and MSG01.IN. The messages
look like what a mailbox stores: the sender line, a few header lines, the
subject, the path line behind it (long and full of "!"), then a body that
begins with forwarding "R:" lines. Everything is seeded, so two runs write
the same bytes.

  make_inputs.py DIR            all cases into DIR/<case>/
  make_inputs.py DIR CASE...    only the named cases
"""

import os
import random
import sys

CRLF = b"\r\n"
CONFIG = b"HQ_SIGN=Q9BOARD" + CRLF

HUBS = [b"Q1HUB.#NRW.DEU.EU", b"Q2BBS.#BAY.DEU.EU", b"Q3MBX.#OE8.AUT.EU",
        b"Q4NODE.#ZH.CHE.EU", b"Q5BOX.#NH.NLD.EU", b"Q6GATE.#IDF.FRA.EU"]
WORDS = (b"the quick brown fox jumps over a lazy dog while packets hop "
         b"from node to node across the band and every mailbox keeps its "
         b"own copy until the next forward run tonight").split()


def call(rng):
    return b"Q%d%s" % (rng.randrange(10), bytes(
        rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randrange(2, 4))))


def path_line(rng, length):
    """A path of hops, each "!" plus a node name, `length` bytes long."""
    out = bytearray(b"Path: ")
    while len(out) < length:
        out += b"!" + call(rng) + b"." + rng.choice(HUBS).split(b".", 1)[1]
    return bytes(out[:length])


def body_lines(rng, size):
    """Paragraphs of text wrapped at 72 columns, an empty line between."""
    lines, total, line, in_paragraph = [], 0, b"", 0
    while total < size:
        word = rng.choice(WORDS)
        if len(line) + 1 + len(word) > 72:
            lines.append(line)
            total += len(line) + 2
            line, in_paragraph = b"", in_paragraph + 1
            if in_paragraph == rng.randrange(3, 9):
                lines.append(b"")
                total += 2
                in_paragraph = 0
        line = line + b" " + word if line else word
    return lines


def message(rng, path_length=420, body_size=1100):
    sender, hub = call(rng), rng.choice(HUBS)
    lines = [
        b"From    : %s @ %s" % (sender, hub),
        b"To      : Q9ECHO @ Q9BOARD.#HH.DEU.EU",
        b"Msgid   : %d_%s" % (rng.randrange(10**5, 10**6), hub.split(b".")[0]),
        b"Date    : 22.12.26 18:%02d" % rng.randrange(60),
        b"Subject : echo test %d" % rng.randrange(1000),
        path_line(rng, path_length),
    ]
    for hop in range(rng.randrange(4, 8)):
        lines.append(b"R:2612%02d/18%02dz %d@%s LinkNode 6.0" % (
            rng.randrange(1, 23), rng.randrange(60), rng.randrange(10**5),
            rng.choice(HUBS)))
    lines.append(b"")
    lines += body_lines(rng, body_size)
    return CRLF.join(lines) + CRLF


def write_case(root, name, chunks):
    folder = os.path.join(root, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ECHOBACK.CFG"), "wb") as f:
        f.write(CONFIG)
    with open(os.path.join(folder, "MSG01.IN"), "wb") as f:
        for chunk in chunks:
            f.write(chunk)


def many(count):
    rng = random.Random(count)
    return (message(rng) for _ in range(count))


def big_body(size):
    """One message whose body alone is `size` bytes of ordinary lines."""
    rng = random.Random(7)
    yield message(rng)
    block = CRLF.join(body_lines(rng, 1 << 16)) + CRLF
    written = 0
    while written < size:
        yield block
        written += len(block)


def long_path():
    # 30,000 bytes with a "!" about every 14 bytes: folded, the line stays
    # within the 32,767 bytes that a text may hold.
    rng = random.Random(30000)
    head = message(rng, path_length=30000)
    return [head]


CASES = {
    "typical": lambda: [message(random.Random(1))],
    "msgs-1000": lambda: many(1000),
    "msgs-10000": lambda: many(10000),
    "msgs-100000": lambda: many(100000),
    "body-100mb": lambda: big_body(100 * 1000 * 1000),
    "path-30000": long_path,
}


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    names = argv[2:] or list(CASES)
    for name in names:
        write_case(argv[1], name, CASES[name]())


if __name__ == "__main__":
    main(sys.argv)
