"""Plays the window manager's part for a test under Xvfb, which has none.

usage: x11_window.py WINDOW_ID restore|close
  restore  sets WM_STATE iconic, then normal: a toolkit takes it for the user restoring it
  close    sends WM_DELETE_WINDOW, the close button's message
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
elif action == "close":
    event = ClientMessage(type=33, window=window, message_type=atom(b"WM_PROTOCOLS"), format=32)
    event.data[0] = atom(b"WM_DELETE_WINDOW")
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)
