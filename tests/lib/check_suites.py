#!/usr/bin/python3
"""check_suites.py BINARY SUITE...: every gtest suite of the binary is one of
the named suites, and every named suite is in the binary. Exits 1 and names
the difference otherwise."""
import subprocess
import sys

binary, named = sys.argv[1], set(sys.argv[2:])
out = subprocess.run([binary, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
found = {line.split(".")[0] for line in out.splitlines() if line and not line.startswith(" ") and line.endswith(".")}
unrun, missing = sorted(found - named), sorted(named - found)
for s in unrun:
    print("suite %s of %s is run by no ctest case" % (s, binary))
for s in missing:
    print("suite %s is named but %s has none" % (s, binary))
if not unrun and not missing:
    print("%d suites, each run by a ctest case" % len(found))
sys.exit(1 if unrun or missing else 0)
