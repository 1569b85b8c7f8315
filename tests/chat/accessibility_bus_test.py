#!/usr/bin/env python3
"""What a screen reader sees of the chat workspace, read from the real accessibility bus.

Runs the workspace driver in an X server (Xvfb) on a private D-Bus session with the AT-SPI
registry, with Qt's accessibility bridge switched on, and reads the application's tree
through AT-SPI as Orca does: the message list and its rows' texts, the controls' names, the
notification a reply raises, and while a reply is on its way or after a call failed, the rows'
descriptions and the list's busy state; then the search window and the find bar: their
controls' names and what is announced as they count and move. Exits 77 (skipped) when a tool
is missing.

Usage: accessibility_bus_test.py DRIVER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
EXPECTED_ROWS = ["[user]\nHello, \"world\"", "[assistant]\nfirst line\nsecond line", "[user]\n你好 <b>not bold</b>"]
EXPECTED_NAMES = {
    ("push button", "New Session"),
    ("push button", "Settings"),
    ("push button", "About"),
    ("push button", "Send"),
    ("label", "Version 1.0.1"),
    ("list", "Recent Sessions"),
    ("list", "Messages"),
}


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def outer(driver):
    """Checks the tools, then runs itself inside a private bus and X server."""
    for tool in ("dbus-run-session", "xvfb-run"):
        if shutil.which(tool) is None:
            skip(tool + " is missing (packages dbus and xvfb)")
    if not os.access(BUS_LAUNCHER, os.X_OK):
        skip(BUS_LAUNCHER + " is missing (package at-spi2-core)")
    # Debian's pyatspi lives in the system's Python, which need not be the first on PATH.
    python = None
    for candidate in (sys.executable, "/usr/bin/python3"):
        if os.access(candidate, os.X_OK) and subprocess.run(
                [candidate, "-c", "import pyatspi"], stderr=subprocess.DEVNULL).returncode == 0:
            python = candidate
            break
    if python is None:
        skip("pyatspi is missing (package python3-pyatspi)")
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
               python, os.path.abspath(__file__), "--inner", driver]
    return subprocess.run(command, timeout=100).returncode


def walk(node, depth=0):
    """Yields (depth, accessible) for the subtree, depth first."""
    yield depth, node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_application(pyatspi, pid, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away while asked
                continue
        time.sleep(0.2)
    return None


def send_command(app_process, text):
    app_process.stdin.write(text + "\n")
    app_process.stdin.flush()


def note_announcement(event, heard):
    """Keeps the text of an announcement (a notification shown) in `heard`."""
    if event.type == "object:state-changed:showing" and event.source.getRoleName() == "notification" \
            and event.detail1 == 1:
        heard.append(event.source.name)


def run_steps(pyatspi, GLib, steps, on_event, events, seconds=20):
    """Runs each step's action once its condition holds, in order, while `on_event` hears the
    bus; stops after the last step or after `seconds`. The steps left undone stay in `steps`."""
    def tick():
        if steps and steps[0][0]():
            steps.pop(0)[1]()
        if not steps:
            pyatspi.Registry.stop()
            return False
        return True

    def listener(event):
        try:
            on_event(event)
        except Exception:  # an accessible that went away while asked
            pass

    pyatspi.Registry.registerEventListener(listener, *events)
    GLib.timeout_add(100, tick)
    GLib.timeout_add_seconds(seconds, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, *events)


def pending_and_failed(pyatspi, GLib, app_process, messages, heard):
    """A reply held at the endpoint, then a failed call: what the rows and the list say."""
    failures = []
    busy_changes = []

    def on_event(event):
        if event.type.startswith("object:state-changed:busy") and event.source.name == "Messages":
            busy_changes.append(event.detail1)
        note_announcement(event, heard)

    def command(text):
        send_command(app_process, text)

    def describe(rows):
        return [(messages.getChildAtIndex(i).name, messages.getChildAtIndex(i).description) for i in range(rows)]

    # Read afresh: Qt 6.4's bridge sends no signal for a change of the busy state (it relays only
    # checked, active and enabled), so the state libatspi keeps from an earlier read is stale.
    def busy():
        messages.clearCache()
        return messages.getState().contains(pyatspi.STATE_BUSY)

    # Each step runs once the one before holds; the rows counted include the five there already.
    steps = [
        (lambda: True, lambda: command("hold") or command("send pending")),
        (lambda: messages.childCount == 6, lambda: seen.append(("pending", describe(6), busy()))),
        (lambda: True, lambda: command("release")),
        (lambda: messages.childCount == 7 and not busy(), lambda: seen.append(("answered", describe(7), busy()))),
        (lambda: True, lambda: command("fail") or command("send broken")),
        (lambda: messages.childCount == 9 and len(heard) >= 3, lambda: seen.append(("failed", describe(9), busy()))),
    ]
    seen = []
    run_steps(pyatspi, GLib, steps, on_event, ("object:state-changed", "object:state-changed:showing"))

    for name, rows, is_busy in seen:
        print("%s: busy=%s rows (name, description) from the sixth: %r" % (name, is_busy, rows[5:]))
    print("Busy state changes signalled on the bus: " + repr(busy_changes))
    print("Announced: " + repr(heard[1:]))
    if steps:
        return ["the pending and failed replies did not come in as expected; saw " + repr(seen)]
    pending, answered, failed = (rows for _, rows, _ in seen)
    if not seen[0][2] or pending[5] != ("[user]\npending", "waiting for a reply"):
        failures.append("while the reply is out, the row and list read " + repr((pending[5], seen[0][2])))
    if answered[5] != ("[user]\npending", "") or answered[6][1] != "":
        failures.append("once the reply is in, the rows read " + repr(answered[5:]))
    error = failed[8][0]
    if not error.startswith("[assistant]\nError: ") or failed[8][1] != "request failed":
        failures.append("the failed call's row reads " + repr(failed[8]))
    if heard[-1] != "[assistant]\nrequest failed\n" + error[len("[assistant]\n"):]:
        failures.append("the failed call was announced as " + repr(heard[-1]))
    return failures


def search_and_find(pyatspi, GLib, app, app_process, heard):
    """The search window on a word of one message, then the find bar on a word found twice."""
    failures = []

    def command(text):
        send_command(app_process, text)

    def named(role, name):
        return any(node.getRoleName() == role and node.name == name for _, node in walk(app))

    def results():
        for _, node in walk(app):
            if node.getRoleName() == "list" and node.name == "Results":
                return [node.getChildAtIndex(i).name for i in range(node.childCount)]
        return None

    count = len(heard)
    steps = [
        (lambda: True, lambda: command("search world")),
        (lambda: "1 result" in heard[count:], lambda: seen.append(("search", named("text", "Search conversations"),
                                                                   results()))),
        (lambda: True, lambda: command("unsearch") or command("find LINE")),
        (lambda: any(h.startswith("1 of 2") for h in heard[count:]),
         lambda: seen.append(("find", named("text", "Find in conversation"), None)) or command("findnext")),
        (lambda: any(h.startswith("2 of 2") for h in heard[count:]), lambda: None),
    ]
    seen = []
    run_steps(pyatspi, GLib, steps, lambda event: note_announcement(event, heard), ("object:state-changed:showing",))

    print("Search and find announced: " + repr(heard[count:]))
    print("Search and find seen: " + repr(seen))
    if steps:
        return ["the search window and the find bar did not announce as expected; heard " + repr(heard[count:])]
    search, find = seen
    if not search[1]:
        failures.append("no text entry named 'Search conversations'")
    if search[2] is None or len(search[2]) != 1 or "Hello, \"world\"" not in search[2][0]:
        failures.append("the list 'Results' reads " + repr(search[2]))
    if not find[1]:
        failures.append("no text entry named 'Find in conversation'")
    # One line around each match, as the search results show it.
    expected = ["1 of 2, [assistant] first line second line", "2 of 2, [assistant] …second line"]
    spoken = [h for h in heard[count:] if h.startswith(("1 of 2", "2 of 2"))]
    if spoken[:1] != expected[:1] or spoken[-1:] != expected[1:]:
        failures.append("the find bar said " + repr(spoken) + ", expected " + repr(expected))
    return failures


def inner(driver):
    import pyatspi
    from gi.repository import GLib

    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"])
    home = tempfile.mkdtemp(prefix="corvanta-a11y-")
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    app_process = subprocess.Popen([driver], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    failures = []
    try:
        if app_process.stdout.readline().strip() != "READY":
            print("FAIL: the driver did not start")
            return 1
        app = find_application(pyatspi, app_process.pid, time.monotonic() + 20)
        if app is None:
            print("FAIL: the application is not on the accessibility bus")
            return 1

        # The tree as a screen reader walks it.
        lists = {}
        named = set()
        entries = []
        print("Accessible tree of the workspace (role: name):")
        for depth, node in walk(app):
            role, name = node.getRoleName(), node.name
            if role == "list item":
                continue  # printed with their list below
            print("  " * depth + role + ": " + repr(name))
            named.add((role, name))
            if role == "list":
                lists[name] = node
            if role == "text":
                entries.append(node)

        missing = EXPECTED_NAMES - named
        if missing:
            failures.append("controls without their names: " + repr(sorted(missing)))
        if not any(e.name == "Message" for e in entries):
            failures.append("no text entry named 'Message'")

        messages = lists.get("Messages")
        if messages is None:
            failures.append("no list named 'Messages'")
        else:
            rows = [messages.getChildAtIndex(i) for i in range(messages.childCount)]
            texts = [row.name for row in rows]
            print("Rows of 'Messages': " + repr(texts))
            if texts != EXPECTED_ROWS:
                failures.append("message rows read " + repr(texts) + ", expected " + repr(EXPECTED_ROWS))
            if any(row.getRoleName() != "list item" for row in rows):
                failures.append("rows are not list items: " + repr([row.getRoleName() for row in rows]))
            showing = [row.getState().contains(pyatspi.STATE_SHOWING) for row in rows]
            if not all(showing):
                failures.append("rows in view are not showing: " + repr(showing))

        # A reply is spoken as a notification that shows, wherever the focus is.
        heard = []

        steps = [(lambda: True, lambda: send_command(app_process, "send ping")), (lambda: bool(heard), lambda: None)]
        # A screen reader follows name changes too, which keeps its view of names current.
        run_steps(pyatspi, GLib, steps, lambda event: note_announcement(event, heard),
                  ("object:state-changed:showing", "object:property-change:accessible-name"), seconds=15)
        print("Announced: " + repr(heard))
        if "[assistant]\necho: ping" not in heard:
            failures.append("the reply was not announced; heard " + repr(heard))
        if messages is not None:
            failures += pending_and_failed(pyatspi, GLib, app_process, messages, heard)
        failures += search_and_find(pyatspi, GLib, app, app_process, heard)
    finally:
        try:
            send_command(app_process, "quit")
        except BrokenPipeError:
            pass
        try:
            app_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app_process.kill()
        launcher.terminate()
        shutil.rmtree(home, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    if app_process.returncode != 0:
        print("FAIL: the driver exited with status %d" % app_process.returncode)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(outer(sys.argv[1]))
