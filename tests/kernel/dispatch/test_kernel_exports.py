"""The generated kernel export table (kernel_exports.inc) against the known
shape of the Xbox kernel's exports and against kernel-exports.tsv.

Arguments: path of kernel_exports.inc, path of kernel-exports.tsv."""

import re
import sys
import unittest

INC, TSV = sys.argv[1], sys.argv[2]
KINDS = {"none": 0, "stdcall": 1, "fastcall": 2, "cdecl": 3, "data": 4}

FASTCALL = {
    "ExInterlockedAddLargeStatistic": 2, "ExInterlockedCompareExchange64": 3,
    "ExfInterlockedInsertHeadList": 2, "ExfInterlockedInsertTailList": 2,
    "ExfInterlockedRemoveHeadList": 1, "HalClearSoftwareInterrupt": 1,
    "HalRequestSoftwareInterrupt": 1, "InterlockedCompareExchange": 3,
    "InterlockedDecrement": 1, "InterlockedIncrement": 1, "InterlockedExchange": 2,
    "InterlockedExchangeAdd": 2, "InterlockedFlushSList": 1, "InterlockedPopEntrySList": 1,
    "InterlockedPushEntrySList": 2, "IofCallDriver": 2, "IofCompleteRequest": 2,
    "KfRaiseIrql": 1, "KfLowerIrql": 1, "KiUnlockDispatcherDatabase": 1,
    "ObfDereferenceObject": 1, "ObfReferenceObject": 1, "RtlUlongByteSwap": 1,
    "RtlUshortByteSwap": 1,
}
CDECL = {"DbgPrint": 1, "RtlSnprintf": 3, "RtlSprintf": 2, "RtlVsnprintf": 4, "RtlVsprintf": 3}
# A few ordinals that the runtime's handlers are registered under.
KNOWN = {8: "DbgPrint", 15: "ExAllocatePoolWithTag", 49: "HalReturnToFirmware", 156: "KeTickCount",
         187: "NtClose", 255: "PsCreateSystemThreadEx", 335: "XcSHAInit", 340: "XcHMAC",
         354: "XboxAlternateSignatureKeys", 357: "IdexChannelObject"}

ROW = re.compile(r'^/\* (\d+) \*/ \{ (0|"([A-Za-z_][A-Za-z0-9_]*)"), ([0-4]), (\d+) \},$')


def read_inc():
    rows = []
    with open(INC) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("/* Generated") or line.startswith("/* { name"):
                continue
            m = ROW.match(line)
            assert m, line
            rows.append((int(m.group(1)), m.group(3), int(m.group(4)), int(m.group(5))))
    return rows


class KernelExportsTest(unittest.TestCase):
    def setUp(self):
        self.rows = read_inc()

    def test_counts(self):
        self.assertEqual([r[0] for r in self.rows], list(range(379)))
        count = {k: sum(1 for r in self.rows if r[2] == k) for k in range(5)}
        self.assertEqual(count, {0: 8, 1: 308, 2: 24, 3: 5, 4: 34})

    def test_empty_ordinals(self):
        empty = [r[0] for r in self.rows if r[2] == 0]
        self.assertEqual(empty, [0, 367, 368, 369, 370, 371, 372, 373])
        for r in self.rows:
            self.assertEqual(r[1] is None, r[2] == 0, r)

    def test_fastcall_and_cdecl(self):
        self.assertEqual({r[1]: r[3] for r in self.rows if r[2] == 2}, FASTCALL)
        self.assertEqual({r[1]: r[3] for r in self.rows if r[2] == 3}, CDECL)
        for r in self.rows:
            if r[2] == 4:
                self.assertEqual(r[3], 0, r)

    def test_known_ordinals_and_unique_names(self):
        for ordinal, name in KNOWN.items():
            self.assertEqual(self.rows[ordinal][1], name)
        names = [r[1] for r in self.rows if r[1]]
        self.assertEqual(len(names), len(set(names)))

    def test_same_as_tsv(self):
        want = []
        with open(TSV) as f:
            for line in f:
                if line.startswith("#") or line.startswith("ordinal\t"):
                    continue
                o, name, kind, args = line.rstrip("\n").split("\t")
                want.append((int(o), None if kind == "none" else name, KINDS[kind], int(args)))
        self.assertEqual(self.rows, want)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
