"""Where a viewer window's panels say their widgets are, for tests that click them.

The viewer, given a file descriptor (`_core._launch_viewer_on(..., report=fd)`), writes a line
"rect NAME X0 Y0 X1 Y1" (window coordinates) each time a widget's rectangle changes; NAME may hold spaces.

    report = WidgetReport()                       # a pipe: pass report.write_fd to the child (pass_fds)
    process = subprocess.Popen([..., str(report.write_fd)], pass_fds=(report.write_fd,))
    report.close_write_end()                      # the child holds it now; the reader sees the end when it exits
    report.settle()                               # no report for a moment: the panels have stopped moving
    x, y = report.centre("cell:via")

Names as the viewer gives them: "filter", "clear", "cell:NAME", "toggle:LABEL", "layer:LABEL", "tree:TEXT",
"inspector:TEXT".
"""

import os
import threading
import time


class WidgetReport:
    """The read end of a pipe the viewer writes its reports to, read by a thread of its own as lines come, so that
    waiting for a widget can give up instead of hanging. Keeps each name's latest rectangle."""

    def __init__(self):
        read_fd, self.write_fd = os.pipe()
        self._rects = {}
        self._malformed = []
        self._last_report = time.monotonic()
        self._ended = False
        self._changed = threading.Condition()
        stream = os.fdopen(read_fd, "r", encoding="utf-8", errors="replace")
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def close_write_end(self):
        """Closes this process's copy of the write end, once the child has its own."""
        if self.write_fd is not None:
            os.close(self.write_fd)
            self.write_fd = None

    def _read(self, stream):
        with stream:
            for line in stream:
                kind, _, rest = line.rstrip("\n").partition(" ")
                fields = rest.rsplit(" ", 4)
                with self._changed:
                    try:
                        if kind != "rect" or len(fields) != 5:
                            raise ValueError
                        self._rects[fields[0]] = tuple(float(v) for v in fields[1:])
                    except ValueError:
                        self._malformed.append(line)
                    self._last_report = time.monotonic()
                    self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def _check(self):
        if self._malformed:
            raise ValueError("lines of the report that are no rectangle: %r" % self._malformed)

    def rect(self, name, timeout=10.0):
        """(x0, y0, x1, y1) of the widget `name` as last reported, waiting up to `timeout` seconds for a first
        report; raises TimeoutError, naming the widgets that were reported, when none comes."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while name not in self._rects:
                self._check()
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise TimeoutError("no widget %r reported%s; reported: %s" % (
                        name, " before the report ended" if self._ended else " within %g s" % timeout,
                        ", ".join(sorted(self._rects)) or "none"))
                self._changed.wait(left)
            self._check()
            return self._rects[name]

    def centre(self, name, timeout=10.0):
        """The pixel at the centre of the widget `name` (see rect)."""
        x0, y0, x1, y1 = self.rect(name, timeout)
        return int((x0 + x1) / 2), int((y0 + y1) / 2)

    def settle(self, quiet=0.3, timeout=10.0):
        """Returns once nothing has been reported for `quiet` seconds (the window draws a few frames after each
        input, and a change may move widgets over more than one of them), or the report has ended; raises
        TimeoutError when reports keep coming for `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not self._ended:
                self._check()
                now = time.monotonic()
                if now - self._last_report >= quiet:
                    return
                if now > deadline:
                    raise TimeoutError("the widgets were still moving after %g s" % timeout)
                self._changed.wait(quiet - (now - self._last_report))
