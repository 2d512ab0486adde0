# run_pytest.py - runs one pytest file for ctest, with Debian's pytest, and
# fails when it collects no test (a file whose tests all vanish must not pass).
import os
import sys

import pytest

if __name__ == "__main__":
    for arg in sys.argv[1:]:
        if arg.startswith("--basetemp="):
            os.makedirs(os.path.dirname(arg.split("=", 1)[1]), exist_ok=True)
    status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs", *sys.argv[1:]])
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("run_pytest: no tests were collected from %s" % " ".join(sys.argv[1:]), file=sys.stderr)
        sys.exit(1)
    sys.exit(int(status))
