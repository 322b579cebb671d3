#!/usr/bin/python3
"""The renderer's SPIR-V modules against spirv-val and against its host code.

shader_dump writes the six modules exactly as the renderer carries them and
the host side of their interface (vertex layout, descriptor bindings,
push-constant ranges and the records pushed into them, specialisation
constants, the program table's record layout). Every module must pass
`spirv-val --target-env vulkan1.0`; `spirv-dis --raw-id` then gives what each
module declares, and each declaration must match the host's:

- stage and entry point "main";
- the draw vertex shader's inputs: the host's vertex locations with a float
  type of the format's component count; its outputs are the combiner
  shader's inputs, location for location and type for type;
- the full-screen vertex shader reads no vertex input;
- each fragment shader's descriptors (set, binding, image or storage
  buffer) are those of the set layout the host uses with it;
- the program table: array stride and member offsets of the shader's Ps
  record are those of combiner_program;
- push constants: the block's members at the host record's offsets, by
  name, and the block inside the host's range;
- specialisation constants: ids 0..36 of 32-bit integers in the combiner
  shader, none elsewhere;
- one vec4 colour output at location 0 in every fragment shader.

usage: shader_interface.py SHADER_DUMP OUT_DIR [--plant]
--plant moves one host offset, so that the suite can show a mismatch is seen.
"""
import os
import re
import subprocess
import sys

FORMATS = {"R32G32B32A32_SFLOAT": 4, "B8G8R8A8_UNORM": 4, "R32_SFLOAT": 1}
MODELS = {"Vertex": "vertex", "Fragment": "fragment"}


def read_host(path):
    host = {"module": {}, "vertex_input": {}, "binding": {}, "push": {}, "member": {}, "spec": {},
            "program_member": []}
    for line in open(path):
        f = line.split()
        if not f:
            continue
        k = f[0]
        if k == "module":
            host["module"][int(f[1])] = f[2]
        elif k == "vertex_input":
            host["vertex_input"][int(f[1])] = (f[2], int(f[3]))
        elif k == "vertex_stride":
            host["vertex_stride"] = int(f[1])
        elif k == "binding":
            host["binding"].setdefault(int(f[1]), set()).add((int(f[2]), int(f[3]), f[4]))
        elif k == "push":
            host["push"][int(f[1])] = int(f[2])
        elif k == "member":
            host["member"].setdefault(int(f[1]), {})[f[2]] = int(f[3])
        elif k == "spec":
            host["spec"][int(f[1])] = int(f[2])
        elif k == "program_stride":
            host["program_stride"] = int(f[1])
        elif k == "program_member":
            host["program_member"].append((f[1], int(f[2])))
    return host


class Module:
    """What one disassembled module declares."""

    def __init__(self, text):
        self.names, self.member_names = {}, {}
        self.decor, self.member_decor = {}, {}
        self.types, self.variables, self.spec = {}, {}, {}
        self.entry = None
        for line in text.splitlines():
            line = line.split(";")[0].strip()
            if not line:
                continue
            m = re.match(r"(%\d+) = (\w+)(.*)", line)
            if m:
                self.result(m.group(1), m.group(2), m.group(3).split())
                continue
            f = line.split()
            op, args = f[0], f[1:]
            if op == "OpEntryPoint":
                self.entry = (args[0], args[2].strip('"'))
            elif op == "OpName":
                self.names[args[0]] = line.split('"')[1]
            elif op == "OpMemberName":
                self.member_names[(args[0], int(args[1]))] = line.split('"')[1]
            elif op == "OpDecorate":
                self.decor.setdefault(args[0], {})[args[1]] = args[2] if len(args) > 2 else True
            elif op == "OpMemberDecorate":
                self.member_decor.setdefault((args[0], int(args[1])), {})[args[2]] = args[3] if len(args) > 3 else True

    def result(self, rid, op, args):
        if op.startswith("OpType"):
            self.types[rid] = (op, args)
        elif op == "OpVariable":
            self.variables[rid] = (args[0], args[1])
        elif op in ("OpConstant", "OpSpecConstant"):
            self.types.setdefault("const", {})[rid] = int(args[1]) if args[1].lstrip("-").isdigit() else None
            if op == "OpSpecConstant":
                self.spec[rid] = args[0]

    def pointee(self, ptr):
        op, args = self.types[ptr]
        assert op == "OpTypePointer", op
        return args[0], args[1]

    def describe(self, t):
        """(kind, base, count) of a scalar or vector type."""
        op, args = self.types[t]
        if op == "OpTypeVector":
            k, base, _ = self.describe(args[0])
            return ("vector", base, int(args[1]))
        if op == "OpTypeFloat":
            return ("scalar", "float%s" % args[0], 1)
        if op == "OpTypeInt":
            return ("scalar", "int%s" % args[0], 1)
        return (op, None, None)

    def size(self, t):
        op, args = self.types[t]
        if op in ("OpTypeFloat", "OpTypeInt"):
            return int(args[0]) // 8
        if op == "OpTypeVector":
            return self.size(args[0]) * int(args[1])
        if op == "OpTypeArray":
            return int(self.decor[t]["ArrayStride"]) * self.types["const"][args[1]]
        if op == "OpTypeStruct":
            return max(int(self.member_decor[(t, i)]["Offset"]) + self.size(m) for i, m in enumerate(args))
        raise ValueError("no size for " + op)

    def interface(self, storage):
        """location -> type of the non-builtin variables of a storage class."""
        out = {}
        for rid, (ptr, cls) in self.variables.items():
            if cls != storage or "BuiltIn" in self.decor.get(rid, {}):
                continue
            _, t = self.pointee(ptr)
            if self.types[t][0] == "OpTypeStruct":   # gl_PerVertex
                continue
            out[int(self.decor[rid]["Location"])] = self.describe(t)
        return out

    def descriptors(self):
        out = {}
        for rid, (ptr, cls) in self.variables.items():
            d = self.decor.get(rid, {})
            if "Binding" not in d:
                continue
            _, t = self.pointee(ptr)
            op = self.types[t][0]
            if cls == "UniformConstant" and op == "OpTypeSampledImage":
                kind = "image"
            elif (cls == "Uniform" and "BufferBlock" in self.decor.get(t, {})) or cls == "StorageBuffer":
                kind = "storage"
            else:
                kind = "%s %s" % (cls, op)
            out[(int(d["DescriptorSet"]), int(d["Binding"]))] = (kind, t, rid)
        return out

    def struct_members(self, t):
        return [(self.member_names.get((t, i), "?"), int(self.member_decor[(t, i)]["Offset"]), m)
                for i, m in enumerate(self.types[t][1])]

    def push_block(self):
        blocks = [self.pointee(ptr)[1] for ptr, cls in self.variables.values() if cls == "PushConstant"]
        return blocks[0] if blocks else None


def check(host, modules):
    problems = []

    def expect(cond, text):
        if not cond:
            problems.append(text)

    for n, mod in modules.items():
        expect(mod.entry is not None and MODELS.get(mod.entry[0]) == host["module"][n] and mod.entry[1] == "main",
               "module %d: entry %s, host says %s" % (n, mod.entry, host["module"][n]))

    # Vertex input of the draw pipelines.
    inputs = modules[0].interface("Input")
    want = {loc: ("vector" if FORMATS[fmt] > 1 else "scalar", "float32", FORMATS[fmt])
            for loc, (fmt, _) in host["vertex_input"].items()}
    expect(inputs == want, "module 0 inputs %s, host vertex layout %s" % (inputs, want))
    offsets = sorted(off for _, off in host["vertex_input"].values())
    expect(all(b > a for a, b in zip(offsets, offsets[1:])) and offsets[-1] + 4 <= host["vertex_stride"],
           "vertex offsets %s past the stride %d" % (offsets, host["vertex_stride"]))
    outs, fins = modules[0].interface("Output"), modules[1].interface("Input")
    expect(outs == fins, "module 0 outputs %s, module 1 inputs %s" % (outs, fins))
    expect(modules[2].interface("Input") == {}, "module 2 reads vertex input")

    for n, mod in modules.items():
        if host["module"][n] == "fragment":
            out = mod.interface("Output")
            expect(out == {0: ("vector", "float32", 4)}, "module %d output %s" % (n, out))
        found = {(s, b, kind) for (s, b), (kind, _, _) in mod.descriptors().items()}
        expect(found == host["binding"].get(n, set()),
               "module %d descriptors %s, host %s" % (n, sorted(found), sorted(host["binding"].get(n, set()))))

        block = mod.push_block()
        if n in host["push"]:
            members = {name: off for name, off, _ in mod.struct_members(block)} if block else {}
            expect(block is not None and members == host["member"][n],
                   "module %d push members %s, host %s" % (n, members, host["member"].get(n)))
            if block:
                expect(mod.size(block) <= host["push"][n],
                       "module %d push block %d bytes, host range %d" % (n, mod.size(block), host["push"][n]))
        else:
            expect(block is None, "module %d has push constants the host has no range for" % n)

        ids = {}
        for rid, t in mod.spec.items():
            ids[int(mod.decor[rid]["SpecId"])] = mod.describe(t)
        want_ids = {i: ("scalar", "int32", 1) for i in range(host["spec"].get(n, 0))}
        expect(ids == want_ids, "module %d specialisation ids %s, host %d words" % (n, sorted(ids), len(want_ids)))

    # The program table's record.
    storage = [v for v in modules[1].descriptors().values() if v[0] == "storage"]
    expect(len(storage) == 1, "module 1 storage buffers %d" % len(storage))
    if storage:
        mod, (_, block, _) = modules[1], storage[0]
        (_, _, arr), = mod.struct_members(block)
        expect(mod.types[arr][0] == "OpTypeRuntimeArray", "Programs is not a runtime array")
        expect(int(mod.decor[arr]["ArrayStride"]) == host["program_stride"],
               "Programs stride %s, host %d" % (mod.decor[arr]["ArrayStride"], host["program_stride"]))
        ps = mod.types[arr][1][0]
        got = [(name, off) for name, off, _ in mod.struct_members(ps)]
        expect(got == host["program_member"], "Ps members %s, host %s" % (got, host["program_member"]))
        expect(mod.size(ps) == host["program_stride"], "Ps is %d bytes" % mod.size(ps))
    return problems


def main():
    args = [a for a in sys.argv[1:] if a != "--plant"]
    dump, out = args
    os.makedirs(out, exist_ok=True)
    subprocess.run([dump, out], check=True)
    host = read_host(os.path.join(out, "host.txt"))
    if "--plant" in sys.argv:
        host["member"][5]["rim_w"] += 4
    modules, failed = {}, False
    for n in sorted(host["module"]):
        path = os.path.join(out, "module%d.spv" % n)
        val = subprocess.run(["spirv-val", "--target-env", "vulkan1.0", path], capture_output=True, text=True)
        if val.returncode != 0:
            print("module %d: spirv-val: %s" % (n, (val.stdout + val.stderr).strip()))
            failed = True
            continue
        dis = subprocess.run(["spirv-dis", "--raw-id", path], capture_output=True, text=True, check=True)
        modules[n] = Module(dis.stdout)
        print("module %d: %s, %d bytes, spirv-val clean" % (n, host["module"][n], os.path.getsize(path)))
    if failed:
        return 1
    problems = check(host, modules)
    for p in problems:
        print("mismatch: " + p)
    if problems:
        return 1
    print("interface: vertex layout, descriptors, program records, push constants and specialisation ids match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
