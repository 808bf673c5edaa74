"""A private fbb mailbox host for the end-to-end suite.

Builds a host tree in a temporary folder (no radio ports; the telnet port
and the console on loopback ports), declares echoback-fbb as its server ECHO
and a tiny server KICK whose run makes the host read its import file at
once, starts xfbbd in a session of its own and stops it again. Reads what
the host stored from its message index and message files.
"""

import ctypes
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import time
from pathlib import Path

PACKAGE_CONFIG = Path("/etc/ax25/fbb")
TOOLS = "/usr/lib/x86_64-linux-gnu/fbb"
BOARD = "Q9BRD"
SYSOP = "Q9OP"
SYSOP_PASSWORD = "sysoppw"
RECORD = 222
PROMPT = b"BBS (H for help) >"

FBB_OPTIONS = ("logs", "test", "fbbfwd", "fbbcomp", "mask", "security",
               "warning", "housekeeping", "timeout", "maxdownload", "beacon",
               "scroll", "fwdheader", "maxbids", "lifetime", "zipcode",
               "unprotoes")

# The address column is the telnet port in hexadecimal.
PORT_SYS = """#Ports TNCs
 1     1
#Com Interface Adress (Hex)  Baud
 1   9         {telnet:X}          0
#TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode  Freq
 0   0    0   0      0     0     0     0      00/01   ----  File-fwd.
 1   4    1   0      250   2     1     10     00/60   TUY   Telnet
"""

# The server that only makes the host look at its import file.
KICK = "#!/bin/sh\nrm -f \"$1\"\n"


class HostError(Exception):
    pass


def free_ports(count):
    """`count` different TCP ports nothing listens on now, so that hosts
    of parallel runs never share one."""
    probes = [socket.socket() for _ in range(count)]
    try:
        for probe in probes:
            probe.bind(("127.0.0.1", 0))
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def _die_with_parent():
    # The host goes when the suite goes, even when the suite is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Message:
    def __init__(self, number, kind, status, sender, to, at, title, body):
        self.number, self.kind, self.status = number, kind, status
        self.sender, self.to, self.at, self.title = sender, to, at, title
        self.body = body

    def __repr__(self):
        return (f"<{self.number} {self.kind}{self.status} {self.sender}>"
                f"{self.to}@{self.at} {self.title!r}>")


class Host:
    def __init__(self, root, adapter, environment=None):
        self.root = Path(root)
        self.etc, self.var, self.sdir = (self.root / "etc", self.root / "var",
                                         self.root / "server")
        self.adapter = adapter
        self.environment = environment or {}
        self.process = None
        self.output = self.var / "xfbbd.out"
        self.import_file = self.var / "mail" / "mail.in"
        self.lock_file = self.var / "mail" / "mail.lck"
        self.telnet_port, self.console_port = free_ports(2)

    # --- the tree -----------------------------------------------------------
    def build(self):
        shutil.copytree(PACKAGE_CONFIG, self.etc)
        for kind in ("mail", "binmail"):
            for n in range(10):
                (self.var / kind / f"mail{n}").mkdir(parents=True)
        for sub in ("oldmail", "log", "sat", "wp", "docs", "fbbdos/yapp",
                    "fbbdos/readonly"):
            (self.var / sub).mkdir(parents=True)
        self.sdir.mkdir()
        options = []
        for line in (PACKAGE_CONFIG / "fbbopt.conf").read_text().splitlines():
            key = line.split("=")[0].strip().lower()
            if key in FBB_OPTIONS and "=" in line:
                options.append(line)
        var = self.var
        (self.etc / "fbb.conf").write_text("\n".join([
            "version = FBB7.0.11",
            f"callsign = {BOARD}.#TEST.XX",
            "ssid = 1", "qraloc = JN03QL", "city = Testtown", "name = Tester",
            f"sysop = {SYSOP}", "loca = 0",
            "server = ECHO  echo   Message verification",
            "server = KICK  kick   Import now",
            f"data = {var}", f"config = {self.etc}",
            f"messages = {var}/mail", f"compressed = {var}/binmail",
            f"fbbdos = *,*,{var}/fbbdos,*,*,*,*,*",
            f"yapp = {var}/fbbdos/yapp", f"docs = {var}/docs",
            f"sdir = {self.sdir}", f"import = {self.import_file}",
            f"pg = {TOOLS}/pg", f"fdir = {TOOLS}/filter",
            f"tdir = {TOOLS}/tool", "askinfo = NO", *options, ""]))
        (self.etc / "port.sys").write_text(
            PORT_SYS.format(telnet=self.telnet_port))
        (self.etc / "passwd.sys").write_text(
            f"genericpw\n{SYSOP} 63 1023 {SYSOP_PASSWORD}\n")
        (self.sdir / "echo").symlink_to(self.adapter)
        kick = self.sdir / "kick"
        kick.write_text(KICK)
        kick.chmod(0o755)

    def env(self):
        env = dict(os.environ)
        env.update(self.environment)
        env["FBBCONF"] = str(self.etc / "fbb.conf")
        env["PATH"] = f"{TOOLS}/tool:{env.get('PATH', '/usr/bin:/bin')}"
        return env

    def initialise(self, timeout=60):
        """xfbbd -i, in a session of its own: it asks questions for ever
        when its input ends, so `yes` answers and a timeout ends them all.
        Status 2 means the configuration was accepted."""
        initialising = subprocess.Popen(
            "yes Y | xfbbd -i -v", shell=True, cwd=self.var, env=self.env(),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=_die_with_parent)
        try:
            output, _ = initialising.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(initialising.pid, signal.SIGKILL)
            initialising.communicate()
            raise HostError(f"xfbbd -i did not end within {timeout} s")
        if initialising.returncode != 2:
            raise HostError(f"xfbbd -i ended with {initialising.returncode}: "
                            f"{output[-2000:]!r}")

    # --- running ------------------------------------------------------------
    def start(self, timeout=60):
        out = open(self.output, "ab")
        self.process = subprocess.Popen(
            ["xfbbd", "-v", "-p", str(self.console_port)], cwd=self.var,
            env=self.env(), stdin=subprocess.DEVNULL, stdout=out,
            stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=_die_with_parent)
        out.close()
        self.wait_for(lambda: b"xfbbd ready and running" in self.log(),
                      timeout, "xfbbd to be ready")

    def stop(self):
        """Ends the host's session, a server it runs included."""
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=20)
        self.process = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log(self):
        return self.output.read_bytes() if self.output.exists() else b""

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if self.process is not None and self.process.poll() is not None:
                raise HostError(f"xfbbd ended ({self.process.returncode}) "
                                f"while waiting for {what}: "
                                f"{self.log()[-2000:]!r}")
            if time.monotonic() > deadline:
                raise HostError(f"no {what} within {timeout} s: "
                                f"{self.log()[-2000:]!r}")
            time.sleep(0.1)

    # --- talking to it ------------------------------------------------------
    def console(self, steps, timeout=60):
        """Works the sysop's console: each step is a line to type and the
        text to wait for after it (None: wait for nothing). Leaves with "B"
        and returns all the console showed. The prompt comes back only
        once the server the message started has ended."""
        console = subprocess.Popen(
            ["xfbbC", "-c", "-r", "-h", "127.0.0.1", "-p",
             str(self.console_port),
             "-i", SYSOP, "-w", SYSOP_PASSWORD],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True)
        shown = b""
        deadline = time.monotonic() + timeout

        def wait_for(text):
            nonlocal shown
            start = len(shown)
            while text not in shown[start:]:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HostError(f"the console did not show {text!r}: "
                                    f"{shown[-1000:]!r}")
                ready, _, _ = select.select([console.stdout], [], [],
                                            min(left, 0.5))
                if ready:
                    data = os.read(console.stdout.fileno(), 65536)
                    if not data:
                        raise HostError(f"the console ended before {text!r}"
                                        f": {shown[-1000:]!r}")
                    shown += data

        try:
            wait_for(PROMPT)
            for line, expected in steps + [("B", None)]:
                console.stdin.write(line.encode("latin-1") + b"\n")
                console.stdin.flush()
                if expected is not None:
                    wait_for(expected)
            console.stdin.close()
            console.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if console.poll() is None:
                console.kill()
                console.wait()
            console.stdout.close()
        return shown

    def send(self, to, title, lines):
        """Types a message at the console; returns when the host is back
        at its prompt, so after the server it started has ended."""
        return self.console([(f"SP {to}", b"Enter the title"),
                             (title, b"Enter the text")] +
                            [(line, None) for line in lines] +
                            [("/EX", PROMPT)])

    def kick(self):
        """Makes the host read its import file now: a message to KICK."""
        self.send("KICK", "kick", ["kick"])

    def take_lock(self, timeout=30):
        """Takes the import lock as the host's writers do, waiting while
        the host holds it (it does while it reads the import file)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                os.close(os.open(self.lock_file,
                                 os.O_CREAT | os.O_EXCL | os.O_WRONLY))
                return
            except FileExistsError:
                if time.monotonic() > deadline:
                    raise HostError(f"{self.lock_file} held for {timeout} s")
                time.sleep(0.02)

    def inject(self, data):
        """Appends to the import file under the host's lock."""
        self.take_lock()
        try:
            with open(self.import_file, "ab") as f:
                f.write(data)
        finally:
            os.unlink(self.lock_file)

    def lock_left_behind(self, grace=2):
        """The lock still there after `grace` seconds: the host itself
        holds it only for the moment it reads the import file."""
        deadline = time.monotonic() + grace
        while self.lock_file.exists():
            if time.monotonic() > deadline:
                return True
            time.sleep(0.02)
        return False

    # --- what it stored -------------------------------------------------------
    def messages(self):
        index = self.var / "dirmes.sys"
        if not index.exists():
            return []
        data = index.read_bytes()
        found = []
        for k in range(1, len(data) // RECORD):
            r = data[k * RECORD:(k + 1) * RECORD]

            def text(a, b, r=r):
                return r[a:b].split(b"\0")[0].decode("latin-1")
            number, _size = struct.unpack_from("<qq", r, 2)
            body_file = (self.var / "mail" / f"mail{number % 10}" /
                         f"m_{number:06d}.mes")
            body = body_file.read_bytes() if body_file.exists() else None
            found.append(Message(number, chr(r[0]), chr(r[1]), text(74, 81),
                                 text(81, 88), text(33, 74), text(101, 162),
                                 body))
        return found
