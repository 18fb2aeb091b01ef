"""Rows and objectives made from a family's sums and products land on the
columns of their variables, whatever happened to the family or the model
between addVars, the sum and the row: the positions addVars gave are passed
along only while they still hold."""
import pytest

import halvexpy as hp

N = 12   # N * N keys: enough for sums answered from runs of values


def row_terms(m, c):
    m.update()
    r = m.getRow(c)
    return [(r.getCoeff(k), id(r.getVar(k))) for k in range(r.size())]


def build(env):
    m = hp.Model("fam", env)
    y = m.addVars(3, name="y")
    x = m.addVars(range(N), range(N), name="x")
    z = m.addVars(2, name="z")
    return m, x, y, z


def nothing(m, x, y, z):
    pass


def renumber(m, x, y, z):
    # Every variable of x moves down one position.
    m.remove(y[0])
    m.update()


def renumber_by_setattr(m, x, y, z):
    m.remove(y[1])
    m.update()
    m.addVars(2, name="w")


def swap_two_entries(m, x, y, z):
    a, b = x[2, 3], x[4, 5]
    dict.__setitem__(x, (2, 3), b)
    dict.__setitem__(x, (4, 5), a)


def replace_by_other_family(m, x, y, z):
    x[2, 7] = z[1]


def reorder(m, x, y, z):
    x.setord(list(reversed(list(x.keys()))))


CHANGES = [nothing, renumber, renumber_by_setattr, swap_two_entries, replace_by_other_family,
           reorder]


def expected(x, pattern):
    keys = x._keys_internal().select(*pattern)
    return [(1.0, id(x[k])) for k in keys]


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("when", ["before-sum", "between-sum-and-row"])
def test_rows_from_sums_take_the_columns_of_their_variables(env, change, when):
    m, x, y, z = build(env)
    patterns = [(2, "*"), ("*", 5), (4, "*"), ("*", 3)]
    x.sum(*patterns[0])   # the runs made before any change
    if when == "before-sum":
        change(m, x, y, z)
    sums = [x.sum(*p) for p in patterns]
    want = [expected(x, p) for p in patterns]   # a change after the sums leaves them
    if when == "between-sum-and-row":
        change(m, x, y, z)
    rows = [m.addConstr(s <= 1) for s in sums]
    assert [row_terms(m, c) for c in rows] == want
    # Built in a generator, each row right after its sum.
    got = m.addConstrs((x.sum(i, "*") >= 0 for i in range(N)), name="s")
    for i in range(N):
        assert row_terms(m, got[i]) == expected(x, (i, "*"))


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("when", ["before-prod", "between-prod-and-objective"])
def test_objective_from_prod_takes_the_columns_of_its_variables(env, change, when):
    m, x, y, z = build(env)
    if when == "before-prod":
        change(m, x, y, z)
    cost = {k: 1.0 + k[0] * N + k[1] for k in x}
    e = x.prod(cost)
    want = {}
    for k in x._keys_internal():
        want[id(x[k])] = want.get(id(x[k]), 0.0) + cost[k]
    if when == "between-prod-and-objective":
        change(m, x, y, z)
    m.setObjective(e)
    m.update()
    assert {id(v): v.Obj for v in m.getVars() if v.Obj} == want


def test_sums_changed_after_they_were_made(env):
    m, x, y, z = build(env)
    s = x.sum(3, "*")
    s.addTerms(2.0, z[0])
    assert row_terms(m, m.addConstr(s <= 1)) == expected(x, (3, "*")) + [(2.0, id(z[0]))]
    s = x.sum(3, "*")
    s.remove(x[3, 0])
    s.addTerms(1.0, z[1])   # as many terms as the sum had, one of them other
    assert row_terms(m, m.addConstr(s <= 1)) == expected(x, (3, "*"))[1:] + [(1.0, id(z[1]))]
    e = x.prod({k: 1.0 for k in x})
    e.remove(x[0, 0])
    e.addTerms(4.0, z[0])
    m.setObjective(e)
    m.update()
    assert (x[0, 0].Obj, x[0, 1].Obj, z[0].Obj) == (0.0, 1.0, 4.0)


@pytest.mark.parametrize("other", ["new-model", "disposed-then-new"])
def test_sums_of_one_model_are_refused_by_another(env, other):
    m, x, y, z = build(env)
    s, e = x.sum(2, "*"), x.prod({k: 1.0 for k in x})
    if other == "disposed-then-new":
        m.dispose()
    m2 = hp.Model("other", env)
    m2.addVars(N * N, name="v")
    for call in (lambda: m2.addConstr(s <= 1), lambda: m2.setObjective(e)):
        with pytest.raises(hp.HalvexError, match="Variable not in model"):
            call()
    assert m2.NumConstrs == 0 and m2.getObjective().size() == 0


def test_family_added_in_waiting_mode(env):
    m = hp.Model("lazy", env)
    m.Params.UpdateMode = 0
    x = m.addVars(range(N), range(N), name="x")
    m.update()
    c = m.addConstr(x.sum("*", 4) <= 1)
    assert row_terms(m, c) == expected(x, ("*", 4))
    m.setObjective(x.prod({(1, j): 2.0 for j in range(N)}))
    m.update()
    assert [x[1, j].Obj for j in range(N)] == [2.0] * N and x[2, 0].Obj == 0.0


# A family's containers hold a million untracked keys and handles, which the
# collector is spared from scanning; a cycle made through them later must
# still be found.
class Holder:
    pass


def cycle_through_family(m, x, h):
    h.back = x
    x[N, N] = h


def cycle_through_key_list(m, x, h):
    kl = x._keys_internal()
    h.back = kl
    kl.append((N, h))


def cycle_through_model(m, x, h):
    h.back = m
    m._held = h


def cycle_through_variable(m, x, h):
    h.back = x[0, 0]
    x[0, 0]._held = h


def cycle_from_variable_to_model(m, x, h):
    h.back = m
    x[0, 0]._held = h


def cycle_from_variable_to_family(m, x, h):
    h.back = x
    x[0, 0]._held = h


@pytest.mark.parametrize("disposed", [True, False], ids=["disposed", "dropped"])
@pytest.mark.parametrize("make_cycle", [cycle_through_family, cycle_through_key_list,
                                        cycle_through_model, cycle_through_variable,
                                        cycle_from_variable_to_model,
                                        cycle_from_variable_to_family])
def test_cycles_through_a_family_are_collected(env, make_cycle, disposed):
    import gc
    import weakref
    m = hp.Model("gc", env)
    x = m.addVars(range(N), range(N), name="x")
    x.sum(0, "*")   # the key list and its runs made
    h = Holder()
    make_cycle(m, x, h)
    gone = weakref.ref(h)
    if disposed:
        m.dispose()
    del m, x, h
    gc.collect()
    assert gone() is None
