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


CHECKED = textwrap.dedent("""
    from _core import Cell, LayerId, Library, Shape, Vertex
    library = Library("checked")
    cell = Cell("top")
    cell.add_shape(LayerId(1), Shape.circle(Vertex(0, 0), 100.0))
    box = cell.bbox(library)
    width: int = box[1].x - box[0].x if box is not None else 0
    cell_id = library.add_cell(cell)
    copy = library.get_cell(cell_id)
    name: str = copy.name if copy is not None else ""
""")


@pytest.mark.skipif(platform.python_implementation() != "CPython", reason="mypy runs on CPython")
def test_mypy_finds_the_installed_stubs(tmp_path):
    """Installed into a fresh environment with mypy beside it (and no
    MYPYPATH), the stubs type-check a script and report a wrong argument."""
    env_dir = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(env_dir)], check=True)
    python = str(env_dir / "bin" / "python")
    environ = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    mypy = next(line.strip() for line in open(os.path.join(REPO, "tests", "requirements-cpython.txt"))
                if line.startswith("mypy=="))
    install = subprocess.run([python, "-m", "pip", "install", "--quiet", REPO, mypy], cwd=tmp_path, env=environ,
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    (tmp_path / "good.py").write_text(CHECKED)
    (tmp_path / "bad.py").write_text(CHECKED + "library.add_cell(cell_id)\n")
    run = [python, "-m", "mypy", "--strict", "--no-incremental"]
    good = subprocess.run([*run, "good.py"], cwd=tmp_path, env=environ, capture_output=True, text=True)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = subprocess.run([*run, "bad.py"], cwd=tmp_path, env=environ, capture_output=True, text=True)
    assert bad.returncode == 1, bad.stdout + bad.stderr
    assert ('Argument 1 to "add_cell" of "Library" has incompatible type "CellId"; expected "Cell"'
            in bad.stdout), bad.stdout
    assert "Cannot find implementation or library stub" not in bad.stdout
