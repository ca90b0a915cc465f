#!/usr/bin/env python3
"""Checks scripts/lib/test_program with a stand-in for wine: what it records for each start, that it starts
again only a program that ended before its main (it never wrote the marker file), never one that ran and failed,
and that a test on a desk runs with that desk's display and Wine prefix.

Usage: check_test_program.py <path of test_program>. Exit status 0 when every case holds; each failure is printed."""
import os
import subprocess
import sys
import tempfile

# The stand-in: "main" writes the marker the test main writes (Z: stands for the root, as in Wine), then fails
# with status 1; "early" ends with status 5 before that; "flaky" ends early on its first start only.
STAND_IN = r"""#!/bin/sh
calls="$KEL_STAND_IN_DIR/calls"
echo "$*" >>"$calls"
case "$1" in
  main) : >"${KEL_TEST_START_MARKER#Z:}"; echo "ran"; echo "failed here" >&2; exit 1 ;;
  early) echo "wine: early end" >&2; exit 5 ;;
  desk) : >"${KEL_TEST_START_MARKER#Z:}"; echo "display=$DISPLAY prefix=$WINEPREFIX"; exit 0 ;;
  flaky) if [ "$(wc -l <"$calls")" -gt 1 ]; then : >"${KEL_TEST_START_MARKER#Z:}"; exit 0; fi; exit 5 ;;
esac
"""

# program, KEL_TEST_RETRY, expected status, starts, lines in no-main.log, lines in retried.log, starts.log has
CASES = [
    ("main", "1", 1, 1, 0, 0, " main main "),
    ("early", "1", 5, 2, 2, 1, " no-main early "),
    ("early", "0", 5, 1, 1, 0, " no-main early "),
    ("flaky", "1", 0, 2, 1, 1, " main flaky "),
]


def lines(path):
    return open(path).read().splitlines() if os.path.exists(path) else []


def run_case(test_program, program, retry, status, starts, no_main, retried, logged):
    errors = []
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir, starts_dir = os.path.join(tmp, "bin"), os.path.join(tmp, "starts")
        os.makedirs(bin_dir)
        os.makedirs(starts_dir)
        with open(os.path.join(bin_dir, "wine"), "w") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(bin_dir, "wine"), 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], KEL_TEST_STARTS=starts_dir,
                   KEL_TEST_RETRY=retry, KEL_STAND_IN_DIR=tmp)
        r = subprocess.run([test_program, program, "--gtest_filter=A.B"], env=env, capture_output=True, text=True)
        calls = lines(os.path.join(tmp, "calls"))
        log = lines(os.path.join(starts_dir, "starts.log"))
        if r.returncode != status:
            errors.append("status %d, not %d" % (r.returncode, status))
        if len(calls) != starts or len(log) != starts:
            errors.append("%d starts, %d logged, not %d" % (len(calls), len(log), starts))
        if any(c != program + " --gtest_filter=A.B" for c in calls):
            errors.append("arguments changed: %s" % calls)
        if not log or logged not in log[-1] + " " or "--gtest_filter=A.B" not in log[-1]:
            errors.append("last start logged as %r" % (log[-1] if log else None))
        if len(lines(os.path.join(starts_dir, "no-main.log"))) != no_main:
            errors.append("no-main.log: %s" % lines(os.path.join(starts_dir, "no-main.log")))
        if len(lines(os.path.join(starts_dir, "retried.log"))) != retried:
            errors.append("retried.log: %s" % lines(os.path.join(starts_dir, "retried.log")))
        if program == "main" and ("ran" not in r.stdout or "failed here" not in r.stderr):
            errors.append("output not passed on: %r %r" % (r.stdout, r.stderr))
        errs = [n for n in os.listdir(starts_dir) if n.endswith(".err")]
        if program == "early" and (len(errs) != starts or
                                   any("wine: early end" not in open(os.path.join(starts_dir, n)).read()
                                       for n in errs)):
            errors.append("Wine's messages not kept for each early end: %s" % errs)
        leftovers = [n for n in os.listdir(starts_dir) if not n.endswith((".log", ".err"))]
        if leftovers:
            errors.append("left behind: %s" % leftovers)
    return errors


# KEL_TEST_DESK, the desks that are set up, expected status, expected output (None: the program must not start)
DESK_CASES = [
    (None, {"2": (":72", "/p/two")}, 0, "display=:9 prefix=/p/zero"),
    ("2", {"2": (":72", "/p/two")}, 0, "display=:72 prefix=/p/two"),
    ("3", {"2": (":72", "/p/two")}, 1, None),
    ("2", None, 1, None),
]


def run_desk_case(test_program, desk, desks, status, output):
    errors = []
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir, starts_dir, desks_dir = (os.path.join(tmp, d) for d in ("bin", "starts", "desks"))
        for d in (bin_dir, starts_dir, desks_dir):
            os.makedirs(d)
        with open(os.path.join(bin_dir, "wine"), "w") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(bin_dir, "wine"), 0o755)
        for name, (display, prefix) in (desks or {}).items():
            with open(os.path.join(desks_dir, name + ".env"), "w") as f:
                f.write("export DISPLAY=%s WINEPREFIX=%s\n" % (display, prefix))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], KEL_TEST_STARTS=starts_dir,
                   KEL_STAND_IN_DIR=tmp, DISPLAY=":9", WINEPREFIX="/p/zero")
        env.pop("KEL_TEST_DESK", None)
        env.pop("KEL_TEST_DESKS", None)
        if desk is not None:
            env["KEL_TEST_DESK"] = desk
        if desks is not None:
            env["KEL_TEST_DESKS"] = desks_dir
        r = subprocess.run([test_program, "desk"], env=env, capture_output=True, text=True)
        started = os.path.exists(os.path.join(tmp, "calls"))
        if r.returncode != status:
            errors.append("status %d, not %d" % (r.returncode, status))
        if output is None and (started or "desk %s is not set up" % desk not in r.stderr):
            errors.append("started %s; said %r" % (started, r.stderr))
        if output is not None and output not in r.stdout:
            errors.append("ran with %r, not %r" % (r.stdout.strip(), output))
    return errors


def main():
    failed = False
    for case in CASES:
        for e in run_case(sys.argv[1], *case):
            print("%s (KEL_TEST_RETRY=%s): %s" % (case[0], case[1], e))
            failed = True
    for case in DESK_CASES:
        for e in run_desk_case(sys.argv[1], *case):
            print("desk %s (desks %s): %s" % (case[0], case[1], e))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
