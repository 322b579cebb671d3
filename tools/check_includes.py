#!/usr/bin/python3
"""Holds the runtime's include lines to its layering.

    check_includes.py LAYERS RUNTIME_DIR [--plant FOLDER:HEADER]

LAYERS is the file cmake/MovraLibrary.cmake writes, one line per folder
library: "folder:library:uses,...:faces,...", the folder relative to the
runtime (kernel, render/present). A nested folder is a library of its own:
a header belongs to the longest library folder its path begins with, so
render/present/present.h is render/present's and render/renderer.h render's.
A file in runtime/FOLDER may include a header of its own folder, of any
folder its USES reach (through their USES in turn), and of a folder in its
FACES_OF only that folder's face header FACE/LEAF.h (LEAF the face folder's
last name). Every other include of a runtime folder is a violation, as are a
folder with sources but no library, and uses that go round in a circle.
Prints each violation and exits 1; exits 0 when there is none.

--plant adds one include line of a file that is not there (FOLDER/planted.cpp
including HEADER), so a test can show that the check sees a violation.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".cpp", ".h", ".S", ".inc", ".c")


def read_layers(path):
    layers = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line:
            continue
        folder, library, uses, faces = line.split(":")
        layers[folder] = {"library": library, "uses": [u for u in uses.split(",") if u],
                          "faces": [f for f in faces.split(",") if f]}
    return layers


def check(layers, runtime_dir, planted=None):
    problems = []
    folder_of = {v["library"]: k for k, v in layers.items()}

    def folders(libraries, where):
        out = []
        for lib in libraries:
            if lib in folder_of:
                out.append(folder_of[lib])
            else:
                problems.append("%s: uses %s, which is no runtime folder library" % (where, lib))
        return out

    uses = {f: folders(v["uses"], f) for f, v in layers.items()}
    faces = {f: folders(v["faces"], f) for f, v in layers.items()}

    # The uses must not go round: a folder reached from itself.
    def reach(start, edges):
        seen, todo = set(), list(edges[start])
        while todo:
            n = todo.pop()
            if n not in seen:
                seen.add(n)
                todo.extend(edges.get(n, []))
        return seen

    # The library folder a header belongs to: the longest one its path
    # begins with (None for a header of no library folder).
    def owner(header):
        parts = header.split("/")[:-1]
        while parts:
            candidate = "/".join(parts)
            if candidate in layers:
                return candidate
            parts.pop()
        return None

    both = {f: uses[f] + faces[f] for f in layers}
    for f in sorted(layers):
        if f in reach(f, both):
            problems.append("%s: its uses lead back to itself" % f)
    allowed = {f: reach(f, uses) for f in layers}

    files = []
    for path, dirs, names in sorted(os.walk(runtime_dir)):
        dirs.sort()
        entry = os.path.relpath(path, runtime_dir).replace(os.sep, "/")
        if entry == ".":
            continue
        names = sorted(n for n in names if n.endswith(SOURCES))
        if names and entry not in layers:
            problems.append("runtime/%s: sources but no library (a CMakeLists.txt with movra_library)" % entry)
        for n in names:
            with open(os.path.join(path, n), encoding="utf-8", errors="replace") as f:
                files.append((entry, n, f.read()))
    if planted:
        folder, header = planted.split(":", 1)
        files.append((folder, "planted.cpp", '#include "%s"\n' % header))

    for folder, name, text in files:
        if folder not in layers:
            continue
        for m in INCLUDE.finditer(text):
            header = m.group(1)
            if "/" not in header:
                continue
            target = owner(header)
            if target == folder:
                continue
            if target is None:
                top = header.split("/", 1)[0]
                if os.path.isdir(os.path.join(runtime_dir, top)):
                    problems.append("runtime/%s/%s: includes %s of a folder without a library" % (folder, name, header))
                continue
            if target in allowed[folder]:
                continue
            if target in faces[folder]:
                face = "%s/%s.h" % (target, target.rsplit("/", 1)[-1])
                if header == face:
                    continue
                problems.append("runtime/%s/%s: includes %s; %s reaches %s only through %s"
                                % (folder, name, header, folder, target, face))
                continue
            problems.append("runtime/%s/%s: includes %s, but %s may not use %s"
                            % (folder, name, header, folder, target))
    return problems


def main(argv):
    args = argv[1:]
    planted = None
    if "--plant" in args:
        i = args.index("--plant")
        planted = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    layers = read_layers(args[0])
    problems = check(layers, args[1], planted)
    for p in problems:
        print(p)
    if not problems:
        print("includes follow the layering (%d folders)" % len(layers))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
