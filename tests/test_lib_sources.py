"""The build's source lists name exactly the C++ files of the tree."""
import os
import re

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))


def listed(cmakelists, variable):
    with open(os.path.join(ROOT, cmakelists)) as f:
        body = re.search(r"set\(" + variable + r"\n(.*?)\n\)", f.read(), re.S).group(1)
    return {line.strip() for line in body.splitlines() if line.strip() and not line.strip().startswith("#")}


def on_disk(folder):
    base = os.path.join(ROOT, folder)
    return {os.path.relpath(os.path.join(d, n), base)
            for d, _, names in os.walk(os.path.join(base, "src")) for n in names if n.endswith(".cpp")}


@pytest.mark.parametrize("cmakelists, variable, folder", [
    pytest.param("CMakeLists.txt", "HALVEXPY_SOURCES", "", id="module"),
    pytest.param("libhalvex/CMakeLists.txt", "HVX_SOURCES", "libhalvex", id="library"),
])
def test_source_list_matches_the_tree(cmakelists, variable, folder):
    names, files = listed(cmakelists, variable), on_disk(folder)
    assert sorted(files - names) == [], "add these to " + cmakelists
    assert sorted(names - files) == [], "these are listed in " + cmakelists + " but do not exist"
