#!/usr/bin/python3
# GTK 3 windows for the accessibility tests and benchmarks:
#   form_app.py TITLE form N      a form of N controls: N/2 labels, each
#                                 beside an entry field ("text of field K")
#   form_app.py TITLE scrolled    a closed combo box of three items, 30 check
#                                 boxes ("Option K") in a view 120 pixels
#                                 high, so that most lie scrolled out of it,
#                                 and an OK button
# Prints "ready" when shown, and "focus NAME" whenever a control named NAME
# takes the focus.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def tell_focus(widget, _event, name):
    print("focus", name, flush=True)
    return False


def form(count):
    grid = Gtk.Grid(column_spacing=6, row_spacing=2)
    for k in range(1, count // 2 + 1):
        grid.attach(Gtk.Label(label="Field %d" % k), 0, k, 1, 1)
        entry = Gtk.Entry()
        entry.set_text("text of field %d" % k)
        entry.connect("focus-in-event", tell_focus, "field %d" % k)
        grid.attach(entry, 1, k, 1, 1)
    return grid


def scrolled():
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    combo = Gtk.ComboBoxText()
    for item in ("Red", "Green", "Blue"):
        combo.append_text(item)
    combo.set_active(0)
    box.pack_start(combo, False, False, 0)
    options = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for k in range(1, 31):
        check = Gtk.CheckButton(label="Option %d" % k)
        check.connect("focus-in-event", tell_focus, "option %d" % k)
        options.pack_start(check, False, False, 0)
    view = Gtk.ScrolledWindow()
    view.set_min_content_height(120)
    view.set_max_content_height(120)
    view.set_propagate_natural_height(False)
    view.add(options)
    box.pack_start(view, False, False, 0)
    box.pack_start(Gtk.Button(label="OK"), False, False, 0)
    return box


def main():
    title, kind = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title=title)
    window.add(form(int(sys.argv[3])) if kind == "form" else scrolled())
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("ready", flush=True)
    Gtk.main()


main()
