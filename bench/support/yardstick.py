#!/usr/bin/python3
# The Python yardsticks of the accessibility and selection benchmarks, each
# timing itself after one round of warming up, as a script using pyatspi or
# python-xlib would run:
#   yardstick.py lookup TITLE ROLE N ROUNDS  walk the frame named TITLE to
#       its N-th SHOWING object of role ROLE (pre-order, SHOWING subtrees
#       only) and grab its focus; prints the median of ROUNDS in ms
#   yardstick.py dump TITLE  print the frame's whole tree (name, role,
#       states, extents), as a listing tool would
#   yardstick.py xselect TITLE_A TITLE_B ROUNDS  find the top-level named
#       TITLE_A (then TITLE_B, in turn) among _NET_CLIENT_LIST, activate it
#       (_NET_ACTIVE_WINDOW) and wait until it has the focus; prints the
#       median in ms
import statistics
import sys
import time


def frame_named(pyatspi, title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for frame in app:
            if frame is not None and frame.name == title:
                return frame
    return None


def nth(pyatspi, obj, role, n):
    for child in obj:
        if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
            continue
        if child.getRole() == role:
            n[0] -= 1
            if n[0] == 0:
                return child
        found = nth(pyatspi, child, role, n)
        if found is not None:
            return found
    return None


def lookup(title, role, n, rounds):
    import pyatspi
    times = []
    for r in range(rounds + 1):
        start = time.perf_counter()
        frame = frame_named(pyatspi, title)
        target = nth(pyatspi, frame, role, [n]) if frame is not None else None
        if target is None:
            print("not found", file=sys.stderr)
            sys.exit(1)
        target.queryComponent().grabFocus()
        if r > 0:
            times.append((time.perf_counter() - start) * 1000)
    print("%.3f" % statistics.median(times))


def dump(title):
    import pyatspi
    frame = frame_named(pyatspi, title)
    if frame is None:
        sys.exit(1)

    def show(obj, depth):
        extents = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        states = obj.getState().getStates()
        print("  " * depth, obj.getRoleName(), repr(obj.name), len(states), extents.x, extents.y,
              extents.width, extents.height)
        for child in obj:
            if child is not None:
                show(child, depth + 1)
    show(frame, 0)


def xselect(titles, rounds):
    from Xlib import X, display, protocol
    d = display.Display()
    root = d.screen().root
    clients = d.intern_atom("_NET_CLIENT_LIST")
    name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    active = d.intern_atom("_NET_ACTIVE_WINDOW")

    def find(title):
        for wid in root.get_full_property(clients, X.AnyPropertyType).value:
            w = d.create_resource_object("window", wid)
            p = w.get_full_property(name, utf8)
            if p is not None and p.value.decode() == title:
                return w
        return None

    def focused_in(w):
        f = d.get_input_focus().focus
        while f not in (None, 0, 1, X.NONE) and hasattr(f, "id"):
            if f.id == w.id:
                return True
            t = f.query_tree()
            if t.parent.id == root.id:
                return False
            f = t.parent
        return False

    times = []
    for r in range(rounds + 1):
        start = time.perf_counter()
        w = find(titles[r % 2])
        event = protocol.event.ClientMessage(window=w, client_type=active,
                                             data=(32, [2, X.CurrentTime, 0, 0, 0]))
        root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.flush()
        deadline = start + 1
        while not focused_in(w) and time.perf_counter() < deadline:
            pass
        if r > 0:
            times.append((time.perf_counter() - start) * 1000)
    print("%.3f" % statistics.median(times))


def main():
    if sys.argv[1] == "lookup":
        lookup(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        xselect(sys.argv[2:4], int(sys.argv[4]))


main()
