"""The kernel gate leaves the guest's floating-point control state as it is
(kernel/gates.S): the kernel's handlers, and the core they call, must compute
no floating point. This disassembles their objects with objdump and lists
every x87 or SSE instruction whose result the control state can change
(arithmetic, conversions, comparisons).

    test_fp_free.py OBJECT...
"""

import re
import subprocess
import sys

FP = re.compile(r"\s(f(add|sub|mul|div|sqrt|prem|rndint|scale|sin|cos|ptan|patan|2xm1|yl2x|ist|isttp)\w*"
                r"|(add|sub|mul|div|sqrt|min|max|rcp|rsqrt|round)(ss|sd|ps|pd)"
                r"|cvt\w+|u?comis[sd]|hadd\w+|dpp\w+)\s")


def fp_instructions(path):
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", path], capture_output=True, text=True,
                         check=True).stdout
    found, function = [], "?"
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            function = m.group(1)
        elif FP.search(line + " "):
            found.append("%s: %s: %s" % (path.split("/")[-1], function, line.strip()))
    return found


def main(paths):
    if not paths:
        print("no objects given")
        return 1
    found = [f for p in paths for f in fp_instructions(p)]
    for f in found:
        print(f)
    print("%d objects, %d floating-point instructions" % (len(paths), len(found)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
