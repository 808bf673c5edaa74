#!/usr/bin/env python3
"""How long the mailbox host stands still per request: the time from the
start of its server call to the server's exit, measured on the command the
host runs (sh -c "cd SDIR/ ; ./echo DATA/l_servNN.in"), for echoback-fbb
and, in the same run, for the floor: the least a server can do, /bin/rm
on the request (the host expects the server to remove it).

  fbb_standstill.py [--adapter PATH] [--callbookd PATH] [--runs N]
                    [--planted NAMES]

Settings measured, each N runs (every run a fresh request in one host data
folder whose import file grows as the host's would between its reads):

  floor         rm on the request
  no callbook   echoback-fbb, no callbook socket
  callbookd     echoback-fbb, callbookd serving the example callbook
  mute callbook echoback-fbb, a callbook socket that never answers
  held lock     echoback-fbb, the import lock held by another program

As root, three more settings, in rounds of one run each, every run entering
(nsenter) a mount namespace that holds a fresh tmpfs on /dev/shm, so that
the machine's /dev/shm is never filled; the first is the others' measure:

  clean shm     echoback-fbb, an empty /dev/shm
  full shm      echoback-fbb, /dev/shm full (no inode free)
  planted       echoback-fbb, NAMES empty files in /dev/shm named like the
                work folders of gone runs, as any local user can plant them
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
REQUEST = (b"SP ECHO < Q1SEND\ntest of the path\n"
           b"R:261223/1214Z @:Q3NODE.#EXAMPLE.AREA\r\n"
           b"R:261223/1107Z @:Q2NODE.#EXAMPLE.AREA #:4701 [Town1]\r\n"
           b"R:261223/1000Z @:Q1HUB.#EXAMPLE.AREA\r\n\r\n"
           b"hello\r\n73 de Q1SEND\r\n\n/EX\n")


def arguments():
    build = TOP / "build" / "default"
    parser = argparse.ArgumentParser()
    parser.add_argument("--adapter", default=build / "fbb" / "echoback-fbb")
    parser.add_argument("--callbookd",
                        default=build / "callbook" / "callbookd")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--planted", type=int, default=1_000_000)
    return parser.parse_args()


class ShmNamespace:
    """A process that holds a mount namespace of its own with a fresh tmpfs
    of `options` on /dev/shm; calls made through `prefix` see that one."""

    def __init__(self, options):
        self.process = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             f"mount -t tmpfs -o {options} standstill /dev/shm && "
             "exec sleep infinity"])
        pid = self.process.pid
        deadline = time.monotonic() + 30
        while Path(f"/proc/{pid}/comm").read_text().strip() != "sleep":
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise SystemExit("no mount namespace for /dev/shm")
            time.sleep(0.01)
        self.shm = Path(f"/proc/{pid}/root/dev/shm")
        self.prefix = ["nsenter", "-t", str(pid), "-m", "--"]

    def close(self):
        self.process.kill()
        self.process.wait()


def plant(shm, count):
    """Empty files named as the work folders of gone runs were named in
    /dev/shm: this boot's id, process ids that do not run."""
    boot = Path("/proc/sys/kernel/random/boot_id").read_text().strip()
    for n in range(count):
        name = f"echoback-fbb-work.{n % 30000 + 2}.{n}.{boot}.{n:06x}"
        os.close(os.open(shm / name, os.O_CREAT | os.O_WRONLY, 0o644))


class Host:
    def __init__(self, root, adapter):
        self.root = root
        self.var = root / "var"
        (self.var / "mail").mkdir(parents=True)
        self.sdir = root / "server"
        self.sdir.mkdir()
        (self.sdir / "echo").symlink_to(adapter)
        (self.sdir / "floor").symlink_to("/bin/rm")
        self.config = root / "fbb.conf"
        self.config.write_text(
            "callsign = Q9BRD.#TEST.XX\nsysop = Q9OP\n"
            f"data = {self.var}\nimport = {self.var}/mail/mail.in\n")
        self.mux = root / "mux"
        self.mux.mkdir()
        self.lock = self.var / "mail" / "mail.lck"

    def call(self, server, n, prefix=()):
        """One server call as the host makes it; returns seconds taken."""
        request = self.var / f"l_serv{n % 9 + 1:02d}.in"
        request.write_bytes(REQUEST)
        env = dict(os.environ, FBBCONF=str(self.config),
                   ECHOBACK_MUX_DIR=str(self.mux))
        env.pop("SAMAPI", None)
        start = time.perf_counter()
        subprocess.run(list(prefix) +
                       ["sh", "-c", f"cd {self.sdir}/ ; ./{server} {request}"],
                       env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        taken = time.perf_counter() - start
        if request.exists():
            raise SystemExit(f"{server} left {request}")
        return taken

    def measure(self, server, runs):
        (self.var / "mail" / "mail.in").unlink(missing_ok=True)
        times = [self.call(server, n) for n in range(runs)]
        return times


def row(name, times, floor):
    ms = sorted(t * 1000 for t in times)
    median = statistics.median(ms)
    p95 = ms[min(len(ms) - 1, int(len(ms) * 0.95))]
    against = f"{median / floor:.1f} x" if floor else ""
    return (f"| {name} | {len(ms)} | {median:.2f} | {p95:.2f} | {ms[-1]:.2f} "
            f"| {against} |")


def shm_settings(host, args):
    """The runs with a /dev/shm of their own, in rounds of one each."""
    settings = [("clean /dev/shm, through nsenter",
                 ShmNamespace("size=4g,mode=1777")),
                ("full /dev/shm, through nsenter",
                 ShmNamespace("size=1m,nr_inodes=1")),
                (f"{args.planted:,} names planted in /dev/shm, through "
                 "nsenter", ShmNamespace("size=4g,nr_inodes=4000000"))]
    try:
        plant(settings[-1][1].shm, args.planted)
        (host.var / "mail" / "mail.in").unlink(missing_ok=True)
        times = {name: [] for name, _ in settings}
        for n in range(args.runs):
            for name, namespace in settings:
                times[name].append(host.call("echo", n, namespace.prefix))
        return list(times.items())
    finally:
        for _, namespace in settings:
            namespace.close()


def main():
    args = arguments()
    with tempfile.TemporaryDirectory(prefix="fbb-standstill-") as scratch:
        host = Host(Path(scratch), Path(args.adapter).resolve())
        results = []
        floor = host.measure("floor", args.runs)
        floor_median = statistics.median(floor) * 1000
        results.append(("floor (rm)", floor))
        results.append(("no callbook", host.measure("echo", args.runs)))

        callbookd = subprocess.Popen(
            [str(args.callbookd), str(TOP / "examples/callbook/callbook.csv")],
            env=dict(os.environ, ECHOBACK_MUX_DIR=str(host.mux)),
            stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not (host.mux / "mux-99.sock").exists():
                if time.monotonic() > deadline:
                    raise SystemExit("callbookd did not come up")
                time.sleep(0.05)
            results.append(("callbookd", host.measure("echo", args.runs)))
        finally:
            callbookd.terminate()
            callbookd.wait()

        # A callbook that takes the connection and never answers: the
        # lookup's own time limit bounds the wait.
        mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        mute.bind(str(host.mux / "mux-99.sock"))
        mute.listen(1024)
        few = max(3, args.runs // 20)
        try:
            results.append(("mute callbook", host.measure("echo", few)))
        finally:
            mute.close()
            (host.mux / "mux-99.sock").unlink()

        host.lock.write_bytes(b"")
        try:
            results.append(("held lock", host.measure("echo", few)))
        finally:
            host.lock.unlink()

        if os.geteuid() == 0:
            results += shm_settings(host, args)

    load = os.getloadavg()
    print(f"Stand-still per request, ms (load {load[0]:.1f}, "
          f"{os.cpu_count()} processors)\n")
    print("| server | runs | median | p95 | max | median against floor |")
    print("|---|---|---|---|---|---|")
    for name, times in results:
        print(row(name, times, None if name.startswith("floor")
                  else floor_median))
    if os.geteuid() != 0:
        print("\nNot root: a full /dev/shm and planted names not measured.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
