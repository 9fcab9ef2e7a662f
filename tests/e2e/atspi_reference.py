#!/usr/bin/python3
"""The accessibility tree of one process as libatspi's own Python binding reads it, for comparing
with what the app reads: prints one JSON object {toolkit, nodes, elements: [{name, role, frame}]}.
Run with Debian's /usr/bin/python3 (pyatspi); usage: atspi_reference.py PID."""

import json
import sys

import pyatspi  # imported only now: the binding lists applications once, when first asked


def main(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    out = {"toolkit": None, "nodes": 0, "elements": []}
    for app in desktop:
        try:
            if app is None or app.get_process_id() != pid:
                continue
            out["toolkit"] = "%s %s" % (app.get_toolkit_name(), app.get_toolkit_version())
        except Exception:
            continue
        stack = [child for child in app if child is not None]
        while stack and out["nodes"] < 4000:
            node = stack.pop()
            out["nodes"] += 1
            try:
                extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                frame = [extents.x, extents.y, extents.width, extents.height]
            except Exception:
                frame = None
            out["elements"].append({"name": node.name, "role": node.getRoleName(), "frame": frame})
            stack.extend(child for child in node if child is not None)
    print(json.dumps(out))


if __name__ == "__main__":
    main(int(sys.argv[1]))
