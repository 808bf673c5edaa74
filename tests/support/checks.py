"""The tally of a Python suite: every check counted, a failed one printed
at once with what it found, and at the end one line with the counts, the
suite's exit status for CTest and autopkgtest.

A suite imports it with its folder put on sys.path:

    sys.path.insert(0, str(TOP / "tests" / "support"))
    from checks import Checks
"""


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, condition, what):
        """Counts `condition`; prints `what` when it is false."""
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {what}")

    def expect(self, name, problems):
        """The check `name`, passed when the list `problems` is empty;
        prints "ok: NAME", or the problems."""
        self.check(not problems, f"{name}: {'; '.join(problems)}")
        if not problems:
            print(f"ok: {name}")

    def summary(self, suite):
        """Prints "SUITE: N passed, M failed"; the suite's exit status."""
        print(f"{suite}: {self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0
