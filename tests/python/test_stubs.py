"""The type stubs (_core.pyi, beside the module) against the module itself:
mypy's stubtest finds every name the module has and the stubs lack, every
name the stubs invent, and every parameter that differs."""
import os
import platform
import subprocess
import sys

import pytest

import _core


@pytest.mark.skipif(platform.python_implementation() != "CPython", reason="mypy runs on CPython")
def test_stubs_match_the_module():
    here = os.path.dirname(os.path.abspath(_core.__file__))
    assert os.path.exists(os.path.join(here, "_core.pyi"))
    env = dict(os.environ, MYPYPATH=here)
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_core"], env=env, capture_output=True, text=True,
                            cwd=here)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout
