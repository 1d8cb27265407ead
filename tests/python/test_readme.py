"""The README's Python example, run as it stands: it builds a design, writes
and reads a file, opens the viewer (closed here as a user would) and prints
what its comments say."""
import os
import re
import sys

import _core

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
TITLE = "GDS Layout Viewer (via Python)"


def test_the_readme_example_runs(display, tmp_path):
    text = open(README, encoding="utf-8").read()
    example = re.search(r"## Python example\n\n```python\n(.*?)```", text, re.S).group(1)
    # Run where the example writes its file; the module is found where this test found it.
    env = display.env(PYTHONPATH=os.path.dirname(os.path.abspath(_core.__file__)))
    with display.window_of([sys.executable, "-c", example], TITLE, env=env, cwd=tmp_path) as (_, process):
        pass  # closed at once, as a user would
    out, err = process.stdout.read(), process.stderr.read()
    assert process.returncode == 0, err
    assert out.splitlines() == ["[1] Orientation.MX90 5", "['top'] 1",
                                "out of range integral type conversion attempted"]
    assert (tmp_path / "demo.gds").stat().st_size > 0
