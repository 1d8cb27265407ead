"""gds-view's window and its pictures on files made to hang a walk of the
hierarchy (tests/python/hostile.py), on PyPy and CPython. Run as:

    .venv/cpython/bin/python bench/viewer_hostile_window.py [--build DIR] [--timeout S]

For each file: the seconds from starting `gds-view FILE` to the first frame
drawn and waiting for input, the seconds a notch of the wheel takes, the
peak resident set size, the seconds Ctrl+C (SIGINT) takes to close the
window, and the seconds and peak memory of `gds-view FILE --png OUT`. A
dash: not within --timeout seconds. Needs Xvfb (tests/support/xwin.py).
- nested N: a square placed through N levels of 100-copy arrays, every one
  of the 100^N copies distinct;
- cycle N: the same, the square's cell also placing the top array's;
- wrap N: a square at the coordinate limit placed through N levels of
  32767 x 32767 arrays whose copies straddle the line where coordinates wrap.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import hostile  # noqa: E402
import hostile_window  # noqa: E402
import xwin  # noqa: E402

INTERPRETERS = {"PyPy": ("pypy", ".venv/pypy/bin/python"), "CPython": ("cpython", ".venv/cpython/bin/python")}
FILES = {"nested 3": lambda: hostile.nested_arrays(3), "nested 4": lambda: hostile.nested_arrays(4),
         "nested 6": lambda: hostile.nested_arrays(6), "cycle 6": lambda: hostile.nested_arrays(6, cycle=True),
         "wrap 1": lambda: hostile.wrapping_array(1),
         "wrap 6": lambda: hostile.wrapping_array(6)}


def picture(python, build, path, out, timeout):
    """Seconds and peak memory (bytes) of gds-view --png, or (None, peak) when it did not finish in time."""
    start = time.monotonic()
    process = subprocess.Popen([python, "-c", "import resource, runpy, sys; sys.argv = sys.argv[1:]; "
                                "code = 0\ntry:\n runpy.run_module('gds_view', run_name='__main__')\n"
                                "except SystemExit as e:\n code = e.code\n"
                                "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, file=sys.stderr)\n"
                                "sys.exit(code)", "gds-view", path, "--png", out],
                               env=dict(os.environ, PYTHONPATH=build), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        _, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        peak = hostile_window.peak_rss(process.pid)
        process.kill()
        process.communicate()
        return None, peak
    return time.monotonic() - start, int(err.split()[-1]) * 1024


def seconds(value):
    return "-" if value is None else f"{value:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--venvs", default=REPO, help="the directory holding .venv/pypy and .venv/cpython")
    args = parser.parse_args()
    print(f"{'file':10} {'interpreter':12} {'first frame s':>14} {'notch s':>8} {'peak MB':>8} {'Ctrl+C s':>9}"
          f" {'--png s':>8} {'--png MB':>9}", flush=True)
    with tempfile.TemporaryDirectory() as tmp, xwin.start_xvfb() as display:
        for name, make in FILES.items():
            path = os.path.join(tmp, name.replace(" ", "") + ".gds")
            with open(path, "wb") as f:
                f.write(make())
            for interpreter, (subdir, venv) in INTERPRETERS.items():
                python = os.path.join(args.venvs, venv)
                build = os.path.join(args.build, subdir)
                seen = hostile_window.view(display, path, python=python, env={"PYTHONPATH": build},
                                           timeout=args.timeout)
                png_s, png_peak = picture(python, build, path, os.path.join(tmp, "out.png"), args.timeout)
                print(f"{name:10} {interpreter:12} {seconds(seen.first_frame):>14} {seconds(seen.notch):>8}"
                      f" {seen.peak / 2**20:8.0f} {seconds(seen.ctrl_c):>9}"
                      f" {seconds(png_s):>8} {png_peak / 2**20:9.0f}", flush=True)


if __name__ == "__main__":
    main()
