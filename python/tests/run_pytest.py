# run_pytest.py - runs one pytest file for ctest, with Debian's pytest, and
# fails when it collects no test (a file whose tests all vanish must not pass).
import sys

import pytest

if __name__ == "__main__":
    status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs", *sys.argv[1:]])
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("run_pytest: no tests were collected from %s" % " ".join(sys.argv[1:]), file=sys.stderr)
        sys.exit(1)
    sys.exit(int(status))
