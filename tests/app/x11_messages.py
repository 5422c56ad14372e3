#!/usr/bin/python3
"""Listens on the X11 root window for what a program tells the window manager and a launcher,
as they hear it, and prints one line each, flushed at once:

    activate WINDOW SOURCE TIME   a _NET_ACTIVE_WINDOW request (SOURCE 1: an application)
    startup TEXT                  a whole startup-notification message (_NET_STARTUP_INFO)

    x11_messages.py READY   touches READY once it listens; runs until it is stopped"""

import sys

from Xlib import X, display

connection = display.Display()
root = connection.screen().root
root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
ACTIVE = connection.intern_atom("_NET_ACTIVE_WINDOW")
BEGIN = connection.intern_atom("_NET_STARTUP_INFO_BEGIN")
MORE = connection.intern_atom("_NET_STARTUP_INFO")
connection.sync()
open(sys.argv[1], "w").close()

pieces = {}  # the startup text so far, by sending window
while True:
    event = connection.next_event()
    if event.type != X.ClientMessage:
        continue
    if event.client_type == ACTIVE:
        source, time = event.data[1][0], event.data[1][1]
        print(f"activate {event.window.id:#x} {source} {time}", flush=True)
    elif event.client_type in (BEGIN, MORE):
        text = pieces.get(event.window.id, b"") if event.client_type == MORE else b""
        text += bytes(event.data[1])
        if b"\0" in text:
            print("startup " + text.split(b"\0")[0].decode(errors="replace"), flush=True)
            pieces.pop(event.window.id, None)
        else:
            pieces[event.window.id] = text
