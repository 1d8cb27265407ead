"""Driving real windows under a private X server, for end-to-end tests of the viewer.

Needs Xvfb, xdotool and ImageMagick's `import` (Debian: xvfb, xdotool, imagemagick) and libX11; nothing from PyPI.

    with start_xvfb() as x:                      # XvfbError says why it could not start
        wid = x.wait_for_window("viewer smoke")
        shot = x.screenshot(wid)                  # Image: .pixel(x, y) -> (r, g, b), .save_png(path)
        x.scroll(wid, 600, 400, notches=-2)       # negative: towards the user (wheel down)
        x.drag(wid, (600, 400), (640, 430), button=3)
        x.close_window(wid)                       # WM_DELETE_WINDOW, as a window manager sends it

There is no window manager: windows keep the position they ask for and nothing decorates them.
"""

import contextlib
import ctypes
import ctypes.util
import os
import queue
import shutil
import struct
import subprocess
import threading
import time
import zlib

TOOLS = ("Xvfb", "xdotool", "import")


class XvfbError(RuntimeError):
    """The X server or a tool it needs is missing or would not start; the message says which and why."""


def missing_tools():
    """Names of the programs this module needs that are not on PATH."""
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def start_xvfb(width=1600, height=1000, timeout=10.0):
    """Starts Xvfb on a display number it picks itself and returns a Display once the server answers.

    Raises XvfbError with the reason (missing programs, or what Xvfb printed) when it cannot.
    """
    missing = missing_tools()
    if missing:
        raise XvfbError("missing programs: %s (Debian packages xvfb, xdotool, imagemagick)" % ", ".join(missing))
    # -displayfd: the server takes the first free display number and writes it to the pipe once it accepts
    # connections, so there is neither a race for the number nor a guess at readiness.
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except OSError as error:
        os.close(read_end)
        os.close(write_end)
        raise XvfbError("Xvfb could not be run: %s" % error)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise XvfbError("Xvfb did not report a display within %g s" % timeout)
            chunk = os.read(read_end, 16)  # returns b"" when Xvfb exits without writing
            if not chunk:
                break
            number += chunk
    finally:
        os.close(read_end)
    if not number.strip().isdigit():
        process.kill()
        _, err = process.communicate(timeout=5)
        text = err.decode(errors="replace").strip().splitlines()
        raise XvfbError("Xvfb did not start: %s" % (" / ".join(text[-3:]) or "exit status %s" % process.returncode))
    display = Display(":" + number.decode().strip(), process)
    # The screen is black and the pointer in its centre; park the pointer in a corner so it is on no window.
    display.move_to_screen(width - 1, height - 1)
    return display


class Image:
    """An RGB screenshot: width, height, and rows of 8-bit pixels."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.data[at:at + 3])

    def count(self, colour, box=None, tolerance=0):
        """How many pixels in box (x0, y0, x1, y1; end exclusive; default the whole image) match colour."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(x1)), min(self.height, int(y1))
        r, g, b = colour
        n = 0
        data = self.data
        if tolerance == 0:
            needle = bytes(colour)
            for y in range(y0, y1):
                row = data[3 * (y * self.width + x0):3 * (y * self.width + x1)]
                start = row.find(needle)
                while start != -1:
                    if start % 3 == 0:
                        n += 1
                        start = row.find(needle, start + 3)
                    else:
                        start = row.find(needle, start + 1)
            return n
        for y in range(y0, y1):
            for x in range(x0, x1):
                at = 3 * (y * self.width + x)
                if abs(data[at] - r) <= tolerance and abs(data[at + 1] - g) <= tolerance \
                        and abs(data[at + 2] - b) <= tolerance:
                    n += 1
        return n

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.data[3 * y * self.width:3 * (y + 1) * self.width] for y in range(self.height))

        def chunk(kind, payload):
            return struct.pack(">I", len(payload)) + kind + payload + \
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) +
                    chunk(b"IEND", b""))


def parse_ppm(blob):
    """Decodes a binary PPM (P6, maxval 255) as ImageMagick writes it."""
    fields, at = [], 0
    while len(fields) < 4:
        while blob[at:at + 1].isspace():
            at += 1
        if blob[at:at + 1] == b"#":
            at = blob.index(b"\n", at) + 1
            continue
        end = at
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM: %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    data = blob[at + 1:at + 1 + 3 * width * height]
    if len(data) != 3 * width * height:
        raise ValueError("PPM data is short: %d of %d bytes" % (len(data), 3 * width * height))
    return Image(width, height, data)


class Display:
    """A running Xvfb; use as a context manager or call stop()."""

    def __init__(self, name, process):
        self.name, self.process = name, process

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def env(self, **extra):
        """The caller's environment with DISPLAY pointing here (and no Wayland), plus `extra`."""
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.name
        env.update(extra)
        return env

    def run(self, *argv, timeout=30):
        result = subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                       result.stderr.decode(errors="replace").strip()))
        return result.stdout

    def xdotool(self, *args):
        return self.run("xdotool", *args)

    def find_windows(self, title):
        """Ids of the visible windows whose name is exactly `title`."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % _regex_escape(title)],
                                env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        return [int(line) for line in result.stdout.split()]

    @contextlib.contextmanager
    def window_of(self, argv, title, env=None, cwd=None, timeout=60.0):
        """Runs `argv` on this display and yields (window, process) once its window `title` shows; afterwards asks
        the window to close, as a window manager does, and waits for the process (killed if it outlives 30 s). The
        caller checks process.returncode and reads process.stdout and process.stderr (text) after the block."""
        process = subprocess.Popen(argv, env=env or self.env(), cwd=cwd, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            window = self.wait_for_window(title, timeout=timeout, process=process)
            yield window, process
            self.close_window(window)
            process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def wait_for_window(self, title, timeout=30.0, process=None, exclude=()):
        """The id of the first visible window named `title` and not in `exclude`; raises TimeoutError.

        With `process`, gives up as soon as that process has exited. The server may give a new window the id of one
        destroyed before, so `exclude` only tells windows apart while the excluded ones still exist; to wait for a
        window that replaces a closed one, wait for a sign that the old one is gone (e.g. the program's own output),
        then for the title.
        """
        deadline = time.monotonic() + timeout
        while True:
            found = [w for w in self.find_windows(title) if w not in exclude]
            if found:
                return found[0]
            if process is not None and process.poll() is not None:
                raise TimeoutError("the process exited (status %s) before showing %r" % (process.returncode, title))
            if time.monotonic() > deadline:
                raise TimeoutError("no window named %r within %g s" % (title, timeout))
            time.sleep(0.05)

    def screenshot(self, window):
        """The window's current contents as an Image."""
        return parse_ppm(self.run("import", "-window", str(window), "-depth", "8", "ppm:-"))

    def screenshot_when(self, window, ready, timeout=10.0):
        """A screenshot once `ready(image)` holds (a window maps before its first frame is drawn, and input takes
        a few frames to show), or the last one taken when `timeout` seconds pass first."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(window)
            if ready(shot) or time.monotonic() > deadline:
                return shot
            time.sleep(0.05)

    # Each gesture is one xdotool run, so its steps reach the server in order; xdotool syncs with the server
    # before it exits. (mousemove --sync is avoided: it waits for a movement that never comes when the pointer is
    # already at the target.)

    def move(self, window, x, y):
        """Puts the pointer at (x, y) in the window's coordinates."""
        self.xdotool(*_mousemove(window, x, y))

    def move_to_screen(self, x, y):
        self.xdotool("mousemove", str(int(x)), str(int(y)))

    def click(self, window, x, y, button=1):
        """Moves the pointer to (x, y) in the window and clicks there."""
        self.xdotool(*_mousemove(window, x, y), "click", str(button))

    def scroll(self, window, x, y, notches):
        """Turns the wheel at (x, y): positive notches away from the user (button 4), negative towards (5)."""
        button = "4" if notches > 0 else "5"
        self.xdotool(*_mousemove(window, x, y), "click", "--repeat", str(abs(notches)), "--delay", "20", button)

    def drag(self, window, start, end, button=3, steps=8):
        """Presses `button` at start, moves to end in `steps` equal steps, releases there."""
        (x0, y0), (x1, y1) = start, end
        args = [*_mousemove(window, x0, y0), "mousedown", str(button)]
        for i in range(1, steps + 1):
            args += ["sleep", "0.02", *_mousemove(window, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)]
        self.xdotool(*args, "sleep", "0.02", "mouseup", str(button))

    def close_window(self, window):
        """Asks the window's client to close it, as a window manager does when its close button is pressed: a
        WM_PROTOCOLS ClientMessage carrying WM_DELETE_WINDOW. (xdotool's windowclose destroys the window instead,
        which a client sees as a lost window, not as a request.)"""
        send_delete_window(self.name, window)


def _mousemove(window, x, y):
    return ["mousemove", "--window", str(window), str(int(round(x))), str(int(round(y)))]


def _regex_escape(text):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


# --- WM_DELETE_WINDOW through libX11 -----------------------------------------------------------------------------

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0
_x11 = None


def _libx11():
    global _x11
    if _x11 is None:
        path = ctypes.util.find_library("X11") or "libX11.so.6"
        lib = ctypes.CDLL(path)
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        lib.XSendEvent.restype = ctypes.c_int
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _x11 = lib
    return _x11


def send_delete_window(display_name, window):
    x11 = _libx11()
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open X display %s" % display_name)
    try:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.display = display
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, _NO_EVENT_MASK, ctypes.byref(event)):
            raise RuntimeError("XSendEvent refused the WM_DELETE_WINDOW message")
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


# --- Processes ----------------------------------------------------------------------------------------------------

def cpu_seconds(pid):
    """User plus system processor time a process has used so far, in seconds (Linux /proc)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, utime 14 and stime 15 (1-based), so 11 and 12 here.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_until_asleep(pid, timeout=30.0, settle=0.05):
    """Returns once the process's main thread has slept (state S: waiting, as in a blocking system call) for `settle`
    seconds on end; raises TimeoutError. After a program has said it is about to make a call that waits, this tells
    that it is waiting in it."""
    deadline = time.monotonic() + timeout
    since = None
    while time.monotonic() < deadline:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        now = time.monotonic()
        if state != "S":
            since = None
        elif since is None:
            since = now
        elif now - since >= settle:
            return
        time.sleep(0.005)
    raise TimeoutError("process %d did not settle into a wait within %g s" % (pid, timeout))


class Lines:
    """A process's text output, line by line as it comes, gathered by a thread of its own, so that waiting for a
    line can give up instead of hanging."""

    def __init__(self, stream):
        self._lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)  # the end

    def next(self, timeout=30.0):
        """The next line; None once the output has ended. Raises TimeoutError when none comes in time."""
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no line of output within %g s" % timeout) from None

    def rest(self, timeout=30.0):
        """The lines up to the end of the output."""
        lines = []
        while (line := self.next(timeout)) is not None:
            lines.append(line)
        return lines
