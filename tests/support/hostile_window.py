"""gds-view on a file in a process of its own, on a display, timed as a person
meets it: how long until the first frame is drawn and the window waits for
input, how long a notch of the wheel takes, how much memory the process
held at its peak, and whether Ctrl+C (SIGINT) closes it. Shared by
tests/python/test_viewer_budget.py and bench/viewer_hostile_window.py.

The window is taken as drawn once the process, its window mapped, sleeps
(waits for input) for a while on end: a frame still being drawn keeps it
busy. Each wait gives up after `timeout` seconds, when the time is None."""
import os
import signal
import subprocess
import sys
import time

import xwin

TITLE = "GDS Layout Viewer (via Python)"


def peak_rss(pid):
    """The process's peak resident set size so far, in bytes (VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def settled(pid, timeout):
    """Seconds until the process waits for input, or None after `timeout`."""
    start = time.monotonic()
    try:
        xwin.wait_until_asleep(pid, timeout=timeout, settle=0.3)
    except TimeoutError:
        return None
    return time.monotonic() - start - 0.3


class Viewing:
    """What one run saw: seconds to the first frame and for a notch (None:
    not within the timeout), a screenshot of the first frame, the peak
    resident set size in bytes, whether Ctrl+C closed the window within the
    timeout and in how many seconds, and the exit status."""
    first_frame = notch = shot = ctrl_c = None
    peak = 0
    closed_by_ctrl_c = False
    returncode = None
    stderr = ""


def view(display, path, python=sys.executable, env=None, timeout=30.0, memory_limit=None):
    """Runs `python -m gds_view path` on `display` (with `env`'s PYTHONPATH)
    and returns a Viewing. With `memory_limit` (bytes), the process is killed
    once its resident set passes it."""
    seen = Viewing()
    start = time.monotonic()
    process = subprocess.Popen([python, "-m", "gds_view", str(path)], env=display.env(**(env or {})),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        try:
            window = display.wait_for_window(TITLE, timeout=timeout, process=process)
        except TimeoutError:
            window = None  # still busy before the window opens: Ctrl+C is tried all the same
        after = None if window is None else settled(process.pid, timeout - (time.monotonic() - start))
        if after is not None:
            seen.first_frame = time.monotonic() - start - 0.3
            seen.shot = display.screenshot(window)
            # A notch away from the user in the middle of the canvas (zooming
            # in: a fitted view may be as far out as the view goes): the layout
            # drawn again.
            display.scroll(window, 550, 400, 1)
            seen.notch = settled(process.pid, timeout)
        seen.peak = peak_rss(process.pid)
        if memory_limit is not None and seen.peak > memory_limit:
            return seen
        # Ctrl+C, as the terminal sends it.
        sent = time.monotonic()
        os.kill(process.pid, signal.SIGINT)
        try:
            process.wait(timeout=timeout)
            seen.closed_by_ctrl_c = True
            seen.ctrl_c = time.monotonic() - sent
        except subprocess.TimeoutExpired:
            pass
        return seen
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        seen.returncode = process.returncode
        seen.stderr = process.stderr.read()
