"""The window under what a design or a desktop may throw at it, in real windows
under Xvfb (a screen of 1600 x 1000) driven from outside: names that are
nothing but combining marks, or very long, resizes to and far past the
screen's size, and Ctrl+C while a worker thread shows the window. Every
window runs in a child process with a timeout, so a regression fails rather
than hangs."""
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import demo_design
import widget_report
import xwin

TITLE = "GDS Layout Viewer (via Python)"
GRID = (40, 40, 40)
CANVAS = (205, 0, 895, 800)  # between the side panels at the window's first size

HEADER = "import sys\nimport threading\nimport _core\nfrom _core import *\n"


def start(display, script, *args, pass_fds=()):
    return subprocess.Popen([sys.executable, "-c", script, *map(str, args)], env=display.env(), pass_fds=pass_fds,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, timeout=30):
    """The process's output once it has ended; killed, and the test failed, when it outlives `timeout` s."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        pytest.fail("the viewer did not end within %g s: %s" % (timeout, err))
    return out, err


def differs(a, b, box):
    """Whether screenshots a and b differ anywhere in box (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box
    return any(a.data[3 * (y * a.width + x0):3 * (y * a.width + x1)] != b.data[3 * (y * b.width + x0):3 * (y * b.width + x1)]
               for y in range(y0, y1))


# --- Resizes --------------------------------------------------------------------------------------------------

RESIZE_SCRIPT = HEADER + demo_design.source() + "print('returned', repr(launch_viewer(design)), flush=True)\n"


def resize(display, window, process, width, height):
    """Resizes the window and waits until a screenshot has the size the part of it on the screen has."""
    display.xdotool("windowsize", str(window), str(width), str(height))
    shown = (min(width, 1600), min(height, 1000))
    shot = display.screenshot_when(window, lambda image: (image.width, image.height) == shown, timeout=20)
    assert process.poll() is None, process.stderr.read()
    assert (shot.width, shot.height) == shown


# Sizes one after the other from the first one, 1200 x 800, each with whether the window's picture is checked
# there: past the screen's size, and past what the renderer holds (16,384 pixels a side with Mesa's software one),
# where the window need only go on (what Mesa shows there, and for a while after, is not the window's to say).
RESIZES = {
    "past the screen": ((1601, 1000, True), (4000, 3000, True), (8000, 8000, True), (1000, 700, True)),
    "past the renderer": ((20000, 20000, False), (32000, 32000, False), (900, 700, False)),
}


@pytest.mark.parametrize("sizes", list(RESIZES))
def test_the_window_survives_resizes_and_answers_the_wheel(display, tmp_path, sizes):
    process = start(display, RESIZE_SCRIPT)
    try:
        window = display.wait_for_window(TITLE, process=process)
        display.screenshot_when(window, lambda image: image.count(GRID, CANVAS) > 2000, timeout=20)
        # After each size the wheel turns: where the picture is checked, out and in by turns so that the grid
        # stays in view.
        for turn, (width, height, drawn) in enumerate(RESIZES[sizes]):
            resize(display, window, process, width, height)
            time.sleep(0.3)  # the frames after the resize
            if not drawn:
                display.scroll(window, 450, 350, -3)
                time.sleep(1)  # the frames the wheel asks for
                assert process.poll() is None, process.stderr.read()
                continue
            before = display.screenshot(window)
            display.scroll(window, 450, 350, -3 if turn % 2 == 0 else 3)  # about a point of the canvas
            canvas = (205, 0, 590, 690)  # in view, and left of the right panel, at every size
            after = display.screenshot_when(window, lambda image: differs(image, before, canvas), timeout=20)
            after.save_png(str(tmp_path / ("%d-%dx%d.png" % (turn, width, height))))
            assert differs(after, before, canvas), (width, height)
            assert after.count(GRID, canvas) > 500, (width, height)  # the grid, not a blank window
            assert after.count((255, 255, 255), (0, 0, 200, 40), tolerance=60) > 20  # the left panel's heading
        display.close_window(window)
        out, err = finish(process)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, err
    assert out == "returned None\n"


# --- Names --------------------------------------------------------------------------------------------------

# A cell named by sys.argv[2]'s kind of name, placed once in "top" under an instance of the same name. Its box,
# 20,000 units high, reaches from the view's middle (screen y 250 at the first view, 0.1 points a unit) off its
# bottom, so the label on its top edge is 50 points high. The panels report where their widgets are.
NAMES = {
    "marks": '"\\u0301" * 17000',                    # combining acute accents alone: no advance at all
    "long": '"n" * 100000',                          # ordinary letters, far wider than any screen
    "mixed": '("B" + "\\u0301" * 50 + "yz") * 2000',  # letters each under a stack of marks
}
NAMES_SCRIPT = HEADER + textwrap.dedent("""
    name = eval(sys.argv[2])
    lib = Library("names")
    leaf = Cell(name)
    leaf.add_shape(LayerId(1), Shape.rectangle(Vertex(0, -19500), Vertex(6000, 500)))
    leaf_id = lib.add_cell(leaf)
    top = Cell("top")
    top.add_instance(Instance(name, leaf_id, 0, 0, Orientation.R0), lib)
    lib.add_cell(top)
    print("returned", repr(_core._launch_viewer_on(Design(Technology(), lib), "top", False,
                                                   report=int(sys.argv[1]))), flush=True)
""")
# Where the instance's name shows above the box's top edge (its white outline at y 250), clear of the selected
# cell's own label "top" at the same corner: marks go left of the pen, over the space before the corner; a long
# name runs on to the right past "top".
LABEL = {"marks": (375, 195, 399, 248), "long": (480, 195, 890, 248), "mixed": (480, 195, 890, 248)}


def ink(image, box, least=160):
    """Pixels in box brighter than `least` in every channel: text drawn there, over the dark panels and canvas."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(int(y0), int(y1)) for x in range(int(x0), int(x1))
               if min(image.pixel(x, y)) >= least)


@pytest.mark.parametrize("kind", list(NAMES))
def test_a_name_of_any_length_or_pile_of_marks_shows_and_the_window_closes(display, kind, tmp_path):
    name = eval(NAMES[kind])
    report = widget_report.WidgetReport()
    process = start(display, NAMES_SCRIPT, report.write_fd, NAMES[kind], pass_fds=(report.write_fd,))
    report.close_write_end()
    try:
        window = display.wait_for_window(TITLE, process=process)
        label = LABEL[kind]
        shot = display.screenshot_when(window, lambda image: ink(image, label, 250) > 20, timeout=20)
        assert ink(shot, label, 250) > 20, "no label on the canvas"  # the instance's name, in white
        row = report.rect("cell:" + name)
        header = report.rect("inspector:Cell: %s (Id(0))" % name)
        assert ink(shot, row, 150) > 3, "the cell's row shows no name"
        assert ink(shot, header, 150) > 3, "the inspector's header shows no name"
        # Opened, the tree shows the placement under "top".
        display.click(window, *report.centre("tree:top"))
        child = report.rect("tree:%s (%s)" % (name, name))
        opened = display.screenshot_when(window, lambda image: ink(image, child, 150) > 3, timeout=10)
        opened.save_png(str(tmp_path / "opened.png"))
        assert ink(opened, child, 150) > 3, "the tree's row shows no name"
        display.close_window(window)
        out, err = finish(process)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, err
    assert out == "returned None\n"


# --- Ctrl+C with the window on a worker thread --------------------------------------------------------------

# The window shown from a worker thread while the main thread waits for it; Ctrl+C closes it, and the
# interpreter raises KeyboardInterrupt on the main thread, the only one its handlers run on. Shown again from a
# worker, the window is closed by hand.
THREAD_SCRIPT = HEADER + demo_design.source() + textwrap.dedent("""
    def show():
        print("returned", repr(launch_viewer(design)), flush=True)

    worker = threading.Thread(target=show)
    try:
        worker.start()
        worker.join()
        print("joined without an interrupt", flush=True)
    except KeyboardInterrupt:
        worker.join()
        print("KeyboardInterrupt on the main thread", flush=True)
    worker = threading.Thread(target=show)
    worker.start()
    worker.join()
    print("script goes on", flush=True)
""")


def test_ctrl_c_closes_a_window_shown_from_a_worker_thread(display):
    process = start(display, THREAD_SCRIPT)
    lines = xwin.Lines(process.stdout)
    try:
        window = display.wait_for_window(TITLE, process=process)
        display.screenshot_when(window, lambda image: image.count(GRID, CANVAS) > 2000, timeout=20)
        process.send_signal(signal.SIGINT)
        assert lines.next(timeout=10) == "returned None"
        assert lines.next(timeout=10) == "KeyboardInterrupt on the main thread"
        second = display.wait_for_window(TITLE, process=process)
        display.screenshot_when(second, lambda image: image.count(GRID, CANVAS) > 2000, timeout=20)
        display.close_window(second)
        assert lines.rest(timeout=30) == ["returned None", "script goes on"]
        process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    assert process.returncode == 0, process.stderr.read()
