#!/usr/bin/python3
"""Runs a renderer test command and fails it when it fails or when the
Vulkan validation layer reported anything: its messages go to standard
output, so the output is scanned, shown, and judged. Imported,
validation_messages() finds those messages in any text, for the tests that
run the renderer themselves."""
import subprocess
import sys

MARKS = ("Validation Error", "Validation Warning", "VUID-", "UNASSIGNED-")


def validation_messages(text):
    """The lines of text that the validation layer wrote."""
    return [line for line in text.splitlines() if any(m in line for m in MARKS)]


def main():
    proc = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.decode("utf-8", "replace")
    sys.stdout.write(out)
    found = validation_messages(out)
    if found:
        print("run_checked: %d validation message(s), first: %s" % (len(found), found[0][:300]))
        return 1
    if proc.returncode != 0:
        print("run_checked: exit code %d" % proc.returncode)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
