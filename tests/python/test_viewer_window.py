"""launch_viewer as a person meets it: a real window under Xvfb, found by its
title, looked at through screenshots, scrolled with the wheel and closed as a
window manager closes it, or lost from outside."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import _core
import demo_design
import gdsii
import xwin

TITLE = "GDS Layout Viewer (via Python)"
GRID = (40, 40, 40)
GRID_ORIGIN = (80, 80, 80)
WHITE = (255, 255, 255)

# The demo design with one via, written before and after the window so the two
# files can be compared; the window is opened `runs` times in the same process.
DESIGN = textwrap.dedent("""
    import os
    import sys
    import _core
    from _core import *

""") + demo_design.source(demo_design.ONE_VIA)

SCRIPT = DESIGN + textwrap.dedent("""
    write_gds_file(design, sys.argv[1] + ".before")
    for run in range(int(sys.argv[2])):
        try:
            result = launch_viewer(design=design)
            print("returned", repr(result), flush=True)
        except RuntimeError as error:
            print("RuntimeError:", error, flush=True)
    write_gds_file(design, sys.argv[1] + ".after")
    print("script goes on", flush=True)
""")


# The window is lost from outside; the call that showed it should raise, and
# the script go on to show the design again on the display it reads from its
# standard input. The script's own Xlib error handlers are in place again
# after each call.
LOST_SCRIPT = DESIGN + textwrap.dedent("""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    IOErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
    x11.XSetErrorHandler.argtypes, x11.XSetErrorHandler.restype = [ErrorHandler], ctypes.c_void_p
    x11.XSetIOErrorHandler.argtypes, x11.XSetIOErrorHandler.restype = [IOErrorHandler], ctypes.c_void_p
    on_error, on_io_error = ErrorHandler(lambda display, event: 0), IOErrorHandler(lambda display: 0)

    def handlers_kept():
        kept = (x11.XSetErrorHandler(on_error) == ctypes.cast(on_error, ctypes.c_void_p).value,
                x11.XSetIOErrorHandler(on_io_error) == ctypes.cast(on_io_error, ctypes.c_void_p).value)
        return "handlers kept" if kept == (True, True) else "handlers replaced %r" % (kept,)

    x11.XSetErrorHandler(on_error)
    x11.XSetIOErrorHandler(on_io_error)
    write_gds_file(design, sys.argv[1] + ".before")
    try:
        print("returned", repr(launch_viewer(design)), flush=True)
    except RuntimeError as error:
        print("RuntimeError:", error, flush=True)
    print(handlers_kept(), flush=True)
    os.environ["DISPLAY"] = sys.stdin.readline().strip()
    print("returned", repr(launch_viewer(design)), flush=True)
    print(handlers_kept(), flush=True)
    write_gds_file(design, sys.argv[1] + ".after")
    print("script goes on", flush=True)
""")


# Ctrl+C while the window is open, as the terminal sends it (SIGINT), under
# each SIGINT handler named on the command line in turn: the call that shows
# the window raises what the handler raised, and the script catches it and
# shows the design again. The last window is closed by hand. A SIGUSR1
# handler only notes the signal.
INTERRUPTED_SCRIPT = DESIGN + textwrap.dedent("""
    import signal

    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop("signal %d" % signum)

    def show_another(signum, frame):
        launch_viewer(design)

    HANDLERS = {"default": signal.default_int_handler, "raises": stop, "shows another window": show_another}
    signal.signal(signal.SIGUSR1, lambda signum, frame: print("noted", signum, flush=True))
    write_gds_file(design, sys.argv[1] + ".before")
    for name in sys.argv[2].split(","):
        signal.signal(signal.SIGINT, HANDLERS[name])
        try:
            print("returned", repr(launch_viewer(design)), flush=True)
        except BaseException as error:
            print("%s: %s" % (type(error).__name__, error), flush=True)
    write_gds_file(design, sys.argv[1] + ".after")
    print("script goes on", flush=True)
""")


def start(env, tmp_path, runs, script_text=SCRIPT, stdin=None):
    script = tmp_path / "show.py"
    script.write_text(script_text)
    return subprocess.Popen([sys.executable, str(script), str(tmp_path / "design.gds"), str(runs)], env=env,
                            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def without_dates(path):
    """The file's records with the BGNLIB and BGNSTR dates left out."""
    with open(path, "rb") as f:
        return [r for r in gdsii.records(f.read()) if r[0] not in ("BGNLIB", "BGNSTR")]


def vertical_grid_spacing(image, y):
    """Distances between neighbouring vertical grid lines crossing row y of the
    canvas, each line taken at the centre of its run of pixels (the origin's
    line is two pixels wide)."""
    xs = [x for x in range(210, image.width - 310) if image.pixel(x, y) in (GRID, GRID_ORIGIN)]
    runs = []
    for x in xs:
        if runs and x == runs[-1][1] + 1:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    centres = [(a + b) / 2 for a, b in runs]
    return [b - a for a, b in zip(centres, centres[1:])]


def test_window_shows_the_grid_zooms_and_closes(display, tmp_path):
    viewer = start(display.env(), tmp_path, runs=2)
    try:
        window = display.wait_for_window(TITLE, process=viewer)
        shot = display.screenshot_when(window, lambda image: image.count(GRID) > 0, timeout=20)
        shot.save_png(str(tmp_path / "first.png"))
        assert (shot.width, shot.height) == (1200, 800)
        canvas = (200, 0, shot.width - 300, shot.height)  # between the two side panels
        assert shot.count(GRID, canvas) > 2000
        assert shot.count(GRID_ORIGIN, canvas) > 500
        assert shot.count(WHITE, (200, 0, 400, 40), tolerance=60) > 30  # the grid label at the top left
        row = 650  # below the design, between horizontal grid lines
        spacing = vertical_grid_spacing(shot, row)  # 1 µm at 0.1 points per unit, 1000 units per µm
        assert len(spacing) >= 5 and all(abs(d - 100) <= 1 for d in spacing), spacing

        display.scroll(window, 600, 400, -20)  # towards the user: zoom out 20 notches
        zoomed = display.screenshot_when(window, lambda image: min(vertical_grid_spacing(image, row), default=0) > 300,
                                         timeout=20)
        zoomed.save_png(str(tmp_path / "zoomed.png"))
        spacing = vertical_grid_spacing(zoomed, row)
        # 0.95^20 of the scale: the step becomes 10 µm, about 358 points.
        assert spacing and all(350 <= d <= 366 for d in spacing), spacing

        display.close_window(window)
        # The first call has returned once the script says so; the server may
        # give the second window the id of the first.
        assert viewer.stdout.readline().strip() == "returned None"
        second = display.wait_for_window(TITLE, process=viewer)
        display.close_window(second)
        out, err = viewer.communicate(timeout=30)
    finally:
        if viewer.poll() is None:
            viewer.kill()
    assert viewer.returncode == 0, err
    assert out.splitlines() == ["returned None", "script goes on"]
    assert without_dates(tmp_path / "design.gds.before") == without_dates(tmp_path / "design.gds.after")


def test_ctrl_c_closes_the_window_and_raises_what_the_handler_raised(display, tmp_path):
    handlers = {
        "default": "KeyboardInterrupt: ",
        "raises": "Stop: signal 2",
        # A window opened while another is open is refused, and the refusal
        # comes out of the first one.
        "shows another window": "RuntimeError: a viewer window is already open in this process",
    }
    viewer = start(display.env(), tmp_path, ",".join([*handlers, "default"]), INTERRUPTED_SCRIPT)
    lines = xwin.Lines(viewer.stdout)
    try:
        for outcome in handlers.values():
            # The script's earlier line says the window before is gone; this
            # one is drawn and waiting for input when the signal comes.
            window = display.wait_for_window(TITLE, process=viewer)
            display.screenshot_when(window, lambda image: image.count(GRID) > 0, timeout=20)
            # A handler that returns leaves the window open.
            os.kill(viewer.pid, signal.SIGUSR1)
            assert lines.next() == f"noted {int(signal.SIGUSR1)}"
            assert display.find_windows(TITLE) == [window]
            os.kill(viewer.pid, signal.SIGINT)
            assert lines.next() == outcome
        # Shown once more after all that, it runs as ever.
        display.close_window(display.wait_for_window(TITLE, process=viewer))
        assert lines.rest() == ["returned None", "script goes on"]
        viewer.wait(timeout=30)
    finally:
        if viewer.poll() is None:
            viewer.kill()
    assert viewer.returncode == 0, viewer.stderr.read()
    assert without_dates(tmp_path / "design.gds.before") == without_dates(tmp_path / "design.gds.after")


# How the window goes: destroyed by another client (xdotool windowclose), this
# client's connection killed by the server (xkill), the server stopped. The
# first two leave the server running, where the script shows the design
# again; after the last it does so on a new server.
LOSSES = {
    "window destroyed": ("the window was lost: the X server reported Bad", lambda x, window: x.xdotool(
        "windowclose", str(window))),
    "connection killed": ("the connection to the X server :", lambda x, window: x.run("xkill", "-id", str(window))),
    "server stopped": ("the connection to the X server :", lambda x, window: x.stop()),
}


@pytest.mark.parametrize("loss", list(LOSSES))
def test_a_window_lost_from_outside_raises_and_the_script_goes_on(tmp_path, loss):
    message, lose = LOSSES[loss]
    first = xwin.start_xvfb()
    second = None
    viewer = start(first.env(), tmp_path, 1, LOST_SCRIPT, stdin=subprocess.PIPE)
    try:
        window = first.wait_for_window(TITLE, process=viewer)
        first.screenshot_when(window, lambda image: image.count(GRID) > 0, timeout=20)  # drawn, now idle
        lose(first, window)
        line = viewer.stdout.readline()
        assert line.startswith("RuntimeError: " + message), (line, viewer.stderr.read() if viewer.poll() else "")
        assert viewer.stdout.readline() == "handlers kept\n"
        second = first if first.process.poll() is None else xwin.start_xvfb()
        viewer.stdin.write(second.name + "\n")
        viewer.stdin.flush()
        second.close_window(second.wait_for_window(TITLE, process=viewer))
        out, err = viewer.communicate(timeout=30)
    finally:
        if viewer.poll() is None:
            viewer.kill()
        first.stop()
        if second is not None:
            second.stop()
    assert viewer.returncode == 0, err
    assert out.splitlines() == ["returned None", "handlers kept", "script goes on"]
    assert "X Error" not in err and "XIO" not in err, err
    assert without_dates(tmp_path / "design.gds.before") == without_dates(tmp_path / "design.gds.after")


# Mesa's software renderer starts a thread per processor unless told
# otherwise; the viewer tells it two, while the window's context is made, and
# leaves the environment as it found it. A user's own choice stands.
THREADS_SCRIPT = DESIGN + textwrap.dedent("""
    import ctypes
    libc = ctypes.CDLL(None)
    libc.getenv.restype = ctypes.c_char_p
    launch_viewer(design)
    print("after:", libc.getenv(b"LP_NUM_THREADS"), flush=True)
""")


def test_the_software_renderer_gets_two_threads_unless_the_user_chose(tmp_path):
    threads = {}
    for chosen in (None, "2", "8"):
        display = xwin.start_xvfb()
        env = display.env()
        env.pop("LP_NUM_THREADS", None)
        if chosen:
            env["LP_NUM_THREADS"] = chosen
        viewer = start(env, tmp_path, 1, THREADS_SCRIPT)
        try:
            window = display.wait_for_window(TITLE, process=viewer)
            display.screenshot_when(window, lambda image: image.count(GRID) > 0, timeout=20)
            threads[chosen] = len(os.listdir(f"/proc/{viewer.pid}/task"))
            display.close_window(window)
            out, err = viewer.communicate(timeout=30)
        finally:
            if viewer.poll() is None:
                viewer.kill()
            display.stop()
        assert viewer.returncode == 0, err
        assert out == "after: %r\n" % (chosen.encode() if chosen else None), (chosen, out)
    assert threads[None] == threads["2"] < threads["8"], threads


def test_without_a_display_the_call_raises_and_the_script_goes_on(tmp_path):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    viewer = start(env, tmp_path, runs=1)
    out, err = viewer.communicate(timeout=60)
    assert viewer.returncode == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("RuntimeError: ") and "DISPLAY" in lines[0], lines
    assert lines[1:] == ["script goes on"]


@pytest.mark.parametrize("argument", [42, None, "design"])
def test_argument_errors_come_before_any_window(argument):
    env_display = os.environ.pop("DISPLAY", None)  # a window attempt would fail differently
    try:
        with pytest.raises(TypeError, match="design"):
            _core.launch_viewer(argument)
        with pytest.raises(TypeError):
            _core.launch_viewer()
    finally:
        if env_display is not None:
            os.environ["DISPLAY"] = env_display


def test_the_report_descriptor_is_checked_before_any_window(tmp_path):
    """The private launcher's `report` must be a descriptor open for writing (-1: none); one that is not is
    refused before any window is tried, and one that is gets as far as the window (which fails without a
    display)."""
    design = _core.Design(_core.Technology(), _core.Library("l"))
    read_end, write_end = os.pipe()
    closed = os.dup(write_end)
    os.close(closed)
    (tmp_path / "f").write_text("")
    read_only = os.open(tmp_path / "f", os.O_RDONLY)
    env_display = os.environ.pop("DISPLAY", None)
    try:
        for fd in (read_end, closed, read_only, -2):
            with pytest.raises(ValueError, match=f"^report: {fd} is not a file descriptor open for writing$"):
                _core._launch_viewer_on(design, "", False, report=fd)
        with pytest.raises(TypeError):
            _core._launch_viewer_on(design, "", False, report="1")
        with pytest.raises(TypeError):
            _core._launch_viewer_on(design, "", False, write_end)  # keyword only
        for fd in (write_end, -1):
            with pytest.raises(RuntimeError, match="DISPLAY"):
                _core._launch_viewer_on(design, "", False, report=fd)
        with pytest.raises(RuntimeError, match="DISPLAY"):
            _core._launch_viewer_on(design, "", False)
    finally:
        if env_display is not None:
            os.environ["DISPLAY"] = env_display
        for fd in (read_end, write_end, read_only):
            os.close(fd)
