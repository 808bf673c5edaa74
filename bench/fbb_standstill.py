#!/usr/bin/env python3
"""How long the mailbox host stands still per request: the time from the
start of its server call to the server's exit, measured on the command the
host runs (sh -c "cd SDIR/ ; ./echo DATA/l_servNN.in"), for echoback-fbb
and, in the same rounds, for three floors:

  rm              /bin/rm on the request (the host leaves its removal to the
                  server): the least a server can do
  floor           floor_fbb: the durable work of a server, each piece once
                  (the configuration and the request read, the import lock
                  taken as the host's writers take it, the answer's bytes
                  appended to the import file and synced, the lock and the
                  request removed)
  floor, held     floor_fbb_held: the same and a synced held copy of the
                  request, made before the lock and removed at the end
  floor, kept     floor_fbb_kept: the same and what else answering once and
                  keeping always need on disk, in order: the held folder
                  synced, the lock's note of the append synced before it,
                  the import file's folder synced, a record of the answered
                  copy synced before the lock goes

  fbb_standstill.py [--adapter [NAME=]PATH ...] [--callbookd PATH]
                    [--floors DIR] [--rounds N] [--planted NAMES]

(the floors are bench/floor_fbb.c, built with the tests in BUILD/bench)

Each round runs every setting once, in an order that rotates from round to
round, and the ratio to each floor is taken within the round, as
bench/run_bench.py does; a row gives the median of the per-round ratios with
their 10th and 90th percentiles. Settings, for each adapter given (several
compare builds in the same rounds):

  no callbook     echoback-fbb, no callbook socket
  callbookd       echoback-fbb, callbookd serving the example callbook

Every call gets a fresh request; after it the import file is read and
removed, outside the clock, as the host does after every server run, so
that every append creates the file. Two bounds follow, a few runs each, for
the first adapter:

  mute callbook   a callbook socket that never answers
  held lock       the import lock held by another program

As root, three more settings for each adapter, in rounds of their own, every
run entering (nsenter) a mount namespace that holds a fresh tmpfs on
/dev/shm, so that the machine's /dev/shm is never filled; the first is the
others' measure:

  clean shm       an empty /dev/shm
  full shm        /dev/shm full (no inode free)
  planted         NAMES empty files in /dev/shm named like the work folders
                  of gone runs, as any local user can plant them
"""

import argparse
import os
import shutil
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
REPLY = b"SP Q1SEND @ Q1HUB < Q9BRD\r\n"
WARMUP = 2
DEVNULL = os.open(os.devnull, os.O_RDWR)


def arguments():
    build = TOP / "build" / "default"
    parser = argparse.ArgumentParser()
    parser.add_argument("--adapter", action="append", default=[],
                        help="[NAME=]PATH, given once per build to compare")
    parser.add_argument("--callbookd",
                        default=build / "callbook" / "callbookd")
    parser.add_argument("--floors", default=build / "bench",
                        help="the folder of floor_fbb and floor_fbb_held")
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--planted", type=int, default=1_000_000)
    args = parser.parse_args()
    adapters = args.adapter or [str(build / "fbb" / "echoback-fbb")]
    args.adapters = {}
    for given in adapters:
        name, _, path = given.rpartition("=")
        args.adapters[name or "echoback-fbb"] = Path(path).resolve()
    return args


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
        self.prefix = ["/usr/bin/nsenter", "-t", str(pid), "-m", "--"]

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
    """A host's data folder, its server folder with a name for every
    program called, and the host's side of a call."""

    def __init__(self, root, programs):
        self.var = root / "var"
        (self.var / "mail").mkdir(parents=True)
        (self.var / "echoback" / "held").mkdir(parents=True, mode=0o700)
        self.sdir = root / "server"
        self.sdir.mkdir()
        for name, path in programs.items():
            (self.sdir / name).symlink_to(path)
        self.config = root / "fbb.conf"
        self.config.write_text(
            "callsign = Q9BRD.#TEST.XX\nsysop = Q9OP\n"
            f"data = {self.var}\nimport = {self.var}/mail/mail.in\n")
        self.empty_mux = root / "no-callbook"
        self.empty_mux.mkdir()
        self.mux = root / "mux"
        self.mux.mkdir()
        self.import_file = self.var / "mail" / "mail.in"
        self.lock = self.var / "mail" / "mail.lck"
        self.calls = 0

    def call(self, server, mux=None, prefix=(), expect=REPLY):
        """One server call as the host makes it; returns seconds taken.
        The import file is then read and removed, as the host does; it
        must begin with `expect` (nothing to check when None)."""
        self.calls += 1
        request = self.var / f"l_serv{self.calls % 9 + 1:02d}.in"
        request.write_bytes(REQUEST)
        env = dict(os.environ, FBBCONF=str(self.config),
                   ECHOBACK_MUX_DIR=str(mux or self.empty_mux))
        env.pop("SAMAPI", None)
        argv = list(prefix) + [
            "/bin/sh", "-c", f"cd {self.sdir}/ ; ./{server} {request}"]
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, DEVNULL, 0),
            (os.POSIX_SPAWN_DUP2, DEVNULL, 1),
            (os.POSIX_SPAWN_DUP2, DEVNULL, 2)])
        _, status, _ = os.wait4(pid, 0)
        taken = (time.perf_counter_ns() - start) / 1e9
        if expect is not None and os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{server} ended with status {status}")
        if request.exists():
            raise SystemExit(f"{server} left {request}")
        imported = (self.import_file.read_bytes()
                    if self.import_file.exists() else b"")
        if expect is not None and not imported.startswith(expect):
            raise SystemExit(f"{server} answered {imported[:80]!r}")
        self.import_file.unlink(missing_ok=True)
        # What the call left for the next commit of the disk's journal
        # (blocks freed, names removed) is committed now, so that no call
        # pays for the one before it.
        folder = os.open(self.import_file.parent, os.O_RDONLY)
        try:
            os.fsync(folder)
        finally:
            os.close(folder)
        return taken


def interleaved(settings, rounds):
    """Runs every setting once a round, the order rotating, and returns
    {name: [seconds per round]}."""
    names = list(settings)
    times = {name: [] for name in names}
    for r in range(WARMUP + rounds):
        k = r % len(names)
        for name in names[k:] + names[:k]:
            taken = settings[name]()
            if r >= WARMUP:
                times[name].append(taken)
    return times


def spread(values):
    """The median, the 10th and the 90th percentile."""
    ordered = sorted(values)
    at = lambda q: ordered[min(len(ordered) - 1, int(len(ordered) * q))]
    return statistics.median(ordered), at(0.1), at(0.9)


def table(times, floors):
    """Rows of the median time and the per-round ratio to each floor."""
    print("| setting | rounds | median ms (p10-p90) | " +
          " | ".join(f"per-round ratio to {f}: median (p10-p90)"
                     for f in floors) + " |")
    print("|---|---:|---:|" + "---:|" * len(floors))
    for name, taken in times.items():
        median, low, high = spread([t * 1000 for t in taken])
        cells = []
        for floor in floors:
            if floor == name:
                cells.append("1")
                continue
            ratio, low_ratio, high_ratio = spread(
                [a / b for a, b in zip(taken, times[floor])])
            cells.append(f"**{ratio:.2f}** ({low_ratio:.2f}-{high_ratio:.2f})")
        print(f"| {name} | {len(taken)} | {median:.2f} ({low:.2f}-{high:.2f})"
              f" | " + " | ".join(cells) + " |")


def bounds(host, adapter, few):
    """The mute callbook's and the held lock's times, in ms."""
    mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    mute_dir = host.mux.parent / "mute"
    mute_dir.mkdir()
    mute.bind(str(mute_dir / "mux-99.sock"))
    mute.listen(1024)
    try:
        muted = [host.call(adapter, mux=mute_dir) for _ in range(few)]
    finally:
        mute.close()
        shutil.rmtree(mute_dir)
    host.lock.write_bytes(b"")
    try:
        # The request is held: the import file stays empty.
        held = [host.call(adapter, expect=None) for _ in range(few)]
    finally:
        host.lock.unlink()
    for copy in (host.var / "echoback" / "held").iterdir():
        copy.unlink()
    return {"mute callbook": muted, "held lock": held}


def shm_settings(host, adapters, args):
    """The runs with a /dev/shm of their own, in rounds of their own."""
    spaces = {"clean /dev/shm": ShmNamespace("size=4g,mode=1777"),
              "full /dev/shm": ShmNamespace("size=1m,nr_inodes=1"),
              f"{args.planted:,} names planted in /dev/shm":
                  ShmNamespace("size=4g,nr_inodes=4000000")}
    try:
        plant(spaces[list(spaces)[-1]].shm, args.planted)
        settings = {}
        for adapter in adapters:
            for space, namespace in spaces.items():
                settings[f"{adapter}, {space}"] = (
                    lambda a=adapter, n=namespace: host.call(a,
                                                             prefix=n.prefix))
        return interleaved(settings, args.rounds)
    finally:
        for namespace in spaces.values():
            namespace.close()


def main():
    args = arguments()
    floors_dir = Path(args.floors).resolve()
    programs = {"rm": Path("/bin/rm"),
                "floor": floors_dir / "floor_fbb",
                "floor-held": floors_dir / "floor_fbb_held",
                "floor-kept": floors_dir / "floor_fbb_kept"}
    programs.update(args.adapters)
    for path in programs.values():
        if not os.access(path, os.X_OK):
            raise SystemExit(f"{path} missing (build the floors, "
                             "bench/CMakeLists.txt)")
    with tempfile.TemporaryDirectory(prefix="fbb-standstill-") as scratch:
        host = Host(Path(scratch), programs)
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
            settings = {
                "rm": lambda: host.call("rm", expect=None),
                "floor": lambda: host.call("floor"),
                "floor, held": lambda: host.call("floor-held"),
                "floor, kept": lambda: host.call("floor-kept")}
            for name in args.adapters:
                settings[f"{name}, no callbook"] = (
                    lambda n=name: host.call(n))
                settings[f"{name}, callbookd"] = (
                    lambda n=name: host.call(
                        n, mux=host.mux, expect=REPLY +
                        b"Message verification\r\nHello John "))
            times = interleaved(settings, args.rounds)
        finally:
            callbookd.terminate()
            callbookd.wait()
        first = next(iter(args.adapters))
        bound_times = bounds(host, first, max(3, args.rounds // 20))
        shm_times = (shm_settings(host, args.adapters, args)
                     if os.geteuid() == 0 else None)

    load = os.getloadavg()
    print(f"Stand-still per request (load average {load[0]:.1f} "
          f"{load[1]:.1f} {load[2]:.1f}, {os.cpu_count()} processors), "
          f"{args.rounds} rounds after {WARMUP}\n")
    table(times, ["rm", "floor", "floor, held", "floor, kept"])
    print(f"\nBounds, {first}:\n")
    for name, taken in bound_times.items():
        median = statistics.median(taken) * 1000
        print(f"- {name}: {len(taken)} runs, median {median:.2f} ms, "
              f"max {max(taken) * 1000:.2f} ms")
    if shm_times is None:
        print("\nNot root: a full /dev/shm and planted names not measured.")
    else:
        for name in args.adapters:
            print(f"\nA /dev/shm of its own, through nsenter, {name}:\n")
            own = {setting: taken for setting, taken in shm_times.items()
                   if setting.startswith(f"{name}, ")}
            table(own, [f"{name}, clean /dev/shm"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
