"""The README's first Python example runs to its end without a display: the viewer call says why no window
opened, and every line after it still runs."""
import os
import re
import subprocess
import sys

import _core

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def first_python_block():
    text = open(README, encoding="utf-8").read()
    return re.search(r"```python\n(.*?)```", text, re.S).group(1)


def test_the_readme_example_runs_without_a_display(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PYTHONPATH"] = os.path.dirname(os.path.abspath(_core.__file__))
    process = subprocess.run([sys.executable, "-c", first_python_block()], cwd=tmp_path, env=env,
                             capture_output=True, text=True, timeout=120)
    assert process.returncode == 0, process.stderr
    assert process.stdout.splitlines() == ["[1] Orientation.MX90 5", "['top'] 1",
                                           "out of range integral type conversion attempted"]
    assert process.stderr.startswith("viewer not shown: "), process.stderr
    assert (tmp_path / "demo.gds").stat().st_size > 0
