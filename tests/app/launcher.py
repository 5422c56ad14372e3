#!/usr/bin/python3
"""A launcher as a desktop's: a small window that, at the first key pressed in it, starts a
command with the startup token the desktop gives a launch (an xdg-activation token on Wayland,
a startup id on X11), as $XDG_ACTIVATION_TOKEN and $DESKTOP_STARTUP_ID, as GIO's launchers do.

    launcher.py RESULT COMMAND ARGS...

When the command has ended, RESULT holds two lines, the token and the command's exit status,
and the launcher ends."""

import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def main():
    result, command = sys.argv[1], sys.argv[2:]
    GLib.set_prgname("murmova-launcher")
    window = Gtk.Window(title="launcher")
    window.set_default_size(200, 100)
    window.connect("destroy", Gtk.main_quit)

    def launch(_widget, _event):
        window.disconnect(handler)
        app = Gio.AppInfo.create_from_commandline(
            " ".join(command), "murmova", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
        token = Gdk.Display.get_default().get_app_launch_context().get_startup_notify_id(app, [])
        environment = dict(os.environ)
        if token:
            environment["XDG_ACTIVATION_TOKEN"] = token
            environment["DESKTOP_STARTUP_ID"] = token
        status = subprocess.run(command, env=environment, timeout=60).returncode
        with open(result + ".new", "w") as out:
            out.write(f"{token or ''}\n{status}\n")
        os.rename(result + ".new", result)
        Gtk.main_quit()
        return True

    handler = window.connect("key-press-event", launch)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
