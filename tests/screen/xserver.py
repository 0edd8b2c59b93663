"""The X server as the tests look at it from outside, through the X server's
own client library (ctypes) or xdotool: the window tree, a window asked to
close as a window manager's close button does it, and screenshots of the
root window grabbed in the test's own process (nothing spawned, so taking
one costs the same on a loaded machine as on an idle one).

Imported by the whole-window, whole-system and demo tests and by the screen
benchmarks; each opens its own connection to the display.
"""
import ctypes
import ctypes.util
import subprocess

from PIL import Image


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XImage(ctypes.Structure):
    # Only the leading fields are read; an image that XGetImage made is freed
    # through XFree (its pixels, then itself), as XDestroyImage does.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
LSB_FIRST = 0


def x11():
    """libX11 with the calls the tests make: the display and its root
    window, atoms, a window's children, properties and attributes, client
    messages and images."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(XWindowAttributes)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def child_windows(x, dpy, window):
    """The window's children, bottom to top; none when it is gone."""
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x.XQueryTree(dpy, window, ctypes.byref(root), ctypes.byref(parent),
                        ctypes.byref(children), ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        x.XFree(children)
    return found


def viewable(x, dpy, window):
    """Whether the window is mapped and all its ancestors are."""
    attributes = XWindowAttributes()
    return bool(x.XGetWindowAttributes(dpy, window, ctypes.byref(attributes))
                and attributes.map_state == IS_VIEWABLE)


def ask_to_close(x, dpy, window):
    """WM_DELETE_WINDOW, as a window manager's close button sends it."""
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x.XSync(dpy, 0)


def grab(x, dpy, window, left, top, width, height):
    """The window's pixels in that box: 4 bytes each (BGRX), row by row, and
    the bytes of a row."""
    pointer = x.XGetImage(dpy, window, left, top, width, height, ALL_PLANES, Z_PIXMAP)
    if not pointer:
        raise RuntimeError("XGetImage failed")
    image = XImage.from_address(pointer)
    try:
        if image.bits_per_pixel != 32 or image.byte_order != LSB_FIRST:
            raise RuntimeError("a 32-bit little-endian visual was expected")
        return ctypes.string_at(image.data, image.bytes_per_line * image.height), \
            image.bytes_per_line
    finally:
        x.XFree(image.data)
        x.XFree(pointer)


def screen_image():
    """The whole root window of $DISPLAY as an RGB picture."""
    x = x11()
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise RuntimeError("no X display")
    try:
        root = x.XDefaultRootWindow(dpy)
        attributes = XWindowAttributes()
        if not x.XGetWindowAttributes(dpy, root, ctypes.byref(attributes)):
            raise RuntimeError("the root window has no attributes")
        pixels, stride = grab(x, dpy, root, 0, 0, attributes.width, attributes.height)
    finally:
        x.XCloseDisplay(dpy)
    return Image.frombuffer("RGB", (attributes.width, attributes.height), pixels, "raw", "BGRX",
                            stride, 1)


def save_screenshot(path):
    """The root window saved as a PNG picture at `path`."""
    screen_image().save(path, "PNG")
    return path


def xdotool(*args):
    """xdotool's output for one command, stripped."""
    return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                          timeout=60).stdout.strip()
