"""Printed forms of LinExpr and QuadExpr and the debugging dump."""
import pytest

from halvexpy import LinExpr, QuadExpr
from exprkit import make_var, xyz  # noqa: F401


def q_of(linear, quads):
    q = QuadExpr(linear)
    for c, a, b in quads:
        q.addTerms(c, a, b)
    return q


@pytest.mark.parametrize("build, text", [
    pytest.param(lambda x, y, w: LinExpr(), "0.0", id="empty"),
    pytest.param(lambda x, y, w: LinExpr(5), "5.0", id="constant"),
    pytest.param(lambda x, y, w: LinExpr(-0.0), "0.0", id="minus-zero"),
    pytest.param(lambda x, y, w: LinExpr([2, 1], [x, y]) - 3, "-3.0 + 2.0 x + y", id="mixed"),
    pytest.param(lambda x, y, w: LinExpr([1, -1], [x, y]), "x + -1.0 y", id="no-sign-handling"),
    pytest.param(lambda x, y, w: LinExpr([0.5], [x]) + 0.00001, "1e-05 + 0.5 x", id="exponent"),
    pytest.param(lambda x, y, w: LinExpr([0.1, 1e16], [x, y]), "0.1 x + 1e+16 y", id="float-texts"),
    pytest.param(lambda x, y, w: LinExpr([1], [x]) + -0.0, "x", id="minus-zero-constant"),
    pytest.param(lambda x, y, w: LinExpr(w), "<halvex.Var w>", id="awaiting-update"),
    pytest.param(lambda x, y, w: q_of(LinExpr(x) + 1, [(2, x, x), (3, x, y)]),
                 "1.0 + x + [ 2.0 x ^ 2 + 3.0 x * y ]", id="quad"),
    pytest.param(lambda x, y, w: q_of(None, [(1, x, x)]), "0.0 + [ x ^ 2 ]", id="quad-square-only"),
    pytest.param(lambda x, y, w: q_of(LinExpr(y), []), "y", id="quad-linear-only"),
])
def test_plain_text(make_var, build, text):
    x, y, w = make_var("x", 0), make_var("y", 1), make_var("w", -1)
    e = build(x, y, w)
    assert str(e) == e._asprettystring() == text
    kind = "QuadExpr" if isinstance(e, QuadExpr) else "LinExpr"
    assert repr(e) == "<halvex.%s: %s>" % (kind, text)


def test_distinct_handles_of_one_variable_print_as_square(make_var):
    q = q_of(None, [(1, make_var("x", 0), make_var("x", 0))])
    assert str(q) == "0.0 + [ x ^ 2 ]"


def dump(e, capsys):
    e._dbgprint()
    return capsys.readouterr().out


def test_debug_dump(make_var, capsys):
    vs = [make_var("v%d" % i, i) for i in range(403)]
    assert dump(LinExpr([1, 2], vs[:2]) + 1.5, capsys) == "<DBGLinExpr len=2 const=1.500000>\n"
    e = LinExpr(vs[0])
    for v in vs[1:200]:
        e = e + v
    e = e + 1.5
    for v in vs[200:400]:
        e = e + v
    for v in vs[400:]:
        e = e + v
    assert dump(e, capsys) == ("<DBGLinExpr len=3 const=0.000000\n"
                               "  |  <DBGLinExpr 200 const=1.500000>\n"
                               "  |  <DBGLinExpr 200 const=0.000000> >\n")
    str(e)                                     # printing flattens
    assert dump(e, capsys) == "<DBGLinExpr len=403 const=1.500000>\n"
