#!/usr/bin/python3
# A GTK 4 window for the accessibility tests, on X11 or on Wayland
# (GDK_BACKEND decides):
#   gtk4_app.py TITLE
# A notebook of two pages; the first holds an entry field (role text, 61)
# and a push button (43) "Press". Prints "ready" when shown, "text T"
# whenever the entry's text changes, "clicked" when the button is pressed,
# "press X Y" where a button-1 press on the button lands in window
# coordinates and
# "button X Y W H" the button's allocation there (so a test can tell where
# a click landed), and "page N" (from 1) whenever the notebook turns.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    loop = GLib.MainLoop()
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(400, 240)
    notebook = Gtk.Notebook()
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    entry = Gtk.Entry()
    entry.connect("changed", lambda e: print("text", e.get_text(), flush=True))
    button = Gtk.Button(label="Press")

    def clicked(b):
        ok, bounds = b.compute_bounds(window)
        print("button %d %d %d %d" % (bounds.origin.x, bounds.origin.y, bounds.size.width,
                                       bounds.size.height), flush=True)
        print("clicked", flush=True)

    button.connect("clicked", clicked)
    box.append(entry)
    box.append(button)
    notebook.append_page(box, Gtk.Label(label="First"))
    notebook.append_page(Gtk.Label(label="second page"), Gtk.Label(label="Second"))
    notebook.connect("switch-page", lambda nb, page, index: print("page", index + 1, flush=True))
    # Where presses on the button land, seen before the button takes them.
    gesture = Gtk.GestureClick()
    gesture.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)

    def pressed(g, n, x, y):
        wx, wy = button.translate_coordinates(window, x, y)
        print("press %d %d" % (wx, wy), flush=True)

    gesture.connect("pressed", pressed)
    button.add_controller(gesture)
    window.set_child(notebook)
    window.connect("close-request", lambda w: loop.quit() or False)
    window.present()
    # Nothing has the keyboard focus at first: a typed key reaches the entry
    # only if a script gave it the focus.
    window.set_focus(None)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    loop.run()


main()
