#!/usr/bin/python3
"""Reads the running viewer through the accessibility bus, as a screen reader would.

Usage: a11y.py [--listed] FOLDER NAME...  -- the viewer lists NAME... from FOLDER.
With --listed it only waits briefly for the list to hold NAME... and says whether it does.
Checks the window, the file list "Dateien" and its entries, the search label, and that every
image button is a button with its hint as name. Prints one line per check; exits 1 on a failure.
"""
import sys
import time

import pyatspi

BUTTONS = ["Verzeichnis öffnen", "Bildreigen starten", "Bildreigen stoppen", "Programm beenden", "Suchen",
           "Datei löschen", "Zufälliges Bild", "Datei speichern unter", "Bild im neuen Fenster"]


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def viewer():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower() == "bildreigen":
            return app
    return None


def listed(expected):
    for _ in range(30):
        app = viewer()
        if app is not None:
            for node in walk(app):
                if node.getRoleName() == "list" and node.name == "Dateien":
                    if [node.getChildAtIndex(i).name for i in range(node.childCount)] == expected:
                        return 0
        time.sleep(0.1)
    return 1


def main():
    if sys.argv[1] == "--listed":
        return listed(sys.argv[3:])
    folder, expected = sys.argv[1], sys.argv[2:]
    failures = 0

    def check(ok, what):
        nonlocal failures
        print(("PASS: " if ok else "FAIL: ") + what)
        failures += 0 if ok else 1

    app, entries, nodes = None, [], []
    for _ in range(200):  # up to 20 s for the program to appear with its list filled
        app = viewer()
        if app is not None:
            nodes = list(walk(app))
            lists = [n for n in nodes if n.getRoleName() == "list" and n.name == "Dateien"]
            entries = [lists[0].getChildAtIndex(i).name for i in range(lists[0].childCount)] if lists else []
            if entries == expected:
                break
        time.sleep(0.1)

    check(app is not None, "the program is on the accessibility bus")
    if app is not None:
        print("   top level: %s" % [(app.getChildAtIndex(i).getRoleName(), app.getChildAtIndex(i).name)
                                    for i in range(app.childCount)])
    if app is None:
        return 1
    check(any(n.getRoleName() in ("frame", "window") and n.name == "Bildbetrachter" for n in nodes),
          "window 'Bildbetrachter'")
    check(entries == expected, "list 'Dateien' reads %s" % entries)
    labels = [n.name for n in nodes if n.getRoleName() == "label"]
    check("Suchen in: " + folder in labels, "label 'Suchen in: %s'" % folder)
    buttons = {n.name for n in nodes if n.getRoleName() == "push button"}
    for name in BUTTONS:
        check(name in buttons, "button '%s'" % name)
    check(any(n.name == "Bild" for n in nodes), "display 'Bild'")
    check(any(n.getRoleName() == "text" and n.name == "Suchen in …" for n in nodes), "search field 'Suchen in …'")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
