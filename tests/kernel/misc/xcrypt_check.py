"""Runs xcrypt_vectors and recomputes every digest with hashlib and hmac.

XcHMAC uses only the first 64 bytes of a longer key (it does not hash it),
so the reference is given the key cut to 64 bytes.
"""
import hashlib
import hmac
import subprocess
import sys


def unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def main():
    out = subprocess.run(sys.argv[1:], check=True, capture_output=True, text=True).stdout
    passed = failed = 0
    long_keys = 0
    for line in out.splitlines():
        f = line.split()
        if f[0] == "sha":
            want = hashlib.sha1(unhex(f[1])).hexdigest()
            got = f[2]
        else:
            key = unhex(f[1])
            long_keys += len(key) > 64
            want = hmac.new(key[:64], unhex(f[2]) + unhex(f[3]), hashlib.sha1).hexdigest()
            got = f[4]
        if got == want:
            passed += 1
        else:
            failed += 1
            print("MISMATCH:", line, "expected", want)
    if long_keys == 0:
        print("no key longer than 64 bytes was tried")
        failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


sys.exit(main())
