"""A kill and a fault at every system call of a run, as the adapters'
sweep suites make them: the points of a traced run that each kind
strikes, the strace injection that strikes one, the cases of a sweep run
on four processors, and the summary every sweep prints.

A case function takes the point (a robust.Event) and returns how the run
ended (a word for the summary) and the violations found."""

import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

WORKERS = 4
KINDS = ("kill", "fault")


def injection(event, kind, faults):
    """strace's --inject for `event`: SIGKILL as it is entered, or its
    failure with the error `faults` names for it (an unnamed file's
    creation fails as on a file system without unnamed files)."""
    if kind == "kill":
        return f"{event.name}:signal=KILL:when={event.occurrence}"
    error = faults[event.name]
    if event.name == "openat" and "O_TMPFILE" in " ".join(event.args):
        error = "EOPNOTSUPP"
    return f"{event.name}:error={error}:when={event.occurrence}"


def case_at(kind, sweep, root, new_case, outcome):
    """The case function of one sweep: `outcome(case, sweep, kind, event)`
    on a case of its own (`new_case(folder)`, closed after) in a scratch
    folder under `root`."""
    def attempt(event):
        with tempfile.TemporaryDirectory(dir=root) as folder:
            case = new_case(folder)
            try:
                return outcome(case, sweep, kind, event)
            finally:
                case.close()
    return attempt


class Summary:
    """What the sweeps of one program found, printed as the suites do."""

    def __init__(self, program):
        self.program = program
        self.lines, self.violations = [], []

    def sweep(self, kind, run, events, faults, case):
        """Runs `case` at every point of `events` that `kind` strikes."""
        points = [e for e in events if e.name != "exit_group" and
                  (kind == "kill" or e.name in faults)]
        with ThreadPoolExecutor(max_workers=WORKERS) as pool:
            results = list(pool.map(lambda e: (e, case(e)), points))
        ends = Counter(end for _, (end, _) in results)
        self.lines.append(f"  {kind} at each call of the {run} run: "
                          f"{len(results)} points, " +
                          ", ".join(f"{n} {end}" for end, n in
                                    sorted(ends.items())))
        self.violations += [(kind, run, e, p) for e, (_, problems) in results
                            for p in problems]

    def report(self):
        """Prints the summary; the suite's exit status."""
        print(f"Kill and fault at every call of {self.program}")
        print("\n".join(self.lines))
        print(f"  violations {len(self.violations)}")
        for kind, run, event, problem in self.violations:
            print(f"VIOLATION {kind} at {event} ({run} run): {problem}")
        return 1 if self.violations else 0
