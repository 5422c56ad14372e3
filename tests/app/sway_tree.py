#!/usr/bin/python3
"""Reads sway's window tree (swaymsg -t get_tree) on standard input and prints, as shell
assignments, what the end-to-end tests ask of it: CURRENT, the focused workspace; and for the
window whose app_id (native) or X11 class or instance (XWayland) is NAME, WORKSPACE (empty when the window
is not there), FOCUSED, URGENT (1 or 0), and X, Y, WIDTH and HEIGHT, its content's place and
size on the output, in logical pixels (without the compositor's border).

    swaymsg -t get_tree | sway_tree.py NAME"""

import json
import shlex
import sys


def main():
    wanted = sys.argv[1]
    facts = dict.fromkeys(["CURRENT", "WORKSPACE", "FOCUSED", "URGENT", "X", "Y", "WIDTH",
                           "HEIGHT"], "")

    def walk(node, workspace):
        if node.get("type") == "workspace":
            workspace = node["name"]
            if node.get("focused") or any(child.get("focused") for child in tree_of(node)):
                facts["CURRENT"] = workspace
        x11 = node.get("window_properties", {})
        if wanted in (node.get("app_id"), x11.get("class"), x11.get("instance")):
            outer, inner = node["rect"], node["window_rect"]
            facts.update(WORKSPACE=workspace, FOCUSED=int(node["focused"]),
                         URGENT=int(node["urgent"]), X=outer["x"] + inner["x"],
                         Y=outer["y"] + inner["y"], WIDTH=inner["width"], HEIGHT=inner["height"])
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child, workspace)

    walk(json.load(sys.stdin), "")
    for key, value in facts.items():
        print(f"{key}={shlex.quote(str(value))}")


def tree_of(node):
    """Every node below NODE."""
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield child
        yield from tree_of(child)


if __name__ == "__main__":
    main()
