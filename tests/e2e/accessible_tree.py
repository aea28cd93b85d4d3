"""Checks the main window as a screen reader sees it through AT-SPI, against the layout table.

usage: accessible_tree.py LAYOUT.txt   (the output of vrk_print_layout)

Each box and button must be there under the name the table gives it (its accessible name, else
its text), and each box labelled by the label that the table says names it: a labelled-by
relation to an object with the label's text, and the label's label-for back to the box.
"""
import sys
import time

import pyatspi

APP_NAME = "vrk-auto-backup"
ROLES = {"box": {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY},
         "browse": {pyatspi.ROLE_PUSH_BUTTON}, "button": {pyatspi.ROLE_PUSH_BUTTON},
         "label": {pyatspi.ROLE_LABEL}}


def read_layout(path):
    table = {}
    with open(path) as f:
        for line in f:
            words = line.rstrip("\n").split(" ", 2)
            if words[0] in ("kind", "accessible", "labels", "text"):
                table.setdefault(words[1], {})[words[0]] = words[2] if len(words) > 2 else ""
    return table


def find_application(seconds):
    for _ in range(seconds * 4):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP_NAME:
                return app
        time.sleep(0.25)
    sys.exit(f"no application {APP_NAME} on the accessibility bus")


def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def targets(node, relation_type):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == relation_type:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def main():
    table = read_layout(sys.argv[1])
    app = find_application(30)
    # The tree fills in as the window's widgets are made.
    for _ in range(40):
        nodes = [node for node, _ in walk(app)]
        if sum(1 for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON) >= 3:
            break
        time.sleep(0.25)
        app = find_application(5)
    for node, depth in walk(app):
        print(f"{'  ' * depth}{node.getRoleName()} {node.name!r}"
              f" labelled-by {targets(node, pyatspi.RELATION_LABELLED_BY)}"
              f" label-for {targets(node, pyatspi.RELATION_LABEL_FOR)}")

    def named(kind, name):
        return [n for n in nodes if n.getRole() in ROLES[kind] and n.name == name]

    failures = []
    for control, row in table.items():
        if row["kind"] == "label":
            continue
        name = row.get("accessible", row.get("text"))
        found = named(row["kind"], name)
        if len(found) != 1:
            failures.append(f"{control}: {len(found)} {row['kind']} objects named {name!r}")
    for label, row in table.items():
        if "labels" not in row:
            continue
        box = table[row["labels"]]
        for node in named("box", box["accessible"]):
            if targets(node, pyatspi.RELATION_LABELLED_BY) != [row["text"]]:
                failures.append(f"{row['labels']} is not labelled by {row['text']!r}")
        for node in named("label", row["text"]):
            if targets(node, pyatspi.RELATION_LABEL_FOR) != [box["accessible"]]:
                failures.append(f"{label} is not the label for {box['accessible']!r}")
    if failures:
        sys.exit("\n".join(failures))
    print("every box and button named, every box labelled")


if __name__ == "__main__":
    main()
