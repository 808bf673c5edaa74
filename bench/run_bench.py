#!/usr/bin/env python3
"""Times echoback and callbookd beside their floors, in the same run.

Each workload runs beside a floor program doing the same system-level work
(bench/floor_*.c, bench/floor_server.cc), interleaved: every round runs all
of a workload's commands, in an order that rotates from round to round, and
the ratio to the floor is taken within the round. A table row gives the
median of those per-round ratios with their min and max, and the medians of
the times. Whole runs start in a fresh copy of their case folder on a tmpfs,
made before the clock starts; a run is posix_spawn and wait4, its output on
/dev/null, and its CPU (user and system, one thread on either side) is what
wait4 reports, split into the two for runs of 100 ms and more.

  run_bench.py --build DIR [--also NAME=PROGRAM]... [--inputs DIR]
               [--work DIR] [--scale F] [--callbookd PATH] [WORKLOAD...]

DIR is a build folder configured with -DECHOBACK_BENCH=ON and built with the
target bench_programs. --also names another echoback (an older build, or one
made as the Debian package makes it: RESULTS.md says how) that the typical
run and the many-messages runs time in the same rounds, under NAME; of one
linked dynamically the loader's work is reported too. WORKLOAD is any
of typical, resident, messages, syscalls, load, lookups (all by default);
--scale multiplies every number of rounds (more rounds on a busy machine).
Missing inputs are made first (bench/make_inputs.py; about a minute). Needs
strace.
"""

import argparse
import collections
import math
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_inputs  # noqa: E402

INPUT = "MSG01.IN"
EN = "en-1500000"
DEVNULL = os.open(os.devnull, os.O_RDWR)


class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.inputs = args.inputs
        self.work = args.work
        self.scale = args.scale
        self.echoback = self.program("echoback")
        self.also = {}
        for also in args.also:
            name, _, path = also.partition("=")
            if not name or not os.access(path, os.X_OK):
                sys.exit(f"--also {also}: NAME=PROGRAM, an executable echoback")
            self.also[name] = os.path.abspath(path)
        self.callbookd = (os.path.abspath(args.callbookd) if args.callbookd
                          else self.program("callbook/callbookd"))
        self.floor = {name: self.program("bench/" + name) for name in (
            "floor_run", "floor_start", "floor_start_shared", "floor_load",
            "floor_server", "lookup_load")}

    def program(self, relative):
        path = os.path.join(self.build, relative)
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} missing: build the target bench_programs "
                     f"in {self.build} (-DECHOBACK_BENCH=ON)")
        return path

    def rounds(self, count):
        return max(1, round(count * self.scale))

    def case(self, name):
        folder = os.path.join(self.inputs, name)
        if not os.path.isdir(folder):
            print(f"# making input {name}", file=sys.stderr)
            make_inputs.make(self.inputs, name)
        return folder

    def fresh(self, template, slot):
        """A new copy of the case folder `template`, outside the clock."""
        folder = os.path.join(self.work, f"run{slot}")
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        for name in os.listdir(template):
            shutil.copyfile(os.path.join(template, name),
                            os.path.join(folder, name))
        return folder


def spawn(argv, cwd, env=None):
    """Wall, user and system seconds of one run of `argv` in `cwd`; it must
    exit 0."""
    os.chdir(cwd)
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env or os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, DEVNULL, 0), (os.POSIX_SPAWN_DUP2, DEVNULL, 1),
        (os.POSIX_SPAWN_DUP2, DEVNULL, 2)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    os.chdir("/")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} in {cwd} ended with status {status}")
    return elapsed, usage.ru_utime, usage.ru_stime


def interleaved(commands, rounds, warmup=2):
    """Runs every command once a round, the order rotating, and returns
    {name: [figure per round]}. A command is a callable taking the slot
    it runs in and returning its figure."""
    names = list(commands)
    figures = {name: [] for name in names}
    for r in range(warmup + rounds):
        k = r % len(names)
        for slot, name in enumerate(names[k:] + names[:k]):
            figure = commands[name](slot)
            if r >= warmup:
                figures[name].append(figure)
    return figures


def ratio_cells(figures, name, base):
    ratios = [a / b for a, b in zip(figures[name], figures[base])]
    return (f"**{statistics.median(ratios):.2f}** "
            f"({min(ratios):.2f}-{max(ratios):.2f})")


def load_note():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def header(title, note=""):
    print(f"\n### {title}\n")
    print(f"{time.strftime('%H:%M UTC', time.gmtime())}, {load_note()}{note}\n")


def whole_runs(bench, case, commands, rounds, base, env=None, envs=None):
    """Whole-run table: commands {name: argv} run on fresh copies of `case`
    with the environment `env`, or the one `envs` gives for their name.
    Returns the wall times."""
    template = bench.case(case)
    envs = envs or {}
    runs = interleaved({
        name: (lambda slot, argv=argv, run_env=envs.get(name, env): spawn(
            argv, bench.fresh(template, slot), run_env))
        for name, argv in commands.items()}, rounds)
    figures = {name: [wall for wall, _, _ in runs[name]] for name in runs}
    cpu = {name: [user + system for _, user, system in runs[name]]
           for name in runs}
    print(f"| {case}, {rounds} rounds | median ms | min ms | "
          f"per-round ratio to {base}: median (min-max) | median CPU ms: "
          f"user + system | CPU per round to {base}: median |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in commands:
        cells = "1.00" if name == base else ratio_cells(figures, name, base)
        cpu_ratios = [a / b for a, b in zip(cpu[name], cpu[base]) if b > 0]
        cpu_cell = (f"{statistics.median(cpu_ratios):.2f}"
                    if cpu_ratios and name != base else "1.00")
        # The kernel splits a process's CPU time by the clock ticks that
        # found it in user or in system mode: a split of a run of a few ticks
        # tells nothing, and is left out.
        used = f"{statistics.median(cpu[name]) * 1e3:.3f}"
        if statistics.median(cpu[name]) >= 0.1:
            user, system = (statistics.median(run[part] for run in runs[name])
                            * 1e3 for part in (1, 2))
            used += f": {user:.1f} + {system:.1f}"
        print(f"| {name} | {statistics.median(figures[name]) * 1e3:.3f} | "
              f"{min(figures[name]) * 1e3:.3f} | {cells} | {used} | "
              f"{cpu_cell} |")
    for slot in range(len(commands)):
        shutil.rmtree(os.path.join(bench.work, f"run{slot}"))
    return figures


def typical(bench):
    header("Typical run: one 2 KB message, files on tmpfs")
    whole_runs(bench, "typical", dict(echobacks(bench), **{
        "floor_run": [bench.floor["floor_run"]],
        "floor_start": [bench.floor["floor_start"]],
        "floor_start_shared": [bench.floor["floor_start_shared"]],
    }), bench.rounds(400), "floor_run")
    for name, program in dict(bench.also, floor_start_shared=bench.floor[
            "floor_start_shared"]).items():
        loader_statistics(name, program)


def echobacks(bench):
    """{name: argv} of the build's echoback and the others to time beside it,
    each answering MSG01."""
    return {name: [program, "/", "MSG01"] for name, program in
            dict(echoback=bench.echoback, **bench.also).items()}


def loader_statistics(name, program, runs=21):
    """What the dynamic loader reports of its work before `program` runs,
    if it is linked dynamically: the median of `runs` starts."""
    cycles, relocations = [], 0
    for _ in range(runs):
        out = subprocess.run([program, "--version"], capture_output=True,
                             text=True, env=dict(os.environ,
                                                 LD_DEBUG="statistics")).stderr
        total = re.search(r"total startup time in dynamic loader: (\d+)", out)
        if not total:
            return
        cycles.append(int(total.group(1)))
        relocations = int(re.search(r"final number of relocations: (\d+)",
                                    out).group(1))
    libraries = subprocess.run(["ldd", program], capture_output=True,
                               text=True).stdout.split("\n")
    needed = [line.split()[0] for line in libraries if "=>" in line]
    print(f"\n{name} loads {', '.join(needed)}; the dynamic loader takes "
          f"{statistics.median(cycles):,.0f} cycles (median of {runs}) and "
          f"makes {relocations:,} relocations before main "
          f"(LD_DEBUG=statistics).")


def strace_counts(argv, cwd, env=None):
    """{system call: count} of one run under strace -c -f."""
    report = os.path.join(os.path.dirname(cwd), "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", report, *argv], cwd=cwd,
                   env=env, stdout=subprocess.DEVNULL, check=True)
    counts = {}
    with open(report) as f:
        for line in f:
            cells = line.split()
            if (len(cells) >= 5 and cells[0][0].isdigit() and
                    cells[-1] != "total"):
                counts[cells[-1]] = int(cells[3])
    return counts


class Callbookd:
    """callbookd on `files` with a socket folder of its own."""

    def __init__(self, bench, files, name):
        self.mux = os.path.join(bench.work, name)
        os.makedirs(self.mux, exist_ok=True)
        self.socket = os.path.join(self.mux, "mux-99.sock")
        self.log = self.mux + ".log"
        self.env = dict(os.environ, ECHOBACK_MUX_DIR=self.mux)
        start = time.perf_counter()
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                [bench.callbookd, *files], env=self.env, stdin=DEVNULL,
                stdout=DEVNULL, stderr=log)
        wait_for_socket(self.socket, self.process)
        self.until_serving = time.perf_counter() - start
        self.cpu_until_serving = process_cpu(self.process.pid)

    def status_kib(self, field):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])

    def cpu_seconds(self):
        return process_cpu(self.process.pid)

    def loads_logged(self):
        with open(self.log) as f:
            return f.read().count("loaded ")

    def reload(self):
        """SIGHUP, and back once the new callbook is in service."""
        before = self.loads_logged()
        self.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 120
        while self.loads_logged() == before:
            if time.monotonic() > deadline:
                sys.exit("callbookd did not reload within 120 s")
            time.sleep(0.005)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(60)


def wait_for_socket(path, process):
    deadline = time.monotonic() + 120
    while True:
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(path)
                return
            except OSError:
                pass
        if process.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"nothing came to serve {path}")
        time.sleep(0.001)


def thread_cpu(pid):
    """(CPU nanoseconds of the live threads of process `pid`, their ids,
    user and system seconds of the process and its ended threads)."""
    total, tids = 0, set()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
            tids.add(tid)
        except OSError:
            pass
    return total, frozenset(tids), process_cpu(pid)


def process_cpu(pid):
    """User and system seconds of process `pid`, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        cells = f.read().rsplit(")", 1)[1].split()
    return (int(cells[11]) + int(cells[12])) / os.sysconf("SC_CLK_TCK")


def senders_callbook(bench, template):
    """A CSV callbook that knows the sender of the case's message by a first
    name, so that the reply greets as with a real callbook."""
    with open(os.path.join(template, INPUT), "rb") as f:
        sender = f.readline().split(b":", 1)[1].split(b"@")[0].strip()
    path = os.path.join(bench.work, "senders.csv")
    with open(path, "wb") as f:
        f.write(sender + b",John\n")
    return path


def resident(bench):
    header("Typical run with callbookd serving (the sender known)")
    template = bench.case("typical")
    os.makedirs(bench.work, exist_ok=True)
    daemon = Callbookd(bench, [os.path.join(bench.case(EN), "EN.dat"),
                               senders_callbook(bench, template)], "mux")
    try:
        run = bench.fresh(template, 0)
        counts = strace_counts([bench.echoback, "/", "MSG01"], run,
                               daemon.env)
        with open(os.path.join(run, "MSG01.OUT"), "rb") as f:
            if b"Hello John " not in f.read():
                sys.exit("the reply does not greet by the callbook's name")
        # The same run without a resident, in the same rounds: what asking
        # adds is then taken round by round.
        no_resident = os.path.join(bench.work, "no-resident")
        os.makedirs(no_resident, exist_ok=True)
        alone = "echoback, no callbookd"
        serving = "echoback, callbookd serving"
        figures = whole_runs(bench, "typical", {
            serving: [bench.echoback, "/", "MSG01"],
            alone: [bench.echoback, "/", "MSG01"],
            "floor_run": [bench.floor["floor_run"]],
        }, bench.rounds(300), "floor_run", daemon.env,
            {alone: dict(os.environ, ECHOBACK_MUX_DIR=no_resident)})
        added = [(a - b) / f for a, b, f in zip(
            figures[serving], figures[alone], figures["floor_run"])]
        print(f"\nAsking callbookd adds {statistics.median(added):.2f} of "
              f"floor_run (median of the rounds)")
        print(f"Connections to callbookd per message: "
              f"{counts.get('connect', 0)}")
    finally:
        daemon.stop()


def messages(bench):
    header("Many messages in one input, and one 100 MB message")
    for case, rounds in (("msgs-100000", 5), ("body-100mb", 11)):
        whole_runs(bench, case, dict(echobacks(bench), floor_run=[
            bench.floor["floor_run"]]), bench.rounds(rounds), "floor_run")
        print()


def syscalls(bench):
    header("System calls per message (strace -c -f, msgs-10000)")
    template = bench.case("msgs-10000")
    print("| program | system calls | per message | the most frequent |")
    print("|---|---:|---:|---|")
    for name, argv in (("echoback", [bench.echoback, "/", "MSG01"]),
                       ("floor_run", [bench.floor["floor_run"]])):
        counts = strace_counts(argv, bench.fresh(template, 0))
        total = sum(counts.values())
        top = sorted(counts.items(), key=lambda item: -item[1])[:6]
        print(f"| {name} | {total:,} | {total / 10000:.2f} | " +
              ", ".join(f"{call} {n / 10000:.2f}" for call, n in top) + " |")
    shutil.rmtree(bench.work, ignore_errors=True)


def information_bytes(en_dat):
    """The information the records carry, in bytes: of the last record of
    each callsign, the order-0 entropy of each of the five answer fields as
    callbookd keeps them (cut to the width of its answer field, the first
    name in upper case), plus the bytes of each field's distinct texts (its
    dictionary). The callsigns themselves are not counted."""
    widths = {8: 11, 9: 1, 10: 53, 16: 39, 17: 19}
    last = {}
    with open(en_dat, "rb") as f:
        for line in f:
            cells = line.rstrip(b"\r\n").split(b"|", 18)
            if len(cells) < 18 or cells[0] != b"EN" or not cells[4]:
                continue
            last[cells[4].upper()] = tuple(
                cells[i][:width].upper() if i == 8 else cells[i][:width]
                for i, width in widths.items())
    bits = 0.0
    for field in range(len(widths)):
        counts = collections.Counter(fields[field] for fields in last.values())
        total = sum(counts.values())
        bits -= sum(n * math.log2(n / total) for n in counts.values())
        bits += 8 * sum(len(text) for text in counts)
    return bits / 8


def load(bench):
    header("callbookd: load, memory and reload of 1.5 M records")
    en_dat = os.path.join(bench.case(EN), "EN.dat")
    with open(en_dat, "rb") as f:
        records = sum(1 for _ in f)
    memory = {"steady": [], "reload peak": [], "after reload": []}
    floor_rss, answer_bytes = [], []
    cpu = {"callbookd": [], "floor_load": []}

    def callbookd(slot):
        daemon = Callbookd(bench, [en_dat], f"load{slot}")
        try:
            steady = daemon.status_kib("VmRSS")
            daemon.reload()
            memory["steady"].append(steady)
            memory["reload peak"].append(daemon.status_kib("VmHWM"))
            memory["after reload"].append(daemon.status_kib("VmRSS"))
        finally:
            daemon.stop()
        cpu["callbookd"].append(daemon.cpu_until_serving)
        return daemon.until_serving

    def floor_load(slot):
        # Timed to its report line, as callbookd is timed to serving.
        start = time.perf_counter()
        process = subprocess.Popen([bench.floor["floor_load"], en_dat],
                                   stdin=DEVNULL, stdout=subprocess.PIPE,
                                   text=True)
        line = process.stdout.readline()
        elapsed = time.perf_counter() - start
        rest = process.stdout.read().split()
        if process.wait() != 0 or not line.startswith("records"):
            sys.exit("floor_load failed")
        cells = line.split()
        floor_rss.append(int(cells[cells.index("rss") + 1]))
        cpu["floor_load"].append(int(cells[cells.index("cpu_us") + 1]) / 1e6)
        answer_bytes.append(int(rest[-1]))
        return elapsed

    rounds = bench.rounds(5)
    figures = interleaved({"callbookd": callbookd, "floor_load": floor_load},
                          rounds, warmup=1)
    for name in cpu:
        cpu[name] = cpu[name][-rounds:]
    print(f"| {records:,} records, {rounds} rounds | threads | wall: median "
          "s | min s | per-round ratio to floor_load | CPU: median s | "
          "per-round ratio to floor_load |")
    print("|---|---|---:|---:|---:|---:|---:|")
    print(f"| callbookd, start to serving | 2 parsing, 1 storing, 1 sorting; "
          f"3 merging at the end | "
          f"{statistics.median(figures['callbookd']):.3f} | "
          f"{min(figures['callbookd']):.3f} | "
          f"{ratio_cells(figures, 'callbookd', 'floor_load')} | "
          f"{statistics.median(cpu['callbookd']):.3f} | "
          f"{ratio_cells(cpu, 'callbookd', 'floor_load')} |")
    print(f"| floor_load, start to the table complete | 1 | "
          f"{statistics.median(figures['floor_load']):.3f} | "
          f"{min(figures['floor_load']):.3f} | 1.00 | "
          f"{statistics.median(cpu['floor_load']):.3f} | 1.00 |")
    steady = statistics.median(memory["steady"][-rounds:])
    peak = statistics.median(memory["reload peak"][-rounds:])
    after = statistics.median(memory["after reload"][-rounds:])
    floor = statistics.median(floor_rss[-rounds:])
    needed = answer_bytes[-1] / 1024
    information = information_bytes(en_dat) / 1024
    print("\n| memory (medians) | MB | bytes per record | / the records' "
          "information |")
    print("|---|---:|---:|---:|")
    for name, kib in (("callbookd resident after the load", steady),
                      ("callbookd peak during a SIGHUP reload", peak),
                      ("callbookd resident after the reload", after),
                      ("floor_load resident, table complete", floor),
                      ("what the answers need: callsign and fields cut to "
                       "width, of each callsign with a first name", needed),
                      ("the records' information: order-0 entropy of each "
                       "answer field, plus its distinct texts", information)):
        print(f"| {name} | {kib * 1024 / 1e6:.1f} | "
              f"{kib * 1024 / records:.1f} | {kib / information:.2f} |")
    print(f"\nReload peak / steady memory: **{peak / steady:.2f}**")
    shutil.rmtree(bench.work, ignore_errors=True)


def lookups(bench):
    header("Lookups per second through the socket, and CPU")
    folder = bench.case(EN)
    calls = os.path.join(folder, "CALLS.txt")
    os.makedirs(bench.work, exist_ok=True)
    daemon = Callbookd(bench, [os.path.join(folder, "EN.dat")], "mux")
    floor_socket = os.path.join(bench.work, "floor.sock")
    floor = subprocess.Popen([bench.floor["floor_server"], floor_socket, "4"],
                             stdin=DEVNULL, stdout=DEVNULL)
    try:
        wait_for_socket(floor_socket, floor)

        def ask(path, clients, count, check, options=()):
            out = subprocess.run(
                [bench.floor["lookup_load"], path, str(clients), str(count),
                 calls, *options] + (["--check"] if check else []),
                capture_output=True, text=True)
            if out.returncode != 0:
                sys.exit(f"lookup_load on {path}: {out.stdout}{out.stderr}")
            return float(re.search(r"per_second (\d+)", out.stdout).group(1))

        rounds = bench.rounds(5)
        figures = interleaved({
            "callbookd": lambda slot: ask(daemon.socket, 4, 25000, True),
            "floor_server, 4 threads": lambda slot: ask(
                floor_socket, 4, 25000, False),
        }, rounds, warmup=1)
        print(f"| 4 clients, 100,000 lookups a round, {rounds} rounds | "
              "median per second | min | per-round ratio to the floor: "
              "median (min-max) |")
        print("|---|---:|---:|---:|")
        for name in figures:
            cells = ("1.00" if name.startswith("floor") else
                     ratio_cells(figures, name, "floor_server, 4 threads"))
            print(f"| {name} | {statistics.median(figures[name]):,.0f} | "
                  f"{min(figures[name]):,.0f} | {cells} |")

        print("\n| idle second, CPU of the server (utime + stime) | "
              "seconds |")
        print("|---|---:|")
        for name, pid in (("callbookd", daemon.process.pid),
                          ("floor_server, 4 threads", floor.pid)):
            before = process_cpu(pid)
            time.sleep(1.0)
            print(f"| {name} | {process_cpu(pid) - before:.2f} |")

        # One client, as one run of echoback asks: a connection, the three
        # frames of its first lookup, the replies. The server's CPU is
        # summed over its threads in nanoseconds, so that short rounds can
        # interleave; a round whose threads changed takes utime + stime.
        count = 2000
        for pause in ("1000", "0"):
            rounds = bench.rounds(15)
            latency = {"callbookd": [], "floor_server, 4 threads": []}
            cpu = {name: [] for name in latency}
            threads = {name: set() for name in latency}

            def one_client(name, pid, path, pause=pause):
                before = thread_cpu(pid)
                out = subprocess.run(
                    [bench.floor["lookup_load"], path, "1", str(count), calls,
                     "--run", "--pause", pause], capture_output=True,
                    text=True)
                after = thread_cpu(pid)
                if out.returncode != 0:
                    sys.exit(f"lookup_load on {path}: {out.stdout}")
                latency[name].append(float(
                    re.search(r"median_us ([\d.]+)", out.stdout).group(1)))
                if before[1] == after[1]:
                    busy = after[0] - before[0]
                else:
                    busy = (after[2] - before[2]) * 1e9
                cpu[name].append(busy / count / 1e3)
                threads[name].add(len(after[1]))
                return 0

            interleaved({
                "callbookd": lambda slot: one_client(
                    "callbookd", daemon.process.pid, daemon.socket),
                "floor_server, 4 threads": lambda slot: one_client(
                    "floor_server, 4 threads", floor.pid, floor_socket),
            }, rounds, warmup=1)
            for figures in (latency, cpu):
                for name in figures:
                    del figures[name][:len(figures[name]) - rounds]
            base = "floor_server, 4 threads"
            what = ("pausing 1 ms after each" if pause != "0" else
                    "back to back")
            print(f"\n| one client {what}, echoback's frames, {count:,} "
                  f"lookups a round, {rounds} rounds | threads | median "
                  "latency us | CPU us a lookup | latency / floor: median "
                  "(min-max) | CPU / floor: median (min-max) |")
            print("|---|---:|---:|---:|---:|---:|")
            for name in latency:
                cells = ["1.00", "1.00"] if name == base else [
                    ratio_cells(figures, name, base)
                    for figures in (latency, cpu)]
                print(f"| {name} | {'/'.join(map(str, sorted(threads[name])))}"
                      f" | {statistics.median(latency[name]):.1f} | "
                      f"{statistics.median(cpu[name]):.1f} | "
                      f"{cells[0]} | {cells[1]} |")
    finally:
        daemon.stop()
        floor.terminate()
        floor.wait()
        shutil.rmtree(bench.work, ignore_errors=True)


WORKLOADS = {"typical": typical, "resident": resident, "messages": messages,
             "syscalls": syscalls, "load": load, "lookups": lookups}


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--also", action="append", default=[],
                        metavar="NAME=PROGRAM", help="another echoback to "
                        "time in the same rounds")
    parser.add_argument("--inputs", default="/dev/shm/echoback-bench/inputs")
    parser.add_argument("--work", default="/dev/shm/echoback-bench/work")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--callbookd", help="the callbookd to time, in place "
                        "of the build's (an older one, say, by turns)")
    parser.add_argument("workloads", nargs="*", metavar="WORKLOAD")
    args = parser.parse_args()
    unknown = set(args.workloads) - set(WORKLOADS)
    if unknown:
        parser.error(f"unknown workloads {sorted(unknown)}")
    bench = Bench(args)
    print(f"{os.cpu_count()} processors, {load_note()}, "
          f"echoback from {bench.build}")
    for name in args.workloads or WORKLOADS:
        WORKLOADS[name](bench)
    shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
