#!/usr/bin/python3
# A fake accessible application for the tests of the tree: an X window
# (GTK, with GTK's own accessibility off) and, on the accessibility bus, a
# tree of objects of its own that misbehaves as told:
#   fake_app.py MODE TITLE
#   cycle   the frame's one child, a text field (role 61), lists itself and
#           the frame as its children
#   slow    the frame claims 4096 children, and every question about one of
#           them is answered after 300 ms
#   wrong   once its frame's children are asked for, every reply has the
#           wrong type
#   silent  once its frame's children are asked for, nothing is answered
#           any more (a blocked main loop)
#   clipped as a Qt dialog reports them, all SHOWING: a scroll pane (49)
#           showing the check box "In view" (7) but not "Scrolled out" far
#           below it, and a closed combo box (11) whose menu (33) of two
#           items (35) lies at y 999, below the window
#   gtk4    the clipped dialog as GTK 4 (4.8) reports it: toolkit "GTK"
#           4.8.3, SHOWING on the frame only (the rest VISIBLE), every
#           place relative to the window (the frame at 0,0 with the
#           window's size), and a check box "Never shown" of no size; it
#           prints "origin X Y" (the window's) when its frame's place is
#           asked
# It offers no cache (GetItems is unknown), so the walk asks object by
# object. Prints "ready" once the registry has taken it in.
import os
import sys
import time

os.environ["NO_AT_BRIDGE"] = "1"

import dbus  # noqa: E402
import dbus.lowlevel  # noqa: E402
from dbus.mainloop.glib import DBusGMainLoop  # noqa: E402
import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

MODE, TITLE = sys.argv[1], sys.argv[2]
ROOT = "/org/a11y/atspi/accessible/root"
FRAME = "/org/a11y/atspi/accessible/frame"
TEXT = "/org/a11y/atspi/accessible/text"
ACC = "org.a11y.atspi.Accessible"
SHOWING = (1 << 25) | (1 << 30)  # showing, visible
VISIBLE = 1 << 30
CLIPPING = MODE in ("clipped", "gtk4")
hostile = False
window = None

# The clipped dialog: path -> (role, name, extents relative to the window's
# origin, children).
CLIPPED = {
    FRAME: (23, None, None, ["pane", "combo"]),
    "pane": (49, "", (10, 10, 200, 60), ["in", "out"]),
    "in": (7, "In view", (12, 20, 100, 20), []),
    "out": (7, "Scrolled out", (12, 400, 100, 20), []),
    "combo": (11, "Red", (10, 80, 100, 24), ["menu"]),
    "menu": (33, "", (0, 999, 100, 40), ["red", "green"]),
    "red": (35, "Red", (0, 999, 100, 20), []),
    "green": (35, "Green", (0, 1019, 100, 20), []),
}


if MODE == "gtk4":
    CLIPPED[FRAME] = (23, None, None, ["pane", "combo", "blank"])
    CLIPPED["blank"] = (7, "Never shown", (0, 0, 0, 0), [])


def clipped_path(name):
    return name if name.startswith("/") else "/org/a11y/atspi/accessible/" + name


def origin():
    ok, x, y = window.get_window().get_origin()
    return x, y


def window_rect():
    x, y = origin()
    return (x, y, window.get_allocated_width(), window.get_allocated_height())


def clipped_entry(path):
    for name, entry in CLIPPED.items():
        if clipped_path(name) == path:
            return entry
    return None


def kids(path, me):
    if CLIPPING and path != ROOT:
        entry = clipped_entry(path)
        return [(me, clipped_path(k)) for k in entry[3]] if entry else []
    if path == ROOT:
        return [(me, FRAME)]
    if path == FRAME:
        if MODE == "slow":
            return [(me, "/org/a11y/atspi/accessible/c%d" % i) for i in range(4096)]
        return [(me, TEXT)]
    if path == TEXT and MODE == "cycle":
        return [(me, TEXT), (me, FRAME)]
    return []


def answer(conn, msg):
    global hostile
    path, iface, member = msg.get_path(), msg.get_interface(), msg.get_member()
    me = conn.get_unique_name()
    args = msg.get_args_list()
    if path == FRAME and member == "GetChildren" and MODE in ("wrong", "silent"):
        hostile = True
    if hostile and MODE == "silent":
        return None
    if hostile and MODE == "wrong":
        r = dbus.lowlevel.MethodReturnMessage(msg)
        r.append("wrong", signature="s")
        return r
    if MODE == "slow" and path.startswith("/org/a11y/atspi/accessible/c"):
        time.sleep(0.3)
    r = dbus.lowlevel.MethodReturnMessage(msg)
    role = {ROOT: 75, FRAME: 23, TEXT: 61}.get(path, 43)
    entry = clipped_entry(path) if CLIPPING else None
    if entry is not None:
        role = entry[0]
    if member == "GetChildren":
        r.append(dbus.Array(kids(path, me), signature="(so)"), signature="a(so)")
    elif member == "GetState":
        states = VISIBLE if MODE == "gtk4" and path != FRAME else SHOWING
        r.append(dbus.Array([states, 0], signature="u"), signature="au")
    elif member == "GetRole":
        r.append(dbus.UInt32(role), signature="u")
    elif member == "GetInterfaces":
        r.append(dbus.Array([ACC, "org.a11y.atspi.Component"], signature="s"), signature="as")
    elif member == "GetExtents":
        rect = (0, 0, 4000, 4000) if path in (ROOT, FRAME) else (20, 20, 100, 20)
        if MODE == "gtk4" and path == FRAME:
            x, y, w, h = window_rect()
            print("origin %d %d" % (x, y), flush=True)
            rect = (0, 0, w, h)
        elif MODE == "gtk4" and entry is not None:
            rect = entry[2]
        elif MODE == "clipped" and path == FRAME:
            rect = window_rect()
        elif entry is not None:
            x, y = origin()
            rect = (x + entry[2][0], y + entry[2][1], entry[2][2], entry[2][3])
        r.append(dbus.Struct(rect, signature="iiii"), signature="(iiii)")
    elif member == "GrabFocus":
        r.append(True, signature="b")
    elif member == "Get" and len(args) == 2:
        prop = args[1]
        if prop == "Name":
            value = dbus.String(TITLE if path == FRAME else (entry[1] if entry else ""))
        elif prop == "AccessibleId":
            value = dbus.String("")
        elif prop == "Parent":
            parent = ROOT if path == FRAME else (FRAME if path != ROOT else ROOT)
            for name, e in CLIPPED.items():
                if CLIPPING and path in [clipped_path(k) for k in e[3]]:
                    parent = clipped_path(name)
            value = dbus.Struct((me, parent), signature="so")
        elif prop == "ToolkitName" and MODE == "gtk4":
            value = dbus.String("GTK")
        elif prop == "Version" and MODE == "gtk4":
            value = dbus.String("4.8.3")
        elif prop == "ChildCount":
            value = dbus.Int32(len(kids(path, me)))
        else:
            value = dbus.String("")
        r.append(value, signature="v")
    else:
        return dbus.lowlevel.ErrorMessage(
            msg, "org.freedesktop.DBus.Error.UnknownMethod", "no %s.%s" % (iface, member))
    return r


def on_message(conn, msg):
    if msg.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    if msg.get_destination() != conn.get_unique_name():
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    reply = answer(conn, msg)
    if reply is not None:
        conn.send_message(reply)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


def main():
    global window
    DBusGMainLoop(set_as_default=True)
    session = dbus.SessionBus()
    address = session.call_blocking("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", "", [])
    conn = dbus.bus.BusConnection(str(address))
    conn.add_message_filter(on_message)
    window = Gtk.Window(title=TITLE)
    window.set_default_size(300, 120)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    conn.call_async("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket", "Embed", "(so)",
                    [(conn.get_unique_name(), ROOT)],
                    lambda *a: print("ready", flush=True),
                    lambda e: print("embed failed", e, flush=True))
    Gtk.main()


main()
