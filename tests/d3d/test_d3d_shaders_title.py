"""Vertex and pixel shaders created and set through the replaced functions
in a real run: the handles and objects the game sees, bad pointers of the
game, and the calls' arguments as the call log shows them."""

import re
import unittest

import movra_run


class ShaderTitle(unittest.TestCase):
    def test_shader_calls(self):
        r = movra_run.run_title("d3d_shader_calls", ["--hook", "test_done", "--trace"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        passed, failed = r.summary()
        self.assertEqual(failed, 0, r.report())
        self.assertGreater(passed, 30, r.report())
        calls = re.findall(r"^\[d3d\] (\w+)\(([^)]*)\) -> ([0-9a-f]+) \[from [0-9a-f]{8}\]$", r.stdout, re.M)
        names = [n for n, _, _ in calls]
        self.assertEqual(names.count("D3DDevice_CreateVertexShader"), 5, r.report())
        self.assertEqual(names.count("D3DDevice_CreatePixelShader"), 2, r.report())
        ones = [a for n, a, _ in calls if n == "D3DDevice_SetVertexShaderConstant1Fast"]
        self.assertEqual([a.split(",")[0] for a in ones], ["ecx=bf", "ecx=c0", "ecx=3"], r.report())
        many = [a for n, a, _ in calls if n == "D3DDevice_SetVertexShaderConstantNotInlineFast"]
        self.assertEqual(many, ["10", "10"], r.report())   # the stack word: 16 words
        ps = [a.split(", ") for n, a, _ in calls if n == "D3DDevice_SetPixelShaderConstant"]
        self.assertEqual([(a[0], a[2]) for a in ps], [("f", "4"), ("0", "2")], r.report())

if __name__ == "__main__":
    unittest.main()
