# run_pytest.py - runs one pytest file for ctest, with Debian's pytest, and
# fails when it collects no test (a file whose tests all vanish must not
# pass).  A file whose tests are all skipped, or which skips itself (a
# module-level pytest.importorskip, with its reason), exits with SKIPPED,
# which ctest shows as a skipped test; the reasons are printed.
import os
import sys

import pytest

SKIPPED = 77


class Outcomes:
    """Counts what ran: the tests that passed or failed, and the skips."""

    def __init__(self):
        self.ran = 0
        self.skips = 0

    def pytest_collectreport(self, report):
        if report.skipped:
            self.skips += 1
        elif report.failed:
            self.ran += 1

    def pytest_runtest_logreport(self, report):
        if report.when == "call" and not report.skipped:
            self.ran += 1
        elif report.skipped:
            self.skips += 1
        elif report.failed:
            self.ran += 1


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        if arg.startswith("--basetemp="):
            os.makedirs(os.path.dirname(arg.split("=", 1)[1]), exist_ok=True)
    outcomes = Outcomes()
    status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs", *sys.argv[1:]], plugins=[outcomes])
    if status in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED) and outcomes.skips and not outcomes.ran:
        print("run_pytest: every test of %s was skipped (reasons above)" % " ".join(sys.argv[1:]), file=sys.stderr)
        sys.exit(SKIPPED)
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("run_pytest: no tests were collected from %s" % " ".join(sys.argv[1:]), file=sys.stderr)
        sys.exit(1)
    sys.exit(int(status))
