"""The repository's top level holds the project's own files only: files left
by trying something out (a model or attribute file written in passing) are
neither committed nor left lying beside them."""
import os
import subprocess

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))

OWN = {".ci", ".clang-format", ".gitignore", "CMakeLists.txt", "Makefile", "README.md", "bench",
       "cmake", "examples", "fuzz", "libhalvex", "pyproject.toml", "requirements-dev.txt", "src",
       "tests"}


def top_level():
    """Tracked and untracked names at the top, less what .gitignore covers."""
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others",
                              "--exclude-standard"], capture_output=True, text=True,
                             check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        # Not a checkout: what is on disk, less what building and testing make.
        made = {".git", ".venv", ".venv-asan", ".venv-313", "build", ".pytest_cache",
                "__pycache__"}
        return {n for n in os.listdir(ROOT) if n not in made and not n.endswith(".egg-info")}
    return {line.split("/")[0] for line in out.splitlines() if line}


def test_the_top_level_holds_the_projects_own_files():
    assert sorted(top_level() - OWN) == []
