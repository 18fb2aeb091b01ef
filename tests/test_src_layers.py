"""The module's source folders include downwards only, as the README's Layout
lays them out, and only src/cpython/ touches the interpreter's private parts."""
import os
import re

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")
LIB_INCLUDE = os.path.join(ROOT, "libhalvex", "include")

# Each folder of src/ with the folders it builds on directly; it may include
# those and, through them, everything below.
LAYERS = {
    "cpython": set(),
    "binding": {"cpython"},
    "module": {"binding"},
    "objects": {"binding"},
    "expr": {"objects"},
    "containers": {"expr"},
    "matrix": {"expr"},
    "env": {"containers"},
    "model": {"env", "matrix", "module"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def below(folder):
    seen = {folder}
    todo = [folder]
    while todo:
        for lower in LAYERS[todo.pop()]:
            if lower not in seen:
                seen.add(lower)
                todo.append(lower)
    return seen


def sources():
    for d, _, names in os.walk(SRC):
        for n in sorted(names):
            if n.endswith((".cpp", ".h")):
                path = os.path.join(d, n)
                with open(path) as f:
                    yield os.path.relpath(path, SRC), f.read()


def test_every_folder_has_its_place():
    folders = {n for n in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, n))}
    with_cpp = {rel.split(os.sep)[0] for rel, _ in sources()}
    assert sorted(with_cpp - set(LAYERS)) == [], "place these folders in LAYERS and the README"
    assert sorted(set(LAYERS) - folders) == [], "these folders are gone: drop them from LAYERS"


def test_includes_go_downwards_only():
    wrong = []
    for rel, text in sources():
        folder = rel.split(os.sep)[0]
        allowed = below(folder)
        for name in INCLUDE.findall(text):
            target = name.split("/")[0]
            if "/" in name and target in LAYERS:
                if not os.path.exists(os.path.join(SRC, name)):
                    wrong.append(f"{rel}: {name} does not exist")
                elif target not in allowed:
                    wrong.append(f"{rel} -> {name}")
            elif not os.path.exists(os.path.join(LIB_INCLUDE, name)):
                wrong.append(f"{rel}: {name} is neither a folder's header nor the library's")
    assert wrong == []


def test_headers_sit_beside_their_sources():
    # A header whose functions are defined in another folder's file of the
    # same name belongs in that folder, where its callers' layer is.
    where = {}
    for rel, _ in sources():
        folder, name = os.path.split(rel)
        where.setdefault(name, set()).add(folder)
    wrong = [f"{folder}/{name[:-2]}.h beside {sorted(where[name[:-2] + '.cpp'])}"
             for name, folders in where.items() if name.endswith(".h")
             for folder in folders
             if name[:-2] + ".cpp" in where and folder not in where[name[:-2] + ".cpp"]]
    assert wrong == []


# What only src/cpython/ may name: the interpreter's private symbols, its
# internal headers, the fields and structures behind them, reads before an
# object's start, and the interpreter's version.
PRIVATE = [
    re.compile(r"\b_Py[A-Za-z]\w*"),
    re.compile(r"\bma_version_tag\b|\bPyDictValues\b|\bPyDictKeysObject\b|\bht_cached_keys\b"),
    re.compile(r"\bpycore_|\bPy_BUILD_CORE\b|\bPY_VERSION_HEX\b"),
    re.compile(r"\)\s*\[\s*-\s*\d+\s*\]"),
]


def test_private_interpreter_parts_stay_in_the_cpython_folder():
    assert os.listdir(os.path.join(SRC, "cpython")) == ["cpython.h"]
    found = [f"{rel}: {m.group(0)}"
             for rel, text in sources() if not rel.startswith("cpython" + os.sep)
             for pattern in PRIVATE for m in pattern.finditer(text)]
    assert found == []


@pytest.mark.parametrize("text, flagged", [
    ("x = _PyDict_Next(d, &p, &k, &v, &h);", True),
    ("reinterpret_cast<uintptr_t *>(o)[-3]", True),
    ("#if PY_VERSION_HEX >= 0x030D0000", True),
    ("PyDict_Next(d, &p, &k, &v); count[-(*count + 1)] = 0;", False),
])
def test_the_private_patterns(text, flagged):
    assert any(p.search(text) for p in PRIVATE) == flagged


def test_every_speed_cache_is_in_the_ledger():
    """Each source that consults the speed-cache switch is named in the
    ledger of binding/speed_caches.h, and the ledger names no file that no
    longer keeps one: the switch-off build then covers what the ledger says."""
    with open(os.path.join(SRC, "binding", "speed_caches.h")) as f:
        header = f.read()
    ledger = set(re.findall(r"^//.*?\b([a-z_]+/[a-z_]+\.(?:cpp|h))\b", header, re.M))
    users = set()
    for rel, text in sources():
        rel = rel.replace(os.sep, "/")
        if rel != "binding/speed_caches.h" and re.search(r"\bkSpeedCaches\b", text):
            users.add(rel)
    assert users, "no source consults the speed-cache switch"
    assert users - ledger == set(), "speed caches missing from the ledger"
    # A file the ledger names only for where a cache is dropped or read
    # (a holder, not the cache) may not consult the switch itself.
    holders = {"binding/library_epoch.h", "model/model_core.cpp"}
    assert ledger - users - holders == set(), "ledger names files without a cache"
