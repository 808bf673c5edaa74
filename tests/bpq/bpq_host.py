"""The mailbox host LinBPQ's side of its file forwarding, imitated for tests.

LinBPQ is no Debian package, so the suites of echoback-bpq cannot run the
real host. This module does what the host does to the two files of the
pseudo partner ECHO, byte for byte, and is the one place of those rules:

- a BPQDIR with a linmail.cfg in libconfig syntax, in the host's own
  layout (main.BBSName, SYSOPCall, H-Route; a BBSForwarding group for ECHO
  whose ConnectScript names the in-file and the out-file);
- poll(), one run of the connect script: the import step (the in-file read
  line by line and stored as the host stores it, then unlinked by name, also
  when it could not be opened), then the export step (the out-file opened
  for appending, also with nothing queued, each queued message written as a
  block with the host's own R: line; optionally in pieces with a pause
  between them, going on into the file whatever its name has become);
- messages queued for ECHO as a local user's or a forwarded one (R: lines
  in both forms), imported replies routed like any new message (a reply to
  ECHO comes back in the same poll's export), and what was stored;
- rewrite_config(), the host saving linmail.cfg in place while it runs.

The host's state (its setup, the next message number, every message with
its status) is kept in BPQDIR/.bpq_host.json, so that a poll may also run in
another process, as the host's user, one host step at a time. As a program:

  bpq_host.py BPQDIR init [--board B] [--sysop S] [--hroute H]
  bpq_host.py BPQDIR local FROM TITLE [LINE...]
  bpq_host.py BPQDIR forwarded FROM HOME TITLE [LINE...]
  bpq_host.py BPQDIR poll [--piece N] [--pause SECONDS]
  bpq_host.py BPQDIR stored
  bpq_host.py BPQDIR rewrite-config [--pause SECONDS]
"""

import argparse
import json
import os
import sys
import threading
import time
from dataclasses import asdict, dataclass, field
from pathlib import Path

BOARD = "Q9BRD"
SYSOP = "Q9OP"
HROUTE = "#TEST.XX"
VERSION = "LinBPQ6.0.25"
PARTNER = "ECHO"
STATE = ".bpq_host.json"
BUFFER = 4096          # the C library's buffer: what a reader sees grow
LINE_LIMIT = 99998     # longer lines are read as several
TITLE_LIMIT = 60
CTRL_Z = "\x1a"
# Senders the host lets pass although they do not look like a callsign.
SERVICE_SENDERS = ("SYSOP", "SYSTEM", "SERVIC", "IMPORT", "SMTP:", "RMS:")


def setup_script(spool):
    """The connect script of the sysop's setup, for a spool folder."""
    return f"IMPORT {spool}/in.txt DELETE|FILE {spool}/out.txt"


@dataclass
class Message:
    """A message as the host keeps it: `text` is the stored text, every
    line ending CR LF; `status` N (new), F (forwarded) or H (held)."""
    number: int
    kind: str
    to: str
    at: str
    sender: str
    bid: str
    title: str
    text: str
    stored: float
    status: str = "N"
    imported: bool = False

    @property
    def body(self):
        """The stored text as lines, without their CR LF."""
        return self.text.split("\r\n")[:-1] if self.text else []


@dataclass
class Script:
    """The ECHO entry's connect script as the host reads it."""
    import_file: str = None
    delete: bool = False
    out_file: str = None
    add_crlf: bool = False
    commands: list = field(default_factory=list)  # lines sent to the node


def read_script(script):
    """Reads a connect script as the host does: `|` separates lines, empty
    pieces are dropped, nothing is trimmed; a line is known by its first
    characters, any case (a blank in front makes it a node command). The
    IMPORT path ends at the first blank and the file is deleted only when
    exactly one blank and the word DELETE, any case, follow it (the first
    IMPORT is taken). FILE ends the script, so an IMPORT after it is never
    reached."""
    result = Script()
    for line in (piece for piece in script.split("|") if piece):
        if line[:6].upper() == "IMPORT":
            words = line[6:].lstrip(" ")
            path, blank, rest = words.partition(" ")
            if path and result.import_file is None:
                result.import_file = path
                result.delete = bool(blank) and rest.upper() == "DELETE"
        elif line[:4].upper() == "FILE":
            # The path starts after one more character; blanks and commas
            # part it from up to two options. A mail address is no file.
            words = [w for w in line[5:].replace(",", " ").split(" ") if w]
            if words and "@" not in words[0] and \
                    words[0][:4].upper() != "RMS:":
                result.out_file = words[0]
                result.add_crlf = "ADDCRLF" in (w.upper() for w in words[1:3])
            break
        else:
            result.commands.append(line)
    return result


def looks_like_a_call(sender):
    """The host's test of a FROM: a digit after the first character and a
    letter last, or one of its service names. Others are held."""
    if sender in SERVICE_SENDERS:
        return True
    return (any(c.isdigit() for c in sender[1:]) and sender != "" and
            sender[-1].isalpha())


def call(word, limit=6):
    """A call as the host stores it: SSID dropped, at most `limit`."""
    return word.split("-")[0][:limit]


def r_line(when, board, hroute, form="number", number=1, tail=None):
    """An R: line: `NUMBER@BOARD.HROUTE VERSION` (this host's and other
    LinBPQ boards' form) or `@:BOARD.HROUTE #:NUMBER [TAIL]`."""
    stamp = time.strftime("R:%y%m%d/%H%MZ", time.gmtime(when))
    if form == "number":
        return f"{stamp} {number}@{board}.{hroute} {tail or VERSION}"
    return f"{stamp} @:{board}.{hroute} #:{number}" + (
        f" [{tail}]" if tail else "")


def export_block(message, board, hroute, add_crlf=False):
    """The block the host writes for a queued message, every line CR LF:
    its first line, the title, this host's R: line (dated when the message
    was stored here), an empty line when the text does not begin with R:,
    the text unchanged, /EX (a CR LF in front when the text's last line had
    none)."""
    head = f"S{message.kind} {message.to}"
    if message.at:
        head += f" @ {message.at}"
    head += f" < {message.sender} ${message.bid}"
    own = r_line(message.stored, board, hroute, number=message.number)
    lines = [head, message.title[:TITLE_LIMIT], own]
    block = "\r\n".join(lines) + "\r\n"
    if not message.text.startswith("R:"):
        block += "\r\n"
    block += message.text
    if message.text and not message.text.endswith("\r\n"):
        block += "\r\n"
    block += "/EX\r\n"
    if add_crlf:
        block += "\r\n"
    return block.encode("latin-1")


def read_lines(data):
    """The in-file's lines as the host reads them: pieces of at most
    LINE_LIMIT bytes, each ending after its LF, kept up to the LF, then up
    to the first CR (and a NUL)."""
    lines, start = [], 0
    while start < len(data):
        end = data.find(b"\n", start, start + LINE_LIMIT)
        end = min(start + LINE_LIMIT, len(data)) if end < 0 else end + 1
        piece = data[start:end].split(b"\n")[0].split(b"\r")[0]
        lines.append(piece.split(b"\0")[0].decode("latin-1"))
        start = end
    return lines


def first_line(words):
    """The fields of a message's first line, or None when the host calls it
    invalid: the type is the second character of the first word, TO the
    second word, then `@ BBS`, `< FROM`, `$BID` in any order."""
    fields = {"kind": words[0][1:2].upper(), "to": words[1], "at": "",
              "sender": "IMPORT", "bid": ""}
    rest = iter(words[2:])
    for word in rest:
        if word in ("@", "<"):
            value = next(rest, None)
            if value is None:
                return None
            fields["at" if word == "@" else "sender"] = value
        elif word.startswith("$"):
            fields["bid"] = word[1:]
        else:
            return None
    return fields


def parse_import(data, take=None):
    """The messages the host takes from an in-file, each a dict of the
    first line's fields, `title` and `text`, and the count it logs
    ("Imported N Message(s)", a last message without its end included).
    `take(fields)`, asked at each first line, may refuse a message (a known
    BID): it is then passed over up to its /EX, as an invalid one is, and
    not counted. Returns (messages, count)."""
    lines = iter(read_lines(data))
    messages, counted = [], 0
    line = next(lines, None)
    while line is not None:
        if line == "":                      # between messages: skipped
            line = next(lines, None)
            continue
        words = [w for w in line.replace("\t", " ").split(" ") if w]
        if len(words) < 2:                  # blanks or one word: the end
            break
        fields = first_line(words)
        if fields is None or (take and not take(fields)):
            # Passed over up to a line /EX.
            line = next(lines, None)
            while line is not None and line.upper() != "/EX":
                line = next(lines, None)
            line = next(lines, None)
            continue
        fields["title"] = next(lines, "")[:TITLE_LIMIT]
        text, ended = [], False
        for line in lines:
            if len(line) < 3 and line.startswith(CTRL_Z):
                ended = True                # adds nothing
                break
            if line.upper() == "/EX":
                ended = True
                break
            if CTRL_Z in line:              # kept as a CR, and the end
                text.append(line.replace(CTRL_Z, "\r", 1))
                ended = True
                break
            text.append(line)
        counted += 1
        if ended:
            fields["text"] = "".join(t + "\r\n" for t in text)
            messages.append(fields)
        line = next(lines, None)
    return messages, counted


@dataclass
class PollResult:
    imported: list          # the Messages stored from the in-file
    counted: int            # what the host logs as imported
    exported: list          # the Messages written to the out-file
    written: int            # bytes written to the out-file
    import_error: str = None
    export_error: str = None


class Background(threading.Thread):
    """A host step run beside the test; join() returns its result and
    raises what it raised."""

    def __init__(self, function, *args, **kwargs):
        super().__init__(daemon=True)
        self.function, self.args, self.kwargs = function, args, kwargs
        self.result = self.error = None
        self.start()

    def run(self):
        try:
            self.result = self.function(*self.args, **self.kwargs)
        except BaseException as error:  # handed to join()
            self.error = error

    def join(self, timeout=60):
        super().join(timeout)
        if self.is_alive():
            raise TimeoutError(f"the host's step did not end in {timeout} s")
        if self.error is not None:
            raise self.error
        return self.result


class Host:
    """A host in BPQDIR. build() makes the tree and keeps the setup in the
    state file; a Host made later on the same folder, in this process or
    another, takes the setup from there."""

    SETUP = ("board", "sysop", "hroute", "script", "interval", "partners")

    def __init__(self, bpqdir, board=BOARD, sysop=SYSOP, hroute=HROUTE,
                 script=None, interval=60, clock=time.time):
        self.bpqdir = Path(bpqdir)
        self.spool = self.bpqdir / "echoback"
        self.config = self.bpqdir / "linmail.cfg"
        self.state_file = self.bpqdir / STATE
        self.board, self.sysop, self.hroute = board, sysop, hroute
        self.script = script or setup_script(self.spool)
        self.interval = interval
        self.partners = []  # further BBSForwarding groups: [call, settings]
        self.clock = clock
        self.lock = threading.Lock()
        if self.state_file.exists():
            for key, value in self._load()["setup"].items():
                setattr(self, key, value)

    def add_partner(self, call_, **settings):
        """Another forwarding partner (a board, an archive's FILE export);
        build() or rewrite_config() writes it."""
        self.partners.append([call_, settings])

    # --- the files ----------------------------------------------------------
    @property
    def import_file(self):
        path = read_script(self.script).import_file
        return Path(path) if path else None

    @property
    def out_file(self):
        path = read_script(self.script).out_file
        return Path(path) if path else None

    def build(self, first_number=1):
        """The sysop's setup: linmail.cfg and the spool folder. The next
        message stored gets `first_number`."""
        self.spool.mkdir(parents=True, exist_ok=True)
        self.config.write_text(self.config_text())
        state = (self._load() if self.state_file.exists() else
                 {"number": first_number - 1, "messages": []})
        state["setup"] = {key: getattr(self, key) for key in self.SETUP}
        self._save(state)
        return self

    def config_text(self):
        """linmail.cfg as the host writes it (libconfig's layout)."""
        def group(name, settings, indent):
            pad = " " * indent
            lines = [f"{pad}{name} : ", f"{pad}{{"]
            for key, value in settings.items():
                if isinstance(value, dict):
                    lines += group(key, value, indent + 2)
                else:
                    lines.append(f"{pad}  {key} = {value_text(value)};")
            return lines + [f"{pad}}};"]

        main = {"Streams": 10, "BBSApplNum": 1, "BBSName": self.board,
                "SYSOPCall": self.sysop, "H-Route": self.hroute,
                "AMPRDomain": "", "EnableUI": 0, "RefuseBulls": 0,
                "SendSYStoSYSOPCall": 0, "SendBBStoSYSOPCall": 0,
                "DontCheckFromCall": 0, "Version": "6,0,25,23",
                "Prompt": f"de {self.board}>\r\n", "WarnNoRoute": 1}
        forwarding = {PARTNER: forwarding_entry(
            TOCalls=PARTNER, ConnectScript=self.script, Enabled=1,
            RequestReverse=1, FWDPersonalsOnly=1, FWDNewImmediately=1,
            FwdInterval=self.interval, RevFWDInterval=self.interval)}
        for name, settings in self.partners:
            key = f"*{name}" if name[:1].isdigit() or name[:1] == "_" \
                else name
            forwarding[key] = forwarding_entry(**settings)
        housekeeping = {"LastHouseKeepingTime": Int64(1798675200),
                        "MaxMsgno": 60000, "BidLifetime": 60, "MaxAge": 30,
                        "PR": 30.0, "PUR": 30.0}
        users = {self.board: "^^^^^^^0^16^0^1^0^0^0^",
                 PARTNER: "^^^^echopw^^^0^16^0^2^0^0^0^",
                 self.sysop: "^^^^oppw^^^0^8^0^0^0^0^0^"}
        lines = []
        for name, settings in (("main", main), ("BBSForwarding", forwarding),
                               ("Housekeeping", housekeeping),
                               ("BBSUsers", users)):
            lines += group(name, settings, 0)
        return "\n".join(lines) + "\n"

    def rewrite_config(self, pause=0.05, piece=BUFFER, between=None):
        """Saves linmail.cfg in place as the host does while it runs: a
        truncating open (the file is empty for `pause`), then the text in
        pieces of `piece` bytes with `pause` after each; `between(n)` is
        called after the open (n = 0) and after each piece."""
        data = self.config_text().encode("latin-1")
        with open(self.config, "wb", buffering=0) as f:
            self._pause(between, 0, pause)
            for n, start in enumerate(range(0, len(data), piece), 1):
                f.write(data[start:start + piece])
                if start + piece < len(data):
                    self._pause(between, n, pause)

    # --- the queue ----------------------------------------------------------
    def queue_local(self, sender, title, lines, to=PARTNER, at="",
                    kind="P"):
        """A local user's message, typed at the BBS: no R: line of its own,
        its BID NUMBER_BOARD, its title at most 59 characters (an empty one
        cancels it). Returns the Message."""
        if not title:
            raise ValueError("the host cancels a message without a title")
        text = "".join(line + "\r\n" for line in lines)
        return self.store(kind, to, at, sender, "", title[:59], text)

    def queue_forwarded(self, sender, title, lines, route, to=PARTNER,
                        at=None, bid=None, kind="P"):
        """A message forwarded in: `route` is its R: lines, newest first
        (the oldest names the sender's home board), or a list of (board,
        form) pairs from the sender's home board on, made into lines of
        `form` "number" or "colon" an hour apart. The text keeps them, the
        empty line that ended them, then `lines`."""
        if not route:
            raise ValueError("a forwarded message has R: lines")
        if not isinstance(route[0], str):
            now = self.clock()
            count = len(route)
            route = [r_line(now - 3600 * (count - i), board, "#EX.AREA",
                            form, 1000 + i)
                     for i, (board, form) in enumerate(route)][::-1]
        home = r_board(route[-1])
        text = "".join(line + "\r\n" for line in route + [""] + lines)
        return self.store(kind, to, self.board if at is None else at,
                          sender, bid or f"1000_{home}", title[:TITLE_LIMIT],
                          text)

    def store(self, kind, to, at, sender, bid, title, text, imported=False):
        """Stores a message as the host does (TO upper case, the @ too,
        calls without SSID, at most 6 characters; a BID NUMBER_BOARD when it
        came without one); one routed to the pseudo partner is queued for
        its next export. Held (H): a FROM that does not look like a call,
        an imported text whose R: lines name this board more than once.
        None when the host refuses it for its BID."""
        with self.lock:
            state = self._load()
            bid = bid[:12]
            if bid and self._known_bid(state, kind, call(to.upper()), bid):
                return None
            state["number"] += 1
            number = state["number"]
            message = Message(
                number, kind, call(to.upper()), at.upper()[:40],
                call(sender), bid or f"{number}_{self.board}", title, text,
                self.clock(), imported=imported)
            own = [line for line in message.body[:len(r_lines(message))]
                   if r_board(line) == self.board]
            if not looks_like_a_call(message.sender) or (imported and
                                                         len(own) > 1):
                message.status = "H"
            state["messages"].append(asdict(message))
            self._save(state)
        return message

    @staticmethod
    def _known_bid(state, kind, to, bid):
        """A bulletin whose BID is known is refused; a P or T message while
        the earlier one with that BID, to the same TO, is new, read or
        held."""
        for m in state["messages"]:
            if m["bid"] != bid:
                continue
            if kind == "B" or (m["to"] == to and m["status"] in "NYH"):
                return True
        return False

    def messages(self):
        """Every message the host holds, in number order."""
        return [Message(**m) for m in self._load()["messages"]]

    def queued(self):
        """What the next export writes: T, then P, in number order (B is
        kept out by FWDPersonalsOnly; held messages are not written)."""
        waiting = [m for m in self.messages()
                   if m.status == "N" and m.kind in "TP" and
                   self._for_partner(m)]
        return sorted(waiting, key=lambda m: (m.kind != "T", m.number))

    def stored(self):
        """What the host stored from its imports, in number order."""
        return [m for m in self.messages() if m.imported]

    # --- a poll -------------------------------------------------------------
    def poll(self, piece=BUFFER, pause=0.0, between=None,
             before_unlink=None):
        """One run of the connect script: the import step, then the export
        step. The export's bytes go out in pieces of `piece` bytes with
        `pause` after each but the last (the host's buffer fills and is
        written); `between(n)` is called after the open (n = 0) and after
        each piece but the last, the file still open. `before_unlink()` is
        called between the import's read (or failed open) and its unlink:
        an in-file linked then is deleted unread, as on the host."""
        script = read_script(self.script)
        result = PollResult([], 0, [], 0)
        if script.import_file:
            result.imported, result.counted, result.import_error = \
                self._import(script, before_unlink)
        if script.out_file:
            result.exported, result.written, result.export_error = \
                self._export(script, piece, pause, between)
        return result

    def start_poll(self, **kwargs):
        """poll() beside the test: a Background whose join() returns the
        PollResult."""
        return Background(self.poll, **kwargs)

    def _import(self, script, before_unlink):
        path = script.import_file
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as error:
            data, problem = None, error.strerror
        else:
            problem = None
        stored, counted = [], 0
        if data is not None:
            # The host stores each message as it reads it: a BID is known
            # also from earlier in the same file.
            known = self._load()

            def take(fields):
                to, bid = call(fields["to"].upper()), fields["bid"][:12]
                if bid and self._known_bid(known, fields["kind"], to, bid):
                    return False
                known["messages"].append({"to": to, "bid": bid,
                                          "status": "N"})
                return True
            messages, counted = parse_import(data, take)
            stored = [self.store(imported=True, **m) for m in messages]
        if before_unlink is not None:
            before_unlink()
        if script.delete:
            # By name, and also when the open failed.
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        return stored, counted, problem

    def _export(self, script, piece, pause, between):
        waiting = self.queued()
        try:
            out = open(script.out_file, "ab", buffering=0)
        except OSError as error:
            return [], 0, error.strerror  # all stay queued
        with out:
            self._pause(between, 0, 0)
            data = b"".join(export_block(m, self.board, self.hroute,
                                         script.add_crlf) for m in waiting)
            self._forwarded([m.number for m in waiting])
            for n, start in enumerate(range(0, len(data), piece), 1):
                out.write(data[start:start + piece])
                if start + piece < len(data):
                    self._pause(between, n, pause)
        return waiting, len(data), None

    # --- inside -------------------------------------------------------------
    def _for_partner(self, message):
        """Routed to the pseudo partner: TO is one of its TOCalls (exactly),
        or the @ names it."""
        return message.to == PARTNER or message.at.split(".")[0] == PARTNER

    def _forwarded(self, numbers):
        with self.lock:
            state = self._load()
            for m in state["messages"]:
                if m["number"] in numbers:
                    m["status"] = "F"
            self._save(state)

    def _load(self):
        return json.loads(self.state_file.read_text())

    def _save(self, state):
        temp = self.state_file.with_suffix(f".{os.getpid()}.tmp")
        temp.write_text(json.dumps(state))
        os.replace(temp, self.state_file)

    @staticmethod
    def _pause(between, n, pause):
        if between is not None:
            between(n)
        if pause:
            time.sleep(pause)


class Int64(int):
    """A libconfig 64-bit integer, written with its L."""


def value_text(value):
    if isinstance(value, Int64):
        return f"{int(value)}L"
    if isinstance(value, float):
        return f"{value:.1f}"
    if isinstance(value, int):
        return str(value)
    escaped = (value.replace("\\", "\\\\").replace('"', '\\"')
               .replace("\r", "\\r").replace("\n", "\\n")
               .replace("\t", "\\t"))
    return f'"{escaped}"'


def forwarding_entry(**settings):
    """A BBSForwarding group with every key the host writes, in its order."""
    entry = {"TOCalls": "", "ConnectScript": "", "ATCalls": "",
             "HRoutes": "", "HRoutesP": "", "FWDTimes": "", "Enabled": 0,
             "RequestReverse": 0, "AllowBlocked": 0, "AllowCompressed": 0,
             "UseB1Protocol": 0, "UseB2Protocol": 0, "SendCTRLZ": 0,
             "FWDPersonalsOnly": 0, "FWDNewImmediately": 0,
             "FwdInterval": 3600, "RevFWDInterval": 0, "MaxFBBBlock": 10000,
             "ConTimeout": 120, "BBSHA": ""}
    entry.update(settings)
    return entry


def r_lines(message):
    """The R: lines at the top of a stored text."""
    lines = []
    for line in message.body:
        if not line.startswith("R:"):
            break
        lines.append(line)
    return lines


def r_board(line):
    """The board an R: line names: after `@:` or `@`, to a dot or blank."""
    at = line.find("@")
    if at < 0:
        return ""
    rest = line[at + 1:]
    if rest.startswith(":"):
        rest = rest[1:]
    for stop in (".", " "):
        rest = rest.split(stop)[0]
    return rest


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bpqdir")
    commands = parser.add_subparsers(dest="command", required=True)
    init = commands.add_parser("init")
    init.add_argument("--board", default=BOARD)
    init.add_argument("--sysop", default=SYSOP)
    init.add_argument("--hroute", default=HROUTE)
    local = commands.add_parser("local")
    local.add_argument("sender")
    local.add_argument("title")
    local.add_argument("lines", nargs="*")
    forwarded = commands.add_parser("forwarded")
    forwarded.add_argument("sender")
    forwarded.add_argument("home")
    forwarded.add_argument("title")
    forwarded.add_argument("lines", nargs="*")
    poll = commands.add_parser("poll")
    poll.add_argument("--piece", type=int, default=BUFFER)
    poll.add_argument("--pause", type=float, default=0.0)
    commands.add_parser("stored")
    rewrite = commands.add_parser("rewrite-config")
    rewrite.add_argument("--pause", type=float, default=0.05)
    args = parser.parse_args(argv)
    host = Host(args.bpqdir)
    if args.command == "init":
        host.board, host.sysop, host.hroute = args.board, args.sysop, \
            args.hroute
        host.build()
    elif args.command == "local":
        print(host.queue_local(args.sender, args.title, args.lines).bid)
    elif args.command == "forwarded":
        route = [(args.home, "number"), ("Q2NODE", "colon")]
        print(host.queue_forwarded(args.sender, args.title, args.lines,
                                   route).bid)
    elif args.command == "poll":
        result = host.poll(piece=args.piece, pause=args.pause)
        print(f"Imported {result.counted} Message(s), exported "
              f"{len(result.exported)} ({result.written} bytes)")
    elif args.command == "stored":
        for m in host.stored():
            print(json.dumps(asdict(m)))
    else:
        host.rewrite_config(pause=args.pause)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
