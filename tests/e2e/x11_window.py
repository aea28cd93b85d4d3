"""Plays the window manager's part for a test under Xvfb, which has none.

usage: x11_window.py WINDOW_ID restore|shown|close
       x11_window.py 0 focused
  restore  sets WM_STATE iconic, then normal: a toolkit takes it for the user restoring it
  shown    sets WM_STATE normal, as a window manager does once it has shown a new window;
           Wine's thread waits up to 2 s for that before it hides the window again
  close    sends WM_DELETE_WINDOW, the close button's message
  focused  prints the top-level window that has the keyboard focus (0: none, 1: the pointer's)
"""
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_int)]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFree.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window, action = int(sys.argv[1], 0), sys.argv[2]
atom = lambda name: x11.XInternAtom(display, name, 0)
if action == "restore":
    wm_state = atom(b"WM_STATE")
    for state in (3, 1):  # IconicState, NormalState
        value = (ctypes.c_long * 2)(state, 0)
        x11.XChangeProperty(display, window, wm_state, wm_state, 32, 0, value, 2)
        x11.XSync(display, 0)
        time.sleep(0.5)
elif action == "shown":
    wm_state = atom(b"WM_STATE")
    value = (ctypes.c_long * 2)(1, 0)  # NormalState
    x11.XChangeProperty(display, window, wm_state, wm_state, 32, 0, value, 2)
    x11.XSync(display, 0)
elif action == "close":
    event = ClientMessage(type=33, window=window, message_type=atom(b"WM_PROTOCOLS"), format=32)
    event.data[0] = atom(b"WM_DELETE_WINDOW")
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)
elif action == "focused":
    focus, revert = ctypes.c_ulong(), ctypes.c_int()
    x11.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
    window = focus.value
    # A toolkit may give the focus to a child of its window: climb to the root's child.
    while window > 1:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.c_void_p(), ctypes.c_uint()
        if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count)):
            break
        if children:
            x11.XFree(children)
        if parent.value == root.value:
            break
        window = parent.value
    print(window)
