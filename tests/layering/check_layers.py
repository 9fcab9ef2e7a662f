#!/usr/bin/env python3
"""Fails when an include or import points up a layer.

Native: base <- platform, framework <- desktop <- lib (framework and platform never
reach into lib/ or desktop/; base reaches into nothing of ours).
Pages: platform <- foundation <- features <- pages.
"""
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

NATIVE_FORBIDDEN = {
    "src/base": ("platform/", "framework/", "desktop/", "lib/", "context/"),
    "src/platform": ("framework/", "desktop/", "lib/"),
    "src/framework": ("desktop/", "lib/"),
    "src/desktop": ("lib/", "framework/"),
}

# The layers of web/src, lowest first; a file may import only its own layer or lower ones.
WEB_LAYERS = ["platform", "foundation", "features", "pages"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(r'''(?:^|\n)\s*(?:import|export)\b[^'"]*?from\s+['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)''')


def walk(folder, suffixes):
    for base, _, names in os.walk(os.path.join(ROOT, folder)):
        for name in names:
            if name.endswith(suffixes):
                yield os.path.join(base, name)


def native_faults():
    for folder, forbidden in NATIVE_FORBIDDEN.items():
        for path in walk(folder, (".h", ".cpp")):
            text = open(path, encoding="utf-8").read()
            for target in INCLUDE.findall(text):
                if target.startswith(forbidden):
                    yield "%s includes %s" % (os.path.relpath(path, ROOT), target)


def web_layer(path):
    rel = os.path.relpath(path, os.path.join(ROOT, "web", "src")).split(os.sep)
    return rel[0] if rel[0] in WEB_LAYERS else None


def web_faults():
    for path in walk("web/src", (".ts", ".tsx")):
        layer = web_layer(path)
        if layer is None:
            continue
        text = open(path, encoding="utf-8").read()
        for match in IMPORT.finditer(text):
            module = match.group(1) or match.group(2)
            if not module.startswith("."):
                continue
            target = web_layer(os.path.normpath(os.path.join(os.path.dirname(path), module)))
            if target and WEB_LAYERS.index(target) > WEB_LAYERS.index(layer):
                yield "%s imports %s" % (os.path.relpath(path, ROOT), module)


def main():
    faults = list(native_faults()) + list(web_faults())
    for fault in faults:
        print("points up a layer: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
