"""Walks an application's accessibility tree with libatspi from Python,
reading the fields of one native-tree node each: role, localised role name,
name, description, text of editable elements, screen extents, action names
and children, with the native tree's limits. Prints the node count and the
median time of the runs in milliseconds."""

import statistics
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 4000
MAX_WINDOWS = 6
MAX_CHILDREN = 80


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def read_node(node, level, max_depth, budget):
    budget[0] -= 1
    fields = {
        "role": node.get_role(),
        "role_description": node.get_localized_role_name(),
        "name": node.get_name(),
        "description": node.get_description(),
    }
    states = node.get_state_set()
    if states.contains(Atspi.StateType.EDITABLE):
        text = node.get_text_iface()
        if text is not None:
            fields["value"] = text.get_text(0, -1)
    component = node.get_component_iface()
    if component is not None:
        fields["extents"] = component.get_extents(Atspi.CoordType.SCREEN)
    action = node.get_action_iface()
    if action is not None:
        fields["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    children = []
    if level < max_depth:
        count = min(node.get_child_count(), MAX_CHILDREN)
        for i in range(count):
            if budget[0] <= 0:
                break
            child = node.get_child_at_index(i)
            if child is not None:
                children.append(read_node(child, level + 1, max_depth, budget))
    fields["children"] = children
    return fields


def count(tree):
    return 1 + sum(count(child) for child in tree["children"])


def walk(app, max_depth):
    budget = [MAX_NODES]
    windows = []
    for i in range(min(app.get_child_count(), MAX_WINDOWS)):
        if budget[0] <= 0:
            break
        window = app.get_child_at_index(i)
        if window is not None:
            windows.append(read_node(window, 0, max_depth, budget))
    return windows


def main():
    pid, max_depth, runs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    app = find_app(pid)
    if app is None:
        print("0 0")
        return
    times = []
    nodes = 0
    for _ in range(runs):
        # Each run starts from a clean client cache, as a fresh read would.
        Atspi.Accessible.clear_cache(app)
        start = time.perf_counter()
        windows = walk(app, max_depth)
        times.append((time.perf_counter() - start) * 1000)
        nodes = sum(count(w) for w in windows)
    print(nodes, f"{statistics.median(times):.1f}")


main()
