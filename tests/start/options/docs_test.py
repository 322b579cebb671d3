#!/usr/bin/python3
"""docs/ARGUMENTS.md names exactly the options of the usage text, plus those
the parser accepts without showing them."""
import re
import sys

usage = open(sys.argv[1]).read()
docs = open(sys.argv[2]).read()
option = re.compile(r"(?<![\w-])--[a-z0-9]+(?:-[a-z0-9]+)*")
shown = set(option.findall(usage))
documented = set(option.findall(docs))
hidden = {"--dump-every", "--vp-threads", "--rate-fixes", "--no-sim60", "--text-fixes", "--quiet"}
missing = sorted((shown | hidden) - documented)
unknown = sorted(documented - shown - hidden)
for o in missing:
    print("not in ARGUMENTS.md:", o)
for o in unknown:
    print("in ARGUMENTS.md but not an option:", o)
print("%d options in the usage text, %d documented" % (len(shown), len(documented)))
sys.exit(1 if missing or unknown else 0)
