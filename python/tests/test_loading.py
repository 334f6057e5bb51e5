"""Which libpelorin `import pelorin` loads: PELORIN_LIBRARY, else the one
installed with the module, else the system's; and what it says when none
can be loaded. Each case imports a copy of the module in a fresh python3,
laid out in a temp dir as an install would be."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from collections.abc import Iterator
from typing import Optional

import pytest

import pelorin

MODULE_DIR = os.path.dirname(os.path.abspath(pelorin.__file__))
BUILT = os.environ.get("PELORIN_LIBRARY", "")
NAME = "libpelorin.1.dylib" if sys.platform == "darwin" else "libpelorin.so.1"

SHOW = "import pelorin; print(pelorin.LIBRARY); print(pelorin.library_version())"


@pytest.fixture
def prefix() -> Iterator[str]:
    with tempfile.TemporaryDirectory(prefix="pelorin-py-") as path:
        yield path


def install_module(site: str) -> None:
    os.makedirs(site, exist_ok=True)
    shutil.copytree(MODULE_DIR, os.path.join(site, "pelorin"), ignore=shutil.ignore_patterns("__pycache__"))


def install_library(folder: str) -> str:
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, NAME)
    shutil.copyfile(BUILT, path)
    return path


def run_python(code: str, site: str, environment: Optional[dict[str, str]] = None) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("PELORIN_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update({"PYTHONPATH": site, "PYTHONDONTWRITEBYTECODE": "1"})
    env.update(environment or {})
    return subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=30, cwd="/"
    )


def system_has_libpelorin() -> bool:
    """Whether the system gives a libpelorin of its own (asked in a fresh python3: this one has the built one loaded,
    which the loader would give for its file name)."""
    code = (
        "import ctypes, ctypes.util\n"
        "try:\n    ctypes.CDLL(%r)\n"
        "except OSError:\n    raise SystemExit(ctypes.util.find_library('pelorin') is None)\n"
    ) % NAME
    return run_python(code, "/nonexistent/site").returncode == 0


needs_built = pytest.mark.skipif(not BUILT, reason="PELORIN_LIBRARY does not name the built library (ctest sets it)")
multiarch = sysconfig.get_config_var("MULTIARCH")


@needs_built
@pytest.mark.parametrize(
    "site, library",
    [
        # Debian's layout under a prefix: PREFIX/lib/python3/dist-packages.
        ("lib/python3/dist-packages", "lib"),
        # A virtual environment's or a Python prefix install's.
        (f"lib/python{sys.version_info[0]}.{sys.version_info[1]}/site-packages", "lib"),
        ("lib/python3/dist-packages", "lib64"),
        pytest.param(
            "lib/python3/dist-packages",
            f"lib/{multiarch}",
            marks=pytest.mark.skipif(not multiarch, reason="this python3 has no multiarch folder"),
        ),
    ],
)
def test_the_library_installed_with_the_module_is_found(prefix, site, library):
    site = os.path.join(prefix, site)
    install_module(site)
    path = install_library(os.path.join(prefix, library))
    done = run_python(SHOW, site)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == path
    assert done.stderr == ""


@needs_built
def test_pelorin_library_comes_first(prefix):
    site = os.path.join(prefix, "lib/python3/dist-packages")
    install_module(site)
    install_library(os.path.join(prefix, "lib"))
    other = install_library(os.path.join(prefix, "elsewhere"))
    done = run_python(SHOW, site, {"PELORIN_LIBRARY": other})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == other


@needs_built
def test_an_empty_pelorin_library_is_unset(prefix):
    site = os.path.join(prefix, "lib/python3/dist-packages")
    install_module(site)
    path = install_library(os.path.join(prefix, "lib"))
    done = run_python(SHOW, site, {"PELORIN_LIBRARY": ""})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == path


@needs_built
@pytest.mark.skipif(sys.platform == "darwin", reason="the dynamic loader's path is LD_LIBRARY_PATH here")
def test_the_systems_library_is_found_by_its_file_name(prefix):
    site = os.path.join(prefix, "site")
    install_module(site)
    folder = os.path.join(prefix, "system")
    install_library(folder)
    done = run_python(SHOW, site, {"LD_LIBRARY_PATH": folder})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == NAME


def make_file(prefix: str, name: str, content: bytes) -> str:
    os.makedirs(prefix, exist_ok=True)
    path = os.path.join(prefix, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


@pytest.mark.parametrize(
    "library, says",
    [
        (lambda prefix: os.path.join(prefix, "missing", NAME), "named by PELORIN_LIBRARY"),
        (lambda prefix: make_file(prefix, "not-a-library.so", b"hello\n"), "named by PELORIN_LIBRARY"),
        (lambda prefix: prefix, "named by PELORIN_LIBRARY"),  # a folder
        # A shared library, but not libpelorin.
        (lambda prefix: ctypes.util.find_library("m") or pytest.skip("no libm"), "has no pelorin_strerror"),
    ],
)
def test_a_library_that_cannot_be_loaded_is_an_import_error_naming_it(prefix, library, says):
    site = os.path.join(prefix, "site")
    install_module(site)
    path = library(prefix)
    done = run_python(
        "import pelorin",
        site,
        {"PELORIN_LIBRARY": path},
    )
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: pelorin: ")
    assert path in last
    assert says in last


def test_the_error_is_an_import_error_with_the_path(prefix):
    site = os.path.join(prefix, "site")
    install_module(site)
    missing = os.path.join(prefix, NAME)
    code = (
        "try:\n    import pelorin\n"
        "except ImportError as e:\n    print(e.path)\n    print(type(e.__cause__).__name__)\n"
    )
    done = run_python(code, site, {"PELORIN_LIBRARY": missing})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [missing, "OSError"]


def test_no_library_anywhere_says_where_it_looked(prefix):
    if system_has_libpelorin():
        pytest.skip("this system has a libpelorin of its own")
    site = os.path.join(prefix, "lib/python3/dist-packages")
    install_module(site)
    done = run_python("import pelorin", site)
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: pelorin: libpelorin not found")
    assert os.path.join(prefix, "lib", NAME) in last
    assert "PELORIN_LIBRARY" in last


@needs_built
def test_a_broken_library_beside_the_module_is_not_passed_over(prefix):
    site = os.path.join(prefix, "lib/python3/dist-packages")
    install_module(site)
    broken = make_file(os.path.join(prefix, "lib"), NAME, b"not a library\n")
    done = run_python("import pelorin", site, {"LD_LIBRARY_PATH": os.path.dirname(BUILT)})
    assert done.returncode == 1
    last = done.stderr.strip().splitlines()[-1]
    assert "installed with the module" in last and broken in last


def test_the_module_compiles_and_its_layout_is_a_package():
    names = sorted(n for n in os.listdir(MODULE_DIR) if n != "__pycache__")
    assert names == ["__init__.py", "_library.py", "py.typed"]
    for name in ("__init__.py", "_library.py"):
        with open(os.path.join(MODULE_DIR, name), encoding="utf-8") as f:
            compile(f.read(), name, "exec")



PROJECT = os.path.dirname(MODULE_DIR)


def test_the_project_file_gives_the_projects_version():
    tomllib = pytest.importorskip("tomllib")
    with open(os.path.join(PROJECT, "pyproject.toml"), "rb") as f:
        project = tomllib.load(f)["project"]
    expected_version = os.environ.get("PELORIN_VERSION") or pytest.skip("PELORIN_VERSION is not set (ctest sets it)")
    assert project["version"] == expected_version


def test_setuptools_builds_a_wheel_of_the_pure_module(prefix):
    build_meta = pytest.importorskip("setuptools.build_meta")
    pytest.importorskip("wheel")
    source = os.path.join(prefix, "source")
    os.makedirs(source)
    shutil.copy(os.path.join(PROJECT, "pyproject.toml"), source)
    install_module(source)
    out = os.path.join(prefix, "dist")
    os.makedirs(out)
    code = (
        "import os, sys\n"
        "from setuptools import build_meta\n"
        "os.chdir(sys.argv[1])\n"
        "print(build_meta.build_wheel(sys.argv[2]))\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", code, source, out],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"},
    )
    assert done.returncode == 0, done.stderr
    name = done.stdout.strip().splitlines()[-1]
    assert name.startswith("pelorin-") and name.endswith("-py3-none-any.whl"), name
    with zipfile.ZipFile(os.path.join(out, name)) as wheel:
        files = sorted(n for n in wheel.namelist() if not n.startswith("pelorin-"))
    assert files == ["pelorin/__init__.py", "pelorin/_library.py", "pelorin/py.typed"]
