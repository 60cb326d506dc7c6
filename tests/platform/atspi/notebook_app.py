#!/usr/bin/python3
# A GTK 3 window with a notebook of three pages, for the accessibility tests:
#   notebook_app.py TITLE
# Each page holds an entry field; the pages' contents carry the accessible
# ids 301, 302 and 303. Prints "ready" when shown and "page N" (from 1)
# whenever the notebook turns to a page.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    window = Gtk.Window(title=sys.argv[1])
    window.set_default_size(360, 200)
    notebook = Gtk.Notebook()
    for n in range(1, 4):
        page = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        page.get_accessible().set_accessible_id(str(300 + n))
        entry = Gtk.Entry()
        entry.set_text("text of page %d" % n)
        page.pack_start(entry, False, False, 0)
        notebook.append_page(page, Gtk.Label(label="Tab %d" % n))
    notebook.connect("switch-page", lambda nb, page, index: print("page", index + 1, flush=True))
    window.add(notebook)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("ready", flush=True)
    Gtk.main()


main()
