"""The text reports printStats, printQuality, printAttr and display, line by line."""
import pytest

import halvexpy as hp
from halvexpy import HVX, HalvexError


# The reports are read from the solver log.
pytestmark = pytest.mark.log


@pytest.fixture
def fixed(env, capsys):
    """x in [0, 4], binary y, integer z in [-2, 10], free w;
    c0: x + 2y - z <= 3, c1: x + w = 1; objective x + y + 3z - 0.5w + 2."""
    m = hp.Model("fixed", env=env)
    x = m.addVar(ub=4, name="x")
    y = m.addVar(vtype=HVX.BINARY, ub=1, name="y")
    z = m.addVar(vtype=HVX.INTEGER, lb=-2, ub=10, name="z")
    w = m.addVar(lb=-HVX.INFINITY, name="w")
    m.addConstr(x + 2 * y - z <= 3, name="c0")
    m.addConstr(x + w == 1, name="c1")
    m.setObjective(x + y + 3 * z - 0.5 * w + 2)
    m.update()
    capsys.readouterr()
    return m


def lines(capsys):
    return capsys.readouterr().out.split("\n")[:-1]


# ---------------------------------------------------------------- printStats

def test_statistics(fixed, capsys):
    assert fixed.printStats() is None
    assert lines(capsys) == [
        "",
        "Statistics for model fixed:",
        "  Linear constraint matrix    : 2 Constrs, 4 Vars, 5 NZs",
        "  Variable types              : 2 Continuous,",
        "2 Integer (1 Binary)",
        "  Matrix coefficient range    : [ 1, 2 ]",
        "  Objective coefficient range : [ 0.5, 3 ]",
        "  Variable bound range        : [ 1, 10 ]",
        "  RHS coefficient range       : [ 1, 3 ]",
    ]


def test_statistics_optional_lines(env, capsys):
    m = hp.Model(env=env)              # unnamed
    x = m.addVar(vtype=HVX.INTEGER, ub=1e4, name="x")
    y = m.addVar(name="y")
    m.addQConstr(x * y + y * y <= 2)
    m.setPWLObj(y, [0, 1], [0, 2])
    m.update()
    capsys.readouterr()
    m.printStats()
    out = lines(capsys)
    assert out[1] == "Statistics for model Unnamed:"
    assert out[3:5] == ["  Variable types              : 1 Continuous,", "1 Integer"]
    assert "  PWL Objective variables     : 1" in out
    assert "  Quadratic constraints       : 1 Constrs, 2 NZs" in out
    assert out[-4:] == [
        "  Matrix coefficient range    : [ 0, 0 ]",
        "  Objective coefficient range : [ 0, 0 ]",
        "  Variable bound range        : [ 10000, 10000 ]",
        "  RHS coefficient range       : [ 0, 0 ]",
    ]


def test_statistics_without_discrete_variables_has_no_type_lines(env, capsys):
    m = hp.Model("lp", env=env)
    m.addVar()
    m.update()
    capsys.readouterr()
    m.printStats()
    out = lines(capsys)
    assert out[2] == "  Linear constraint matrix    : 0 Constrs, 1 Vars, 0 NZs"
    assert out[3].startswith("  Matrix coefficient range")


# ---------------------------------------------------------------- printQuality

def test_quality_of_a_solved_mip(fixed, capsys):
    fixed.optimize()
    capsys.readouterr()
    fixed.printQuality()
    assert lines(capsys) == [
        "",
        "Solution quality statistics for model fixed :",
        "  Maximum violation:",
        "    Bound       : 0.00000000e+00",
        "    Constraint  : 0.00000000e+00",
        "    Integrality : 0.00000000e+00",
    ]


def test_quality_without_a_solution(fixed, capsys):
    with pytest.raises(HalvexError, match="^No solution information available$") as info:
        fixed.printQuality()
    assert info.value.errno == 0
    assert lines(capsys) == ["", "Solution quality statistics for model fixed :"]
    lp = hp.Model("lp", env=fixed._uenv)
    lp.addVar()
    lp.update()
    with pytest.raises(HalvexError) as info:
        lp.printQuality()
    assert isinstance(info.value.__context__, AttributeError)   # the failed read


class Figures(hp.Model):
    """A solved continuous model whose violation figures are given here."""
    IsMIP = 0
    BoundVio, BoundSVio, BoundVioIndex = 1.5e-7, 3e-7, 1
    ConstrVio, ConstrSVio, ConstrVioIndex = 2e-9, 2e-9, 3     # the first quadratic constraint
    DualVio, DualSVio, DualVioIndex = 0.0, 0.0, 0
    ComplVio, ComplVioIndex = 4e-11, 0


def test_quality_rows_and_suffixes(env, capsys):
    m = Figures("figures", env=env)
    a, b = m.addVar(name="a"), m.addVar(name="b")
    m.addConstr(a + b <= 1, name="r0")
    m.addConstr(a - b >= 0)
    m.addConstr(a <= 2)
    m.addQConstr(a * a <= 4)
    m.update()
    capsys.readouterr()
    m.printQuality()
    assert lines(capsys) == [
        "",
        "Solution quality statistics for model figures :",
        "  Maximum violation (unscaled/scaled):",
        "    Bound           : 1.50000000e-07 / 3.00000000e-07 (b)",
        "    Constraint      : 2.00000000e-09 / 2.00000000e-09 (QC0)",
        "    Dual            : 0.00000000e+00 / 0.00000000e+00",
        "    Complementarity : 4.00000000e-11                  (a)",
    ]


@pytest.mark.parametrize("index, name", [
    pytest.param(0, "r0", id="named-linear"),
    pytest.param(1, "R1", id="unnamed-linear"),
    pytest.param(2, "QC0", id="quadratic-block-restarts-numbering"),
    pytest.param(3, "q1", id="named-quadratic"),
])
def test_constraint_name_by_overall_index(env, index, name):
    m = hp.Model(env=env)
    a = m.addVar()
    m.addConstr(a <= 1, name="r0")
    m.addConstr(a >= 0)
    m.addQConstr(a * a <= 4)
    m.addQConstr(a * a <= 9, name="q1")
    m.update()
    assert m._getConstrName(index) == name


def test_constraint_name_past_the_end(env):
    m = hp.Model(env=env)
    m.addConstr(m.addVar() <= 1)
    m.update()
    with pytest.raises(IndexError):
        m._getConstrName(1)


# ---------------------------------------------------------------- printAttr

@pytest.mark.parametrize("args, expected", [
    pytest.param(("Obj",), [
        "",
        "    Variable          Obj ",
        "-------------------------",
        "           x            1 ",
        "           y            1 ",
        "           z            3 ",
        "           w         -0.5 ",
    ], id="one-attribute"),
    pytest.param((["LB", "UB", "VarName"], "[xz]"), [
        "",
        "    Variable           LB           UB      VarName ",
        "---------------------------------------------------",
        "           x            0            4            x ",
        "           z           -2           10            z ",
    ], id="filter-and-string-column"),
    # All numeric values of y and w are 0 or beyond: w's UB is inf.
    pytest.param((["LB"],), [
        "",
        "    Variable           LB ",
        "-------------------------",
        "           z           -2 ",
        "           w         -inf ",
    ], id="negligible-rows-skipped"),
    pytest.param((["NumVars", "ModelName", "ObjCon"],), [
        "",
        "     NumVars    ModelName       ObjCon ",
        "--------------------------------------",
        "           4        fixed            2 ",
    ], id="model-attributes"),
    pytest.param(([],), ["", "", "", ""], id="no-names"),
])
def test_attribute_table(fixed, capsys, args, expected):
    assert fixed.printAttr(*args) is None
    assert lines(capsys) == expected


@pytest.mark.parametrize("attrname, exc, text", [
    pytest.param(["X", "Pi"], HalvexError, "Attribute types are not compatible", id="kinds"),
    pytest.param(3, HalvexError, "Invalid argument", id="not-iterable"),
    pytest.param(["LB", "NoSuchAttr"], AttributeError, None, id="unknown"),
])
def test_attribute_table_refusals_print_nothing(fixed, capsys, attrname, exc, text):
    with pytest.raises(exc) as info:
        fixed.printAttr(attrname)
    if text:
        assert str(info.value) == text and info.value.errno == 0
    assert lines(capsys) == []


def test_attribute_table_of_sos(env, capsys):
    m = hp.Model(env=env)
    a, b = m.addVar(), m.addVar()
    m.addSOS(HVX.SOS_TYPE1, [a, b])
    m.addSOS(HVX.SOS_TYPE1, [a, b])
    m.update()
    capsys.readouterr()
    m.printAttr("IISSOSForce", "SOS1")
    assert lines(capsys)[3:] == ["        SOS1           -1 "]


# ---------------------------------------------------------------- display

def test_listing(fixed, capsys):
    with pytest.warns(DeprecationWarning, match="Model.display\\(\\) is deprecated"):
        assert fixed.display() is None
    assert lines(capsys) == [
        "Minimize",
        "  2.0 + x + y + 3.0 z + -0.5 w",
        "Subject To",
        "  c0: x + 2.0 y + -1.0 z <= 3",
        "  c1: x + w = 1",
        "Bounds",
        "  0 <= x <= 4",
        "  -2 <= z <= 10",
        "  w free",
        "Binaries",
        "  ['y']",
        "General Integers",
        "  ['z']",
    ]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_listing_of_one_constraint_and_of_other_values(fixed, capsys):
    c1 = fixed.getConstrs()[1]
    fixed.display(c1)
    fixed.display(fixed.getVars()[0])    # neither Constr nor QConstr: nothing
    assert lines(capsys) == ["  c1: x + w = 1"]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_listing_bounds_and_long_lines(env, capsys):
    m = hp.Model(env=env)
    m.ModelSense = HVX.MAXIMIZE
    f = m.addVar(lb=3, ub=3, name="f")                    # fixed
    b = m.addVar(vtype=HVX.BINARY, lb=0, ub=0, name="b")  # a binary fixed at 0
    i = m.addVar(vtype=HVX.INTEGER, ub=1e9, name="i")     # no bound line
    n = m.addVar(lb=-HVX.INFINITY, ub=5, name="n")
    many = [m.addVar(name="v%02d" % k) for k in range(20)]
    m.addConstr(hp.quicksum(many) >= 1, name="long")
    m.setObjective(hp.quicksum(2 * v for v in many))
    m.update()
    capsys.readouterr()
    m.display()
    out = lines(capsys)
    # The objective is cut before a "+", the constraint at a blank; every
    # piece but the last is stripped.
    assert out[0] == "Maximize"
    objective = out[1:out.index("Subject To")]
    assert objective[0].startswith("2.0 v00 + 2.0 v01")
    assert all(piece.startswith("+ 2.0 v") for piece in objective[1:])
    assert all(len(piece) <= 90 for piece in objective) and len(objective) > 1
    assert " ".join(objective).count("v") == 20
    out = out[:1] + out[out.index("Subject To"):]
    assert out[out.index("Bounds") + 1:out.index("Binaries")] == [
        "  f = 3", "  b = 0", "  -inf <= n <= 5"]
    assert out[-2:] == ["General Integers", "  ['i']"]
    body = out[2:out.index("Bounds")]
    assert len(body) == 2 and all(len(piece) <= 90 for piece in body)
    assert body[0].startswith("long: v00 + v01") and body[1].startswith(" + v")
    assert " ".join(body).replace("  ", " ").count("v") == 20
