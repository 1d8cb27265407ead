"""`pip install .` from the checkout, into a fresh virtual environment for
PyPy and one for CPython: the installed module then works from outside the
checkout, as a user's script uses it. Slow (each install builds the module),
so it runs once, under CPython, for both interpreters."""
import os
import platform
import subprocess
import textwrap

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

USE = textwrap.dedent("""
    import os, sys, _core
    from _core import Cell, Design, Library, LayerId, Shape, Technology, Vertex, read_gds_file, write_gds_file
    assert not os.path.abspath(_core.__file__).startswith(sys.argv[1]), _core.__file__  # the installed module
    assert os.path.exists(os.path.join(os.path.dirname(_core.__file__), "_core.pyi"))  # with its stubs
    lib = Library("installed")
    top = Cell("top")
    top.add_shape(LayerId(3), Shape.rectangle(Vertex(0, 0), Vertex(10, 20)))
    lib.add_cell(top)
    write_gds_file(Design(Technology(), lib), "out.gds")
    back, dbu = read_gds_file("out.gds")
    assert back.get_id_by_name("top") is not None and back.get_id_by_name("other") is None
    print(sys.implementation.name, dbu, os.path.getsize("out.gds"))
""")


@pytest.mark.skipif(platform.python_implementation() != "CPython", reason="run once, from the CPython tests")
@pytest.mark.parametrize("interpreter", ["/usr/bin/pypy3", "/usr/bin/python3"])
def test_pip_install_into_a_fresh_environment(tmp_path, interpreter):
    env_dir = tmp_path / "venv"
    subprocess.run([interpreter, "-m", "venv", str(env_dir)], check=True)
    python = str(env_dir / "bin" / "python")
    environ = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    install = subprocess.run([python, "-m", "pip", "install", "--quiet", REPO], cwd=tmp_path, env=environ,
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    used = subprocess.run([python, "-c", USE, REPO], cwd=tmp_path, env=environ, capture_output=True, text=True)
    assert used.returncode == 0, used.stderr
    name, dbu, size = used.stdout.split()
    assert name == ("pypy" if "pypy" in interpreter else "cpython")
    assert dbu == "1000" and int(size) > 0
    # The command installed with it.
    info = subprocess.run([str(env_dir / "bin" / "gds-view"), "--info", "out.gds"], cwd=tmp_path, env=environ,
                          capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    assert "  top: (0, 0) to (0.01, 0.02) um" in info.stdout.splitlines()
