#!/usr/bin/env python3
"""Writes the benchmark inputs: mailbox directories as a host leaves them.

Each message case is a directory holding ECHOBACK.CFG and MSG01.IN. The
messages look like what a mailbox stores: the sender line, a few header
lines, the subject, the path line behind it (long and full of "!"), then a
body that begins with forwarding "R:" lines. The callbook case en-1500000
holds EN.dat, 1,500,000 licence records in the 30-field layout, and
CALLS.txt, every callsign whose record has a first name, one a line.
Everything is seeded, so two runs write the same bytes.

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


def zipf_weights(count, exponent):
    """Cumulative weights of ranks 1..count, rank r drawn as 1 / r**exponent:
    a few names are very common and most are rare, as in a real callbook."""
    total, cumulative = 0.0, []
    for rank in range(1, count + 1):
        total += rank ** -exponent
        cumulative.append(total)
    return cumulative


def en_dat(root, records):
    """EN.dat with the spread of a real one, so that how often a name or a
    place repeats is realistic: callsigns in the 1x2 to 2x3 formats, about
    0.5 % of them licensed again further down (the later record replaces
    the earlier), 3 % club records without a first name, first names drawn
    from about 20,000, last names from 250,000, cities from 30,000, half the
    records in upper case."""
    rng = random.Random(records)
    syllables = ("ba be bi bo ca ce da de di do fa ga ge ha he ja jo ka ke ki "
                 "la le li lo lu ma me mi mo na ne ni no ra re ri ro sa se si "
                 "ta te ti to va vi wa we ya za").split()

    def word(parts):
        return "".join(rng.choice(syllables) for _ in range(parts)).capitalize()

    firsts = ["John", "Robert", "James", "William", "David", "Michael", "Mary",
              "Linda", "Richard", "Thomas", "Charles", "Patricia"]
    firsts += [word(rng.randrange(2, 4)) for _ in range(20000)]
    lasts = [word(rng.randrange(2, 5)) for _ in range(250000)]
    cities = [word(rng.randrange(2, 4)) + rng.choice(["", "", " City", " Falls"])
              for _ in range(30000)]
    states = ("AL AK AZ AR CA CO CT DE FL GA HI ID IL IN IA KS KY LA ME MD MA "
              "MI MN MS MO MT NE NV NH NJ NM NY NC ND OH OK OR PA RI SC SD TN "
              "TX UT VT VA WA WV WI WY PR GU").split()
    first = rng.choices(firsts, cum_weights=zipf_weights(len(firsts), 1.0),
                        k=records)
    last = rng.choices(lasts, cum_weights=zipf_weights(len(lasts), 0.7),
                       k=records)
    city = rng.choices(cities, cum_weights=zipf_weights(len(cities), 0.8),
                       k=records)
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    # Letters before the digit and after it, 1x2 to 2x3, and their shares.
    shapes = [(1, 2), (1, 3), (2, 1), (2, 2), (2, 3)]
    shares = [3, 22, 5, 8, 62]

    def callsign():
        head, tail = rng.choices(shapes, weights=shares)[0]
        return (rng.choice("KNW") +
                "".join(rng.choice(letters) for _ in range(head - 1)) +
                str(rng.randrange(10)) +
                "".join(rng.choice(letters) for _ in range(tail)))

    folder = os.path.join(root, "en-%d" % records)
    os.makedirs(folder, exist_ok=True)
    issued, named = [], {}
    with open(os.path.join(folder, "EN.dat"), "w", newline="") as out:
        lines = []
        for i in range(records):
            if issued and rng.random() < 0.005:
                call = rng.choice(issued)
            else:
                call = callsign()
                while call in named:
                    call = callsign()
                issued.append(call)
            usi, frn = str(1000000 + 3 * i), "%010d" % rng.randrange(10**9)
            street = "%d %s" % (rng.randrange(1, 99999),
                                rng.choice(["Main St", "Oak Ave", "Pine Rd"]))
            upper = rng.random() < 0.5
            town = city[i].upper() if upper else city[i]
            state, zip_code = rng.choice(states), "%05d" % rng.randrange(99999)
            if rng.random() < 0.03:
                fields = ["EN", usi, "", "", call, "L", "L%08d" % i,
                          "%s Amateur Radio Club" % city[i], "", "", "", "",
                          "", "", "", street, town, state, zip_code, "",
                          first[i] + " " + last[i], "", frn, "B"] + [""] * 6
                named[call] = False
            else:
                given, family = first[i], last[i]
                if upper:
                    given, family = given.upper(), family.upper()
                initial = rng.choice(letters) if rng.random() < 0.6 else ""
                entity = "%s, %s %s" % (family, given, initial)
                email = ("%s%d@example.net" % (given.lower(), rng.randrange(99))
                         if rng.random() < 0.4 else "")
                fields = ["EN", usi, "", "", call, "L", "L%08d" % i,
                          entity.rstrip(), given, initial, family,
                          rng.choice(["", "", "", "", "Jr", "Sr"]), "", "",
                          email, street, town, state, zip_code, "", "", "",
                          frn, "I"] + [""] * 6
                named[call] = True
            lines.append("|".join(fields) + "\r\n")
            if len(lines) == 10000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))
    with open(os.path.join(folder, "CALLS.txt"), "w") as out:
        out.write("".join(call + "\n" for call in issued if named[call]))


MESSAGE_CASES = {
    "typical": lambda: [message(random.Random(1))],
    "msgs-10000": lambda: many(10000),
    "msgs-100000": lambda: many(100000),
    "body-100mb": lambda: big_body(100 * 1000 * 1000),
}
CASES = [*MESSAGE_CASES, "en-1500000"]


def make(root, name):
    if name in MESSAGE_CASES:
        write_case(root, name, MESSAGE_CASES[name]())
    elif name.startswith("en-"):
        en_dat(root, int(name[3:]))
    else:
        sys.exit("unknown case %s" % name)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    for name in argv[2:] or CASES:
        make(argv[1], name)


if __name__ == "__main__":
    main(sys.argv)
