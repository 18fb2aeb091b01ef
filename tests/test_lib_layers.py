"""The library's source folders include downwards only, as the README's Layout
lays them out, and the solver adapters include nothing of the library but each
other's neutral types and nothing of a solver but their own."""
import os
import re

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "libhalvex", "src")
LIB_INCLUDE = os.path.join(ROOT, "libhalvex", "include")
ADAPTERS = "solve/adapters"

# Each folder of libhalvex/src/ with the folders it builds on directly; it may
# include those and, through them, everything below.  The adapters' folder
# builds on nothing of the library.
LAYERS = {
    "registry": set(),
    "store": {"registry"},
    ADAPTERS: set(),
    "solve": {"store", ADAPTERS},
    "formats": {"store"},
    "batch": {"solve", "formats"},
    "api": {"batch"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]', re.M)

# The solvers' own headers, by the names their distributions give them.
HIGHS_HEADER = re.compile(r"^(Highs\w*\.h|interfaces/highs\w*\.h|"
                          r"(parallel|lp_data|util|mip|simplex|ipm|io|model|presolve|"
                          r"qpsolver|pdlp)/\w+\.h)$")
CBC_HEADER = re.compile(r"^(Cbc|Clp|Osi|Coin|Cgl)\w*\.(h|hpp)$")


def below(folder):
    seen = {folder}
    todo = [folder]
    while todo:
        for lower in LAYERS[todo.pop()]:
            if lower not in seen:
                seen.add(lower)
                todo.append(lower)
    return seen


def folder_of(rel):
    """The layer of a path relative to libhalvex/src/ (a header's name or a file's)."""
    parts = rel.replace(os.sep, "/").split("/")
    if len(parts) > 2 and "/".join(parts[:2]) in LAYERS:
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 and parts[0] in LAYERS else None


def sources():
    for d, _, names in os.walk(SRC):
        for n in sorted(names):
            if n.endswith((".cpp", ".hpp", ".inc")):
                path = os.path.join(d, n)
                with open(path) as f:
                    yield os.path.relpath(path, SRC).replace(os.sep, "/"), f.read()


def adapter_wrong(rel, includes):
    """What a file of the adapters' folder includes beyond that folder's headers
    (the other adapter's excepted), the library's public tables and its own
    solver's headers."""
    name = rel.rsplit("/", 1)[-1]
    solver_of = {"highs": HIGHS_HEADER, "cbc": CBC_HEADER}
    mine = next((k for k in solver_of if name.startswith(k)), None)
    own = solver_of.get(mine)
    wrong = []
    for quote, inc in includes:
        if folder_of(inc) == ADAPTERS:
            other = next((k for k in solver_of if inc.rsplit("/", 1)[-1].startswith(k)), None)
            if other is None or other == mine:
                continue
        elif quote == '"' and "/" not in inc and os.path.exists(os.path.join(LIB_INCLUDE, inc)):
            continue
        solver = HIGHS_HEADER.match(inc) or CBC_HEADER.match(inc)
        if solver and own is not None and own.match(inc):
            continue
        if quote == "<" and not solver and folder_of(inc) is None:
            continue   # the standard library and the system's
        wrong.append(f"{rel} -> {inc}")
    return wrong


def test_every_folder_has_its_place():
    folders = {folder_of(rel) for rel, _ in sources()}
    assert sorted(f for f in folders if f not in LAYERS) == [], \
        "place these folders in LAYERS and the README"
    on_disk = {n for n in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, n))}
    if os.path.isdir(os.path.join(SRC, ADAPTERS)):
        on_disk.add(ADAPTERS)
    assert sorted(set(LAYERS) - on_disk - {ADAPTERS}) == [], \
        "these folders are gone: drop them from LAYERS"


def test_includes_go_downwards_only():
    wrong = []
    for rel, text in sources():
        folder = folder_of(rel)
        if folder == ADAPTERS:
            continue   # the adapters' own rule, below
        allowed = below(folder)
        for quote, name in INCLUDE.findall(text):
            target = folder_of(name)
            if target is not None:
                if not os.path.exists(os.path.join(SRC, name)):
                    wrong.append(f"{rel}: {name} does not exist")
                elif target not in allowed:
                    wrong.append(f"{rel} -> {name}")
    assert wrong == []


def test_adapters_include_their_own_solver_only():
    # Every file in the adapters' folder, whatever is there: the neutral types
    # and each adapter know nothing of the store, the strategies or the other
    # solver.
    wrong = []
    for rel, text in sources():
        if folder_of(rel) == ADAPTERS:
            wrong += adapter_wrong(rel, INCLUDE.findall(text))
    assert wrong == []


@pytest.mark.parametrize("rel, include, ok", [
    ("solve/adapters/highs_adapter.cpp", '"interfaces/highs_c_api.h"', True),
    ("solve/adapters/highs_events.cpp", '"parallel/HighsParallel.h"', True),
    ("solve/adapters/cbc_adapter.cpp", '"OsiClpSolverInterface.hpp"', True),
    ("solve/adapters/cbc_adapter.cpp", '"solve/adapters/problem.hpp"', True),
    ("solve/adapters/problem.hpp", '"hvx_status_table.inc"', True),
    ("solve/adapters/problem.hpp", "<vector>", True),
    ("solve/adapters/highs_adapter.cpp", '"solve/adapters/highs_events.hpp"', True),
    ("solve/adapters/highs_qp.cpp", '"solve/adapters/highs_internal.hpp"', True),
    ("solve/adapters/highs_qp.cpp", '"solve/adapters/cbc_adapter.hpp"', False),
    ("solve/adapters/cbc_adapter.cpp", '"solve/adapters/highs_adapter.hpp"', False),
    ("solve/adapters/cbc_adapter.cpp", '"Highs.h"', False),
    ("solve/adapters/highs_adapter.cpp", '"ClpSimplex.hpp"', False),
    ("solve/adapters/problem.hpp", '"Highs.h"', False),
    ("solve/adapters/cbc_adapter.cpp", '"store/model.hpp"', False),
    ("solve/adapters/highs_adapter.cpp", '"solve/optimize.hpp"', False),
    ("solve/adapters/cbc_adapter.cpp", '"registry/error.hpp"', False),
])
def test_the_adapter_rule(rel, include, ok):
    assert (adapter_wrong(rel, INCLUDE.findall(f"#include {include}\n")) == []) == ok
