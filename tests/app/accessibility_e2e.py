#!/usr/bin/python3
"""The program read as a screen reader reads it, through the AT-SPI accessibility bus.

    accessibility_e2e.py MODE LANGUAGE MURMOVA ARTIFACTS

MODE  full: every Tab stop has the words the window shows as its name and the right role, in
            the tree in Tab order; sliders and fields report the values the fields show, also
            after a key press; values set through the accessibility interface reach the field
            and the settings file; the indicators report their lit state with state-change
            events while a phrase is recorded and played; the bottom-bar message is announced
            while the sound server is gone; a focus ring stands out (3:1) on every Tab stop.
            Orca, the screen reader, runs meanwhile: what it speaks is checked for a Tab walk
            (each field read with its whole text selected, which the fields report exactly to
            the bus, forwards and backwards), a value changed by a key, a pause and a resume.
      focus: only the Tab order and the focus ring (for a run at another scale).
      dump: writes the tree to ARTIFACTS/a11y-tree-LANGUAGE-dump.txt and ends.
LANGUAGE ja or en.

Run it under scripts/with-virtual-audio, scripts/with-display and dbus-run-session; it starts
the accessibility bus itself (at-spi-bus-launcher) and stops everything it started by PID.
Screenshots of each focused stop go to ARTIFACTS as a11y-focus-LANGUAGE[-SCALE]-NN.png, the
tree as a11y-tree-LANGUAGE.txt, what Orca spoke as a11y-orca-LANGUAGE.txt.
"""

import os
import shutil
import subprocess
import sys
import time

from orca_speech import OrcaSpeech
from program_run import ProgramRun

MODE, LANGUAGE, PROGRAM, ARTIFACTS = sys.argv[1:5]
HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
os.makedirs(ARTIFACTS, exist_ok=True)

WORDS = {
    "ja": {
        "stops": [("録音中", "check box"), ("再生中", "check box"),
                  ("音量", "slider"), ("音量", "text"), ("速度", "slider"), ("速度", "text"),
                  ("回数", "slider"), ("回数", "text"), ("間隔", "slider"), ("間隔", "text"),
                  ("感度", "slider"), ("感度", "text"), ("録音設定", "push button"),
                  ("終了", "push button")],
        "interval": "秒単位",
        "threshold": "高いほど小さな声で録音が始まります",
        "waiting": "サウンドデバイスを待っています…",
        "paused": "一時停止中 — 再生キーで再開",
        "resumed": "聞いています",
    },
    "en": {
        "stops": [("Recording", "check box"), ("Playback", "check box"),
                  ("Volume", "slider"), ("Volume", "text"), ("Speed", "slider"),
                  ("Speed", "text"), ("Repeat", "slider"), ("Repeat", "text"),
                  ("Interval", "slider"), ("Interval", "text"), ("Sensitivity", "slider"),
                  ("Sensitivity", "text"), ("Recording settings", "push button"),
                  ("Exit", "push button")],
        "interval": "In seconds",
        "threshold": "Higher starts at a quieter voice",
        "waiting": "Waiting for the sound device…",
        "paused": "Paused — press play to resume",
        "resumed": "Listening again",
    },
}[LANGUAGE]
# Tab stops by their place in the Tab order.
VOLUME_SLIDER, VOLUME_EDIT, SPEED_SLIDER, SPEED_EDIT = 2, 3, 4, 5
REPEAT_SLIDER, REPEAT_EDIT, INTERVAL_SLIDER, THRESHOLD_SLIDER = 6, 7, 8, 10
RECORDING, PLAYBACK = 0, 1
# What each slider and its field show at the start.
SHOWN = {VOLUME_SLIDER: "100", SPEED_SLIDER: "2.0", REPEAT_SLIDER: "5", INTERVAL_SLIDER: "0.3",
         THRESHOLD_SLIDER: "25"}

session = ProgramRun("murmova-a11y.")
work, started = session.work, session.started
fail, stop_all, wait_for = session.fail, session.stop_all, session.wait_for


def run(*command):
    subprocess.run(command, check=True)


# The accessibility bus, and Qt told to speak on it whatever the desktop's settings say.
launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
started.append(launcher)
try:
    import pyatspi  # after the bus is there: the library connects when it is loaded
    from gi.repository import GLib
except ImportError as error:
    fail(f"python3-pyatspi is missing ({error}); scripts/setup installs it")
# The screen reader, before the program as on a user's desktop.
orca = OrcaSpeech(session) if MODE == "full" else None

program = os.path.join(work, "murmova")
shutil.copy(PROGRAM, program)
environment = dict(os.environ, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_QPA_PLATFORM="xcb")
with open(os.path.join(work, "murmova.log"), "w") as log:
    murmova = subprocess.Popen([program, "--language", LANGUAGE], env=environment,
                               stdout=log, stderr=subprocess.STDOUT)
started.append(murmova)


def find_dialog():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "murmova":
            for window in app:
                if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
                    return window
    return None


def describe(obj):
    """One line of the tree: role, name, value, description, the states that matter."""
    parts = [obj.getRoleName(), repr(obj.name)]
    try:
        parts.append("value=%g" % obj.queryValue().currentValue)
    except NotImplementedError:
        pass
    try:
        text = obj.queryText()
        parts.append("text=%r" % text.getText(0, -1))
    except NotImplementedError:
        pass
    if obj.description:
        parts.append("description=%r" % obj.description)
    states = obj.getState()
    for name, state in (("focusable", pyatspi.STATE_FOCUSABLE), ("checked", pyatspi.STATE_CHECKED),
                        ("read-only", pyatspi.STATE_READ_ONLY), ("showing", pyatspi.STATE_SHOWING)):
        if states.contains(state):
            parts.append(name)
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            parts.append("labelled-by=%r" % relation.getTarget(0).name)
    return " | ".join(parts)


def dump(dialog, path):
    lines = ["%s %r" % (dialog.getRoleName(), dialog.name)]
    lines += ["  " + describe(child) for child in dialog if child is not None]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def tab_stops(dialog):
    return [c for c in dialog if c is not None and c.getState().contains(pyatspi.STATE_FOCUSABLE)]


def focused(stops):
    for index, stop in enumerate(stops):
        if stop.getState().contains(pyatspi.STATE_FOCUSED):
            return index
    return None


def text_of(obj):
    return obj.queryText().getText(0, -1)


dialog = wait_for("the main window did not appear on the accessibility bus", find_dialog, 30)
window_id = wait_for("the main window did not appear on the screen", lambda: subprocess.run(
    ["xdotool", "search", "--onlyvisible", "--name", "^Murmova"], capture_output=True,
    text=True).stdout.split()[0])
time.sleep(1)
if MODE == "dump":
    dump(dialog, os.path.join(ARTIFACTS, f"a11y-tree-{LANGUAGE}-dump.txt"))
    stop_all()
    sys.exit(0)
dump(dialog, os.path.join(ARTIFACTS, f"a11y-tree-{LANGUAGE}.txt"))

stops = tab_stops(dialog)
seen = [(s.name, s.getRoleName()) for s in stops]
if seen != WORDS["stops"]:
    fail(f"the Tab stops in the tree are {seen}, not {WORDS['stops']}")


# --- The Tab order is the tree's, and the focus ring stands out on every stop. -------------

def screenshot(path):
    run("import", "-window", "root", path)


def pixels(path):
    """(width, height, bytes) of a picture, 3 bytes a pixel."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return int(size[0]), int(size[1]), data


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def screen_rect(obj):
    e = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def ring_coverage(focused_shot, unfocused_shot, rect, band):
    """The share of the ring's places around `rect` (along each side) where some pixel
    across the band outside it differs from the unfocused picture by a contrast of 3:1."""
    width, _, on = focused_shot
    _, _, off = unfocused_shot
    x, y, w, h = rect

    def pixel(data, px, py):
        i = 3 * (py * width + px)
        return data[i], data[i + 1], data[i + 2]

    def stands_out(points):
        return any(contrast(pixel(on, px, py), pixel(off, px, py)) >= 3 for px, py in points)

    places = []
    for px in range(x, x + w):
        places.append([(px, y - d) for d in range(1, band + 1)])
        places.append([(px, y + h - 1 + d) for d in range(1, band + 1)])
    for py in range(y, y + h):
        places.append([(x - d, py) for d in range(1, band + 1)])
        places.append([(x + w - 1 + d, py) for d in range(1, band + 1)])
    return sum(1 for p in places if stands_out(p)) / len(places)


def check_focus_ring():
    scale = os.environ.get("QT_SCALE_FACTOR", "1")
    run("xdotool", "windowactivate", "--sync", window_id)
    time.sleep(0.5)
    # Qt reports places in its own pixels, `factor` screen pixels each, the screen's origin
    # included; so is the ring drawn.
    factor = float(scale)

    def on_screen(obj):
        return tuple(round(v * factor) for v in screen_rect(obj))

    shots = []
    wait_for("the first Tab stop does not have the focus at the start",
             lambda: focused(stops) == 0)
    for step in range(len(stops) + 1):
        if step > 0:
            run("xdotool", "key", "--clearmodifiers", "Tab")
            expected = step % len(stops)
            wait_for(f"Tab number {step} did not bring the focus to {WORDS['stops'][expected]}"
                     f" (it is on {focused(stops)})", lambda: focused(stops) == expected, 5)
        time.sleep(0.3)
        path = os.path.join(work, f"focus-{step}.png")
        screenshot(path)
        shots.append(pixels(path))
        if step < len(stops):
            x, y, w, h = on_screen(stops[step])
            margin = round(8 * factor)
            run("convert", path, "-crop", f"{w + 2 * margin}x{h + 2 * margin}+{x - margin}+{y - margin}",
                "+repage", os.path.join(ARTIFACTS, f"a11y-focus-{LANGUAGE}-{scale}x-{step:02d}.png"))
    for step, stop in enumerate(stops):
        coverage = ring_coverage(shots[step], shots[step + 1], on_screen(stop), round(4 * factor))
        print(f"focus ring of {WORDS['stops'][step]}: {coverage:.0%} of its places stand out 3:1")
        if coverage < 0.95:
            fail(f"the focus ring of {WORDS['stops'][step]} stands out 3:1 at only {coverage:.0%}"
                 " of its places")


check_focus_ring()
if MODE == "focus":
    stop_all()
    print("PASS: focus")
    sys.exit(0)


# --- What Orca speaks on a Tab walk; each field's selection as the bus reports it. ---------

def spoken_at(index):
    """What Orca says first of the Tab stop: name, role and what it shows."""
    name, role = WORDS["stops"][index]
    if role == "check box":
        return [f"{name} read only check box not checked."]
    if role == "slider":
        return [f"{name} slider {SHOWN[index]}."]
    if role == "text":
        return [f"{name} text.", f"{SHOWN[index - 1]} selected."]
    return [f"{name} push button."]


def check_selection(field, caret, direction):
    """The field's whole text selected, caret at `caret`, as a screen reader reads it: the
    selection's offsets, and the attribute runs that carry the text from one to the other."""
    text = field.queryText()
    shown = text.getText(0, -1)
    selection = text.getSelection(0)
    if tuple(selection) != (0, len(shown)) or text.caretOffset != caret:
        fail(f"{field.name}: selected {direction}, the bus reports the selection {tuple(selection)}"
             f" and the caret at {text.caretOffset} of '{shown}'")
    for offset in range(len(shown)):
        _, start, end = text.getAttributeRun(offset, False)
        if not start <= offset < end:
            fail(f"{field.name}: the attribute run at {offset} of '{shown}' is {start}-{end}, "
                 "which does not hold it: a screen reader reads the text short")


if orca is not None:
    for step in range(1, len(stops) + 1):
        index = step % len(stops)
        orca.expect(f"Tab to {WORDS['stops'][index]}", spoken_at(index),
                    lambda: run("xdotool", "key", "--clearmodifiers", "Tab"))
        if WORDS["stops"][index][1] == "text":
            # Tab selects forwards, Enter (CVelEdit::SelectAll) backwards.
            check_selection(stops[index], len(SHOWN[index - 1]), "forwards")
            run("xdotool", "key", "--clearmodifiers", "Return")
            wait_for(f"Enter did not select {WORDS['stops'][index]} backwards",
                     lambda: stops[index].queryText().caretOffset == 0, 5)
            check_selection(stops[index], 0, "backwards")
    print("Orca: the Tab walk spoken, each field with its whole value selected")


# --- Values, as the fields show them; a key press; values set through the interface. ------

def value_of(obj):
    return obj.queryValue().currentValue


expected_values = [(VOLUME_SLIDER, 100, "100"), (SPEED_SLIDER, 2.0, "2.0"),
                   (REPEAT_SLIDER, 5, "5"), (INTERVAL_SLIDER, 0.3, "0.3"),
                   (THRESHOLD_SLIDER, 25, "25")]
for index, number, text in expected_values:
    stop = stops[index]
    if abs(value_of(stop) - number) > 1e-9 or text_of(stop) != text or text_of(stops[index + 1]) != text:
        fail(f"{stop.name}: the slider reports {value_of(stop)} '{text_of(stop)}' and the field "
             f"'{text_of(stops[index + 1])}', not {number} '{text}'")
if stops[INTERVAL_SLIDER].description != WORDS["interval"]:
    fail(f"the interval's description is '{stops[INTERVAL_SLIDER].description}'")
if stops[THRESHOLD_SLIDER].description != WORDS["threshold"]:
    fail(f"the sensitivity's description is '{stops[THRESHOLD_SLIDER].description}'")
for index in (VOLUME_EDIT, SPEED_EDIT):
    labels = [r.getTarget(0).name for r in stops[index].getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    if labels != [stops[index].name]:
        fail(f"the field {stops[index].name} is labelled by {labels}")

stops[SPEED_SLIDER].queryComponent().grabFocus()
wait_for("the speed slider did not take the focus", lambda: focused(stops) == SPEED_SLIDER, 5)
if orca is not None:
    orca.expect("Right on the speed slider", ["2.1"],
                lambda: run("xdotool", "key", "--clearmodifiers", "Right"))
else:
    run("xdotool", "key", "--clearmodifiers", "Right")
wait_for(f"after Right the speed slider reports {value_of(stops[SPEED_SLIDER])} and its field "
         f"'{text_of(stops[SPEED_EDIT])}', not 2.1", lambda: abs(value_of(stops[SPEED_SLIDER]) - 2.1)
         < 1e-9 and text_of(stops[SPEED_EDIT]) == "2.1", 5)

# Set as a screen reader sets them: the value itself, and the Increase action.
stops[SPEED_SLIDER].queryValue().currentValue = 3.5
wait_for("speed set to 3.5 through the interface did not reach its field",
         lambda: text_of(stops[SPEED_EDIT]) == "3.5", 5)
stops[REPEAT_SLIDER].queryValue().currentValue = 11
wait_for("repeat set to its 11th choice through the interface does not show ∞",
         lambda: text_of(stops[REPEAT_EDIT]) == "∞" and text_of(stops[REPEAT_SLIDER]) == "∞", 5)
actions = stops[VOLUME_SLIDER].queryAction()
increase = [actions.getName(i) for i in range(actions.nActions)].index("Increase")
actions.doAction(increase)
wait_for("the volume slider's Increase action did not reach its field",
         lambda: text_of(stops[VOLUME_EDIT]) == "101", 5)
print("values: as the fields show them, after a key press and set through the interface")


# --- Pausing and resuming, announced in the bottom bar; then the hint again. ---------------

def bar_notification_showing():
    return any(c is not None and c.getRole() == pyatspi.ROLE_NOTIFICATION and
               c.getState().contains(pyatspi.STATE_SHOWING) for c in dialog)


def press_pause():
    run("xdotool", "key", "--clearmodifiers", "Pause")


if orca is not None:
    orca.expect("Pause", [f"notification {WORDS['paused']}."], press_pause)
    orca.expect("Pause again", [f"notification {WORDS['resumed']}."], press_pause)
    wait_for("the announcement of the resume did not give way to the bar's hint",
             lambda: not bar_notification_showing(), 20)
    print("Orca: pause and resume announced, then the hint again")


# --- The indicators while a phrase is recorded and played. ---------------------------------

def in_order(wanted, events):
    """Whether the (name, detail) pairs of `wanted` came in that order among `events`."""
    remaining = iter((name, detail) for name, _, detail in events)
    return all(any(w == e for e in remaining) for w in wanted)


def ignore(event):
    pass


def listen(event_name, wanted, seconds, action=None):
    """Runs the event loop until the events (source name, detail1) in `wanted` have come in
    that order, or `seconds` pass; returns what came: (name, role, detail1)."""
    events = []

    def on_event(event):
        events.append((event.source.name, event.source.getRoleName(), event.detail1))
        if in_order(wanted, events):
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, event_name)
    # Subscribed as a screen reader is: the application then tells of changed names too, which
    # keeps what the library knows of them up to date.
    pyatspi.Registry.registerEventListener(ignore, "object:property-change")
    GLib.timeout_add(seconds * 1000, lambda: pyatspi.Registry.stop() and False)
    if action is not None:
        GLib.idle_add(lambda: action() and False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, event_name)
    pyatspi.Registry.deregisterEventListener(ignore, "object:property-change")
    return events


speech = os.path.join(work, "speech.wav")
run(os.path.join(SCRIPTS, "speech"), "--voice", "en-us", "--pad", "0.5", "0", speech,
    "Practice makes perfect, so say it again and again.")
# One play, at once after the phrase: the test waits for the end of the playback.
stops[REPEAT_SLIDER].queryValue().currentValue = 1
wait_for("repeat set to 1 did not reach its field", lambda: text_of(stops[REPEAT_EDIT]) == "1", 5)
recording, playback = WORDS["stops"][RECORDING][0], WORDS["stops"][PLAYBACK][0]
order = [(recording, 1), (recording, 0), (playback, 1), (playback, 0)]
feeder = []
came = listen("object:state-changed:checked", order, 40, lambda: feeder.append(subprocess.Popen(
    ["paplay", "-d", "micfeed", "--latency-msec=200", speech])))
started.extend(feeder)
print("indicator events:", came)
if not in_order(order, came):
    fail(f"the indicators did not report {order} in this order; the events were {came}")


# --- The bottom-bar message while the sound server is gone. --------------------------------

audio = os.environ["VIRTUAL_AUDIO_DIR"]
virtual_audio = os.path.join(SCRIPTS, "virtual-audio")
came = listen("object:state-changed:showing", [(WORDS["waiting"], 1)], 20,
              lambda: subprocess.run([virtual_audio, "stop", audio], check=True))
if (WORDS["waiting"], "notification", 1) not in came:
    fail(f"no notification '{WORDS['waiting']}' appeared when the sound server went; {came}")
screenshot(os.path.join(ARTIFACTS, f"a11y-waiting-{LANGUAGE}.png"))
came = listen("object:state-changed:showing", [(WORDS["waiting"], 0)], 30,
              lambda: subprocess.run([virtual_audio, "start", audio], check=True,
                                     stdout=subprocess.DEVNULL))
if (WORDS["waiting"], "notification", 0) not in came:
    fail(f"the notification did not go when the sound server came back; {came}")
print("bottom bar: announced while the sound server was gone")


# --- What was set through the interface is saved at the exit. ------------------------------

run("xdotool", "windowactivate", "--sync", window_id, "key", "--clearmodifiers", "alt+F4")
session.expect_exit(murmova, "its window was closed", 20)
with open(os.path.join(work, "Murmova.ini"), encoding="utf-8") as f:
    saved = f.read()
for line in ("speed=3.500000", "repeat=0", "volume=101"):
    if line not in saved.split("\n"):
        fail(f"the settings file does not hold {line}: {saved}")
if orca is not None:
    with open(os.path.join(ARTIFACTS, f"a11y-orca-{LANGUAGE}.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(orca.spoken_since()) + "\n")
stop_all()
print(f"PASS: {MODE} {LANGUAGE}")
