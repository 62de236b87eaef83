# SPDX-License-Identifier: MIT
# What a screen reader finds of the running windows over AT-SPI, for xvfb_atspi.sh. Prints one
# "FAIL: ..." line for each thing that is not as it must be and exits 1 when there is any.
# Usage: atspi_probe.py TREE (the folder the program shows). Keys go through xdotool to the
# window with the keyboard focus.
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

tree = sys.argv[1]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def descendants(node):
    found = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            found.append(child)
            found.extend(descendants(child))
    return found


def until(condition, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "bramblet":
            return app
    return None


def graph(app):
    for node in descendants(app):
        if node.getRoleName() == "canvas" and node.name == "Graph":
            return node
    return None


def blocks(canvas):
    return {node.name: node for node in descendants(canvas)} if canvas else {}


app = until(application)
if app is None:
    print("FAIL: no application named bramblet on the accessibility bus")
    sys.exit(1)

# The blocks of the fixture, named as their labels and described by their tooltips.
canvas = until(lambda: graph(app))
expected = {
    "tree 0.57M": tree + ": 0.57M (0 in Files, 0.57M in sub-dirs)",
    "alpha 391K": tree + "/alpha: 391K (293K in Files, 97.7K in sub-dirs)",
    "beta 97.7K": tree + "/alpha/beta: 97.7K (97.7K in Files, 0 in sub-dirs)",
    "gamma 195K": tree + "/gamma: 195K (195K in Files, 0 in sub-dirs)",
}
shown = until(lambda: blocks(graph(app)) if set(expected) <= set(blocks(graph(app))) else None)
if not shown:
    fail("the graph's children are %s, not the fixture's blocks" % sorted(blocks(graph(app))))
else:
    for name, description in expected.items():
        block = shown[name]
        if block.getRoleName() != "push button":
            fail("%s has the role %s" % (name, block.getRoleName()))
        if not block.description.startswith(description):
            fail("%s is described as %r" % (name, block.description))
        extents = block.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            fail("%s has no rectangle" % name)

def panel(app):
    for node in descendants(app):
        if node.getRoleName() == "dialog" and node.name == "Controls":
            return node
    return None


def panel_names():
    return {(node.getRoleName(), node.name) for node in descendants(panel(app))}


# Focus events, with the name and role of what got the focus.
focused = []


def on_focus(event):
    if event.detail1 == 1 and event.source is not None:
        focused.append(event.source.name)


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=False)
    pump(1.0)


def activate(caption):
    window = subprocess.run(["xdotool", "search", "--name", caption], capture_output=True,
                            text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
    pump(1.0)


def tab_round(presses):
    """The names that Tab gives the focus to, from the panel's focus on, in order."""
    focused.clear()
    for _ in range(presses):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], check=False)
        pump(0.3)
    pump(0.5)
    return list(focused)


# The options folded away, as at start: the path row and the two buttons alone are there to
# read and to Tab through; no option box, band control or the note about rescanning.
folded_only = {("push button", "Change To:"), ("text", "Change To:"), ("text", "Showing:"),
               ("push button", "Show Options"), ("push button", "Exit")}
options = [("text", "Level Width (pixels):"), ("text", "Max Display Depth (levels):"),
           ("check box", "Show key on graph"), ("text", "Band 1: days"),
           ("push button", "Band 1: colour"), ("text", "Band 6: days"),
           ("push button", "Band 6: colour"), ("push button", "Apply Options")]
if panel(app) is None:
    fail("no dialog named 'Controls'")
else:
    names = panel_names()
    for role, name in sorted(folded_only - names):
        fail("no %s named %r in the folded panel" % (role, name))
    for role, name in sorted(names):
        if (role, name) in options or "re-scanned" in name:
            fail("the folded panel holds the %s %r" % (role, name))
    activate("^Controls")
    walked = tab_round(8)
    stray = sorted({n for n in walked if n not in {name for _, name in folded_only}})
    if stray:
        fail("Tab in the folded panel reaches %s" % stray)
    if not {"Change To:", "Show Options", "Exit"} <= set(walked):
        fail("Tab in the folded panel went %s" % walked)

    # Unfolded, the options are there with their names and Tab reaches them.
    shown = {(n.getRoleName(), n.name): n for n in descendants(panel(app))}
    shown[("push button", "Show Options")].queryAction().doAction(0)
    pump(1.0)
    names = until(lambda: panel_names() if set(options) <= panel_names() else None)
    for role, name in options:
        if not names or (role, name) not in names:
            fail("no %s named %r in the panel with the options shown" % (role, name))
    walked = tab_round(8)
    if "Level Width (pixels):" not in walked:
        fail("Tab with the options shown went %s" % walked)

    # A box's text is one run of attributes from its start to its end: a reader that splits
    # the text by runs reads "100", not "10". A list's current entry is its text.
    shown = {(n.getRoleName(), n.name): n for n in descendants(panel(app))}
    for name, value in [("Level Width (pixels):", "100"), ("Max Display Depth (levels):", "999")]:
        box = shown.get(("text", name))
        if box is None:
            continue
        text = box.queryText()
        runs = {tuple(text.getAttributeRun(i, False))[1:] for i in range(text.characterCount)}
        if text.getText(0, -1) != value or runs != {(0, len(value))}:
            fail("%s reads %r in the runs %s" % (name, text.getText(0, -1), sorted(runs)))
    lists = [n for n in descendants(panel(app)) if n.getRoleName() == "combo box"]
    def list_text(node):
        try:
            return node.queryText().getText(0, -1)
        except NotImplementedError:
            return "(no text)"

    entries = sorted(list_text(n) for n in lists)
    if entries != ["Never", "according to date of last file change"]:
        fail("the lists' texts are %s" % entries)

    # An entry changed from the keyboard is announced.
    announced_entries = []

    def on_entry(event):
        if event.detail1 == 1 and event.source is not None and \
                event.source.getRoleName() == "notification":
            announced_entries.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_entry, "object:state-changed:showing")
    free_space = [n for n in lists if n.name == "Never"]
    if free_space:
        free_space[0].queryComponent().grabFocus()
        pump(0.5)
        key("Down")
        if announced_entries != ["For local drives only"]:
            fail("Down in the free-space list announced %s" % announced_entries)
        key("Up")
    pyatspi.Registry.deregisterEventListener(on_entry, "object:state-changed:showing")

# Focus events follow the arrow keys in the graph: Right to the first child, Down to its sibling.
activate("^Bramblet v")
focused.clear()
key("Right")
key("Down")
blockNames = [name for name in focused if name in expected]
if blockNames[-2:] != ["alpha 391K", "gamma 195K"]:
    fail("focus events after Right, Down named %s" % focused)

# A new root is announced once drawn, by its name and size, as a notification that shows: after
# a reader's press, Backspace, Enter and F5.
announced = []


def on_showing(event):
    if event.detail1 == 1 and event.source is not None and \
            event.source.getRoleName() == "notification":
        announced.append(event.source.name)


pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
# A press on a block does what a click does: that block becomes the root.
if shown:
    alpha = blocks(graph(app)).get("alpha 391K")
    if alpha is None:
        fail("alpha's block is gone before the press")
    else:
        action = alpha.queryAction()
        if action.nActions < 1:
            fail("alpha's block has no action")
        else:
            action.doAction(0)
            pump(0.5)
            after = until(lambda: "gamma 195K" not in blocks(graph(app))
                          and "alpha 391K" in blocks(graph(app)))
            if not after:
                fail("after pressing alpha the blocks are %s" % sorted(blocks(graph(app))))

if shown:
    if announced != ["alpha 391K"]:
        fail("the press on alpha announced %s" % announced)
    activate("^Bramblet v")
    for name, said in [("BackSpace", "tree 0.57M"), ("Return", "alpha 391K"),
                       ("F5", "alpha 391K")]:
        announced.clear()
        key(name)
        pump(0.5)
        if announced != [said]:
            fail("%s announced %s, not %r" % (name, announced, said))
pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")

pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
sys.exit(1 if failures else 0)
