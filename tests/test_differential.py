"""Seeded small models of every kind, solved by halvexpy and by references that share none of
its code (tests/diffkit.py), every returned point checked against the model as written; and
the models once answered wrongly (tests/data/wrong_answers/), checked against their
expected answers.  The long run is `make differential`."""
import json
import pathlib
import subprocess
import sys
import textwrap

import pytest

import diffkit
import halvexpy as hp

pytest.importorskip("pyscipopt")

# Cases known to fail until the library's fixes land: name -> why.  Prune after merging.
KNOWN_WRONG = {
}

CASES = pathlib.Path(__file__).parent / "data" / "wrong_answers"

# Models per kind in the seeded set; the long run covers thousands.
PER_KIND = 15


@pytest.fixture(scope="module")
def quiet():
    e = hp.Env(params={"OutputFlag": 0})
    yield e
    e.dispose()


def _mark(name, params):
    if name in KNOWN_WRONG:
        return pytest.param(*params, id=name,
                            marks=pytest.mark.xfail(reason=KNOWN_WRONG[name], strict=False))
    return pytest.param(*params, id=name)


SEEDED = [_mark(f"{kind}-{seed}", (kind, seed))
          for kind in diffkit.KINDS for seed in range(PER_KIND)]


@pytest.mark.parametrize("kind, seed", SEEDED)
def test_seeded_model_agrees_with_reference(quiet, kind, seed):
    md = diffkit.generate(kind, seed)
    verdict, reason, ans, ref = diffkit.check(hp, quiet, md, time_limit=20.0)
    if verdict == "reference error":
        pytest.skip(f"the reference failed: {reason}")
    assert verdict in ("agree", "refused", "tolerance"), \
        f"{reason}\nanswer {ans}\nreference {ref}\nmodel {json.dumps(md)}"


@pytest.mark.parametrize("kind, seed", [
    # An integer inside its integrality tolerance satisfied a lazy row that the whole value
    # breaks: the search offered that point again at node after node until its time limit.
    ("lazy", 1159),
    # HiGHS held its point to its scaled tolerances: a row broken by 1e-5 as written let a
    # ray of the relaxation call an infeasible model unbounded; a relaxed model's point broke
    # a bound by 2e-6.
    ("miqp", 1039),
    ("feasrelax", 3201),
    # An incumbent that broke a row by 2e-5 as written pruned the optimum before the
    # search dropped it: a point 26% worse was called optimal.
    ("mip", 5251),
    # The root LP point was integral but broke a row by 5e-5 once presolve was undone: the
    # search, holding rows to the integrality tolerance, pruned that node with the optimum in it.
    ("max", 1269),
    # The reference's least count breaks a row by 1e-5 as written: the answer's count is right.
    ("feasrelax", 3037),
    # Free integers whose rows admit only a lattice of points, far apart: the box the search
    # gives them bound the optimum although no point reached it.
    ("miqp", 8218),
    # Lazy rows over continuous variables only: the callback never saw a candidate and the
    # point broke a lazy row.
    ("lazy", 9008),
    # A candidate CBC took although a lazy row it breaks by 4e-5 was handed again (never
    # shown to the callback): its point was reported.
    ("lazy", 426),
    # A point accepted at 3.7e-6 from a whole value, which CBC turned down at its scaled
    # tolerance and offered again at the same node until the time limit.
    ("lazy", 2376),
    # A point accepted at 2.2e-6 from a whole value whose rounded integers break a row
    # (the model is infeasible) was reported SUBOPTIMAL; a CBC copy of an accepted point,
    # moved by its re-solve, was reported instead of it.
    ("lazy", 1126),
    ("lazy", 1985),
    # CBC pruned against such a point and turned it down: a worse optimum was reported.
    ("lazy", 9013),
    # A least count of 4 answered 5 with minrelax: HiGHS's search proved 5 over switches of
    # weight 7e4 at the count's integrality tolerance (the point's own count was 5).  Over
    # switches tied to whole units it reaches 4.
    ("feasrelax", 70137),
    # A point breaking a row by 1.6e-5 as written, held feasible after CLP's scaling,
    # taken round after round; a search to its time limit on such points.
    ("lazy", 2351),
    ("lazy", 838),
    # CBC's root bound propagation called a feasible model, and an unbounded one, infeasible.
    ("lazy", 1969),
    ("lazy", 228),
    # Unbounded convex models (a flat quadratic direction, a quadratic row the free side
    # follows) where the reference's own solve without a box stopped at a finite point.
    ("qp", 8275),
    ("qcp", 8331),
    # HiGHS's QP solver called a convex QP with a free column under a row of coefficients in
    # the thousands unbounded, although no improving direction exists.
    ("qp", 7288),
    # The reference breaks a row by 1e-8, whose dual of 9e3 turns that into an optimum 1e-5
    # better: held to 1e-9 it agrees with the answer.
    ("qp", 7237),
    # HiGHS's presolve reduced an unbounded model with semi-continuous columns to nothing and
    # called it optimal.
    ("semicont", 3534),
    # The master's bound sat at its cutoff up to rounding (1e-10 below an optimum of 0): the
    # gap of 1.00000008e-10 against MIPGapAbs 1e-10 left the answer SUBOPTIMAL.
    ("miqp", 7109),
    # Propagation fixed an operand of a MIN by bounds that crossed by rounding: every
    # candidate was dropped and the model came out infeasible.
    ("min", 2047),
    # HiGHS's QP solver called optimal a point holding NaN (a ranged row given as two rows);
    # and gave a row dual 8e-6 off, which left a free column without curvature a reduced cost.
    ("qp", 7092),
    ("qp", 7232),
    # HiGHS's QP solver called optimal a vertex far from the optimum, with its rows scaled too
    # (NUMERIC, the point failing the check of its duals): the objective's tangents solve it.
    ("qp", 52123),
    # A relaxation over integers without minrelax is the MIP the caller solves: it stops
    # within MIPGap (44.0032 against a least of 44), with its bound below the least.
    ("feasrelax", 72057),
    # A free integer without cost that only loosens its row sat on every box the search gave
    # it, and no box settled the model: SUBOPTIMAL at the optimum.
    ("miqcp", 9022),
    # A point whose ratio lay beyond a perspective's range kept every tangent at that range's
    # end: the relaxation turned on the same point until the time limit.
    ("miqcp", 9096),
    # An unbounded model whose feasibility master HiGHS failed on: tangents taken at the box
    # of a free integer (coefficients 1e6 apart, sides near 1e12) left it NUMERIC.
    ("miqcp", 7042),
    # The point kept first broke a lazy row given later and still held back every worse
    # candidate the callback accepted, so nothing was left to report: INFEASIBLE.
    ("lazy", 1689),
    # CBC's candidate held a binary at 1.0000038, above its bound: the callback accepted it,
    # and it was reported as seen; within its bounds it breaks a row (the first model is
    # infeasible, the second only within the tolerances).
    ("lazy", 34019),
    ("lazy", 36535),
    # The candidate within its bounds breaks a lazy row the search's own point holds there
    # (a column 6e-6 under its bound 0): the same point came back until the time limit.
    ("lazy", 310),
    # The least count holds only with a row broken by 1.1e-7 (three equations fix the point
    # it meets with equality): held to the tight integrality tolerance of a count, every
    # row of the relaxation was held to 1e-9 and one switch more was paid for it.
    ("feasrelax", 34093),
    # The same through a row of coefficients near 1e-3: the least count needs it broken by
    # 8e-10, and held to exactly that the model of the second phase came out infeasible.
    ("feasrelax", 51558),
    # A sum of squares whose least is 0: HiGHS's QP solver cycled to its iteration limit under
    # every regularisation, or stopped at the optimum with duals 1e-6 off (NUMERIC, as the
    # point failed the check of its duals); the objective's tangents solve it.
    ("feasrelax", 36447),
    ("feasrelax", 51496),
    ("feasrelax", 38379),
    ("feasrelax", 51394),
    # ... and claimed an optimum with a row broken by 6e-5 (a solve error).
    ("feasrelax", 61584),
    # A least sum of violations of 8e-8, held at 8.3e-8 over rows of coefficients near 1e-2:
    # HiGHS's presolve took the limit as fixing every violation at 0, then called it infeasible.
    ("feasrelax", 50439),
    # ... and a least of 4.4e-5 over an integer of coefficient 4, held 1e-9 above it.
    ("feasrelax", 72193),
    # The search for the least stopped within the MIP gap, 19.00095 for 19.
    ("feasrelax", 51362),
    # The first phase's point leaned on the tolerances for a least 3e-6 below every point that
    # keeps the bounds, and the second phase, held to it, came out infeasible.
    ("feasrelax", 61699),
    # CBC ended round after round on a point that breaks a lazy equality, a row of the model by
    # then, by 5.4e-6 (held by its LP only after scaling): the rounds gave up, INTERRUPTED,
    # on an infeasible model.
    ("lazy", 41991),
    # Root bound propagation called it infeasible; without it, CBC offered a point that breaks
    # an equality as written, unscaled too, and the search ended NUMERIC.
    ("lazy", 480),
    # HiGHS ends the first round's LP, unbounded along a column no row holds, without a
    # verdict in every way it solves it (two equal rows beside it): reported NUMERIC.
    ("cone", 47029),
    # The rows meet only with an integer column 4.5e-7 (7.9e-7) below a bound another row sets:
    # CBC called that column whole, could neither branch nor take the point, and showed the
    # same root LP until the time limit.  With the integer columns whole there is no point.
    ("lazy", 41804),
    ("lazy", 38173),
    ("lazy", 43411),
    ("lazy", 47002),
    # The same, ended with a point that breaks a row as written by 4e-6.
    ("lazy", 25820),
    # CBC took a point that breaks a row of the model by 6.1e-6 and showed the same eight nodes
    # until the time limit, reporting that point, better than the optimum.
    ("lazy", 48162),
    # Unbounded at the tolerances (a point 2.5e-8 off, a column in no row improving without
    # end), infeasible only in exact arithmetic: the kit confirms it with a point of its own.
    ("lazy", 51912),
    # The same, confirmed by a candidate the callback accepted, moved along a column no row
    # holds: the reference, holding a row of coefficients near 1e4 tighter, finds no point.
    ("lazy", 50768),
    ("lazy", 51405),
    ("lazy", 55869),
    # CBC's point broke a row as written by 6.7e-6 (a singleton row CBC holds as a bound):
    # points were kept with rows broken by up to ten times the feasibility tolerance.
    ("lazy", 55250),
    # CBC's LP, scaled, held a lazy row that its integral point breaks by 9.5e-6 as written: the
    # callback gave the row again at every showing of the same root, until the time limit.
    ("lazy", 50998),
    # CBC called it infeasible: 0.001 x1 + 0.005 x2 + 0.007 x3 = -0.0104202, a row of small
    # coefficients, is 2e-8 off at the optimum, and CBC's LPs hold it scaled, far tighter.
    ("lazy", 50496),
    # CBC took an incumbent the callback never saw, pruned against it and dropped it at its
    # final check: it ended "optimal" with its bound at the worse point it fell back to.
    ("lazy", 300801),
    # A point kept with x0 at 3.000001 was broken by the lazy row CBC's check with x0 at 3
    # brought: it no longer stood, and the search ended INFEASIBLE.
    ("lazy", 301038),
    # CBC's LPs held x3 at 1 with x2 over by 2.8e-7 between a row of coefficients in the
    # thousands and one near 4 (1.1e-6 as written); the callback turned it down, every round
    # ended on it, and the rounds gave up NUMERIC where x3 at 0 gives the optimum.
    ("lazy", 336833),
    # Two equalities whose lines cross 6.7e-7 apart at the only whole x0, met there within
    # 9.2e-7 at best: CBC's point broke one by 1.1e-6 every round and the rounds gave up
    # NUMERIC; the search without CBC, which now takes over there, asked every point a margin
    # of half the tolerance.
    ("lazy", 320380),
    # HiGHS's MIP presolve called infeasible a feasible MIP: an equality row given twice beside
    # the rows of products with a binary factor.  Without presolve the search finds the optimum.
    ("binqcp", 301372),
    ("binqcp", 301952),
    ("binqcp", 211967),
    # HiGHS's QP solver called infeasible a QP whose three equalities over two free columns
    # meet within 2e-7, which its LP solver solves: the objective's tangents solve the QP.
    ("qp", 261057),
    ("qp", 211857),
    # Unbounded along a curve on which the free integers move (x0 = -t, x3 by whole steps):
    # the curve was looked for with them held, and the answer was SUBOPTIMAL.
    ("miqcp", 301068),
    # The bound reached the optimum at once, but the quadratic rows' columns have no cost:
    # each round's LP returned a vertex of that flat face anywhere on it, the cuts shaved it
    # a vertex at a time, and the loop ran to its time limit.  The point is looked for on
    # the face itself.
    ("qcp", 310289),
    ("qcp", 211505),
    # An unbounded model settled in boxes, whose face search widened its slack to the most it
    # allows: a point within twice that slack ended the search unkept, and the loop read an
    # empty point (a crash).
    ("qcp", 410225),
    # Quadratic rows of coefficients up to 13 over a free column, cut at their own size in the
    # box that settles that column: the tangents left the relaxation 5e-3 short of the
    # optimum, an OPTIMAL answer that was not.  Cut at unit size, they reach it.
    ("qcp", 410680),
    # HiGHS's presolve called the LP over the first tangents of a bounded convex MIQCP
    # unbounded, and the box search that followed ended NUMERIC.
    ("miqcp", 210002),
    # A QP over tangents that improves without end (a column in the quadratic row alone, on
    # its loose side) stopped far out, where the cuts no longer moved the point: the loop ran
    # to the time limit, then NUMERIC; it is settled as unbounded.
    ("qcp", 210390),
    # Improving without end along a curve on which a free integer moves by whole steps (x0 =
    # -t, the continuous column following t^2): the curve was looked for with the integers
    # held, the boxes grew without settling, and the answer was SUBOPTIMAL.
    ("miqcp", 210590),
    # Integers without finite bounds beside SOS sets that an equality holds to values no integer
    # point gives (-9 x0 - 0.33 x1 = 17 takes the multiples of 0.03; 2 x + 4 y = 3): CBC and
    # HiGHS branched on ever larger values until the time limit.
    ("genfree", 310319),
    ("sosfree", 420070),
    ("sosfree", 420556),
    # Convex MIQPs over free integers beside SOS1 sets: the masters on CBC branched until the
    # time limit (an optimum, or none: 421256, whose MIP without the sets HiGHS spent the time
    # limit on in three nodes), or stalled SUBOPTIMAL at an optimum of 0 with a bound 2.1e-6
    # above it.  Each choice of one member per set, on HiGHS, settles them.
    ("sosfree", 420441),
    ("sosfree", 421253),
    ("sosfree", 421256),
    ("sosfree", 421323),
    # HiGHS's search for the least count, at the tight integrality tolerance of a count, called
    # the relaxed model infeasible (its root cuts, with presolve or without): the least is 3.
    # ("-b": the bounds relaxed too.)
    ("feasrelax-b", 225551),
    # HiGHS's presolve at its default tolerance searches a least of 1 to 2 here (a row given
    # twice): the check of the least must not take that path.
    ("feasrelax", 430129),
    # Without minrelax: the least count 1 holds only with a row broken by 6.9e-7, which the
    # library counts (it holds what it does not count to half the tolerance): 2.
    ("feasrelax", 431976),
    # HiGHS's search over counted violations tied to units of 250 times the feasibility tolerance
    # over 1e-9 ended above the optimum of the relaxed model and proved that bound: a second
    # phase of 26.51 where 16.36 is best, a count of 4 (3) where 3 (2) is least (with presolve;
    # without it, 3 where 1 is least on 432538).  At 1e-8 with units of 25, a second phase of
    # 7.05 where 5.96 is best (471342).
    ("feasrelax-b", 225022),
    ("feasrelax-b", 432815),
    ("feasrelax-b", 432538),
    ("feasrelax-b", 471533),
    ("feasrelax-b", 471587),
    ("feasrelax-b", 471342),
    # A second phase over rows of coefficients near 1e-3, where each 1e-7 a row held within
    # half the feasibility tolerance bends moves the objective by 1e-4: the reference bent
    # them by 2.5e-7 where the library held them within 5e-8 of the least relaxation's point.
    ("feasrelax", 350690),
    ("feasrelax", 431628),
    # Over sets beside a free integer, CBC took x1 at 0.999998 (where the rows end) for whole,
    # dropped the point at its own check with x1 = 1 and left the node without branching:
    # models with an optimum were called infeasible.
    ("genfree", 350945),
    ("genfree", 440176),
    ("genfree", 441406),
    # CBC's bound propagation at the nodes called infeasible a model whose equality over free
    # integers leaves points 7,291 apart (its optimum at x0 = -2821).
    ("genfree", 440749),
    # Infeasible by the rows over free integers beside continuous columns (a range of the LP
    # without a whole value): the set branching ran to the time limit.
    ("genfree", 350119),
    ("genfree", 350686),
    ("genfree", 350885),
    # Unbounded, answered INF_OR_UNBD, where the reference ends at an optimum a far better
    # point refutes: the model in three boxes settles it.
    ("genfree", 441665),
    # The sets branched on in halves: a side whose CBC search could not close its gap took the
    # whole time limit, the other side (with the optimum, 7.904) got none, and the bound given
    # was that of the side with the point alone (3.648, below the optimum of a maximisation).
    ("genfree", 351005),
    # Infeasible, at the time limit: -0.006 x0 + 0.003525 x1 + 0.003459 x3 = 0.031 over integers
    # has a multiple of 3e-6 within 1e-6 of its side, none once two rows of x3 alone hold x3 to 4.
    ("genfree", 480276),
    # HiGHS took the objective as integral (steps of 3/7000) once its presolve had taken the
    # continuous x1 out through an equality, and pruned the optimum, one step of 589 better,
    # where x0 and x2 are integers without bounds (either bounded on one side gives it).
    ("fixed", 352107),
    # OPTIMAL with r = ||x|| broken by 1.09e-6: the objective pushes r up to its bound, the
    # cone r >= ||x|| was solved, and r was left above the norm within the cone's slack.  Set
    # onto the norm, the point is worse by 3.3e-6, past the MIPGap the search ended at: refused.
    ("norm", 411424),
    # A cone over binaries beside a quadratic objective over them: HiGHS without presolve
    # pruned, under the cutoff of the best solution (56.6410), the assignment that beats it
    # (56.6324), and the loop ended OPTIMAL with the cutoff as its bound.  That verdict
    # stands now only when HiGHS with its presolve finds nothing under the cutoff either.
    ("bincvx", 351423),
    # A tangent taken at the box of an integer column (5e6 beside 1, a side of 2.5e12) made
    # HiGHS's simplex call the bounded LP over the first tangents unbounded, and the box
    # search that followed ended NUMERIC: such an LP is solved again without the wide cuts.
    ("miqcp", 351631),
    # HiGHS branched for ever on integers without finite bounds whose equality, with the
    # fixed columns taken out, is a multiple of 0.002 that misses its side.
    ("mip", 510563),
])
def test_seeded_model_once_answered_wrongly(quiet, kind, seed):
    md = diffkit.generate(kind.removesuffix("-b"), seed)
    if kind.endswith("-b"):
        md["call"][2] = True
    # A generous limit: these settle unboundedness in boxes, which takes long
    # under the sanitizers; what is asked is the verdict, not the time.
    verdict, reason, ans, ref = diffkit.check(hp, quiet, md, time_limit=120.0)
    assert verdict in ("agree", "refused", "tolerance"), f"{reason}\nanswer {ans}\nreference {ref}"


def test_qp_called_infeasible_on_a_sliver_is_solved(quiet):
    # HiGHS's QP solver called infeasible, with its rows scaled too, a concave maximisation
    # whose rows leave a sliver 6e-8 wide round the corner of two of them, where the LP over
    # the same rows has a point.  (The reference calls it unbounded, which a negative definite
    # Hessian rules out.)  The optimum is the objective at that corner.
    md = diffkit.generate("qp", 326140)
    ans = diffkit.run_library(hp, quiet, md, time_limit=60.0)
    assert ans.status == "OPTIMAL", ans
    assert diffkit.violations(md, ans.x) == []
    # The corner of rows 1 and 2 (2.947 a + 8 b = -10.7704, 9 a + 5 b = 28.7097), by hand.
    det = 2.947 * 5 - 8 * 9
    a = (-10.7704 * 5 - 8 * 28.7097) / det
    b = (2.947 * 28.7097 - 9 * -10.7704) / det
    corner = -2 - 8.477 * a + 5 * b - 3.25 * a * a + 7.5 * a * b - 4.5 * b * b
    assert abs(ans.x[0] - a) <= 1e-5 and abs(ans.x[1] - b) <= 1e-5
    assert ans.obj == pytest.approx(corner, rel=1e-6)


def test_point_kept_before_a_tighter_round_is_still_the_answer(quiet):
    # The callback accepted a point with an integer 3.5e-6 off its whole value; a later round
    # ran with a tighter integrality tolerance, and the point was then dropped as fractional,
    # leaving the model INFEASIBLE.  The point is a solution at the caller's tolerance (the
    # reference, holding integers exactly, stops one unit worse: both are answers).
    md = diffkit.generate("lazy", 718)
    ans = diffkit.run_library(hp, quiet, md, time_limit=60.0)
    assert ans.status == "OPTIMAL", ans
    assert diffkit.violations(md, ans.x) == []
    assert ans.obj <= -1.1508123 + 1e-6


def test_point_that_breaks_a_row_as_written_ends_the_offers(quiet):
    # CBC offered at its root, for ever, a point the callback took that breaks an equality by
    # 1.016e-5 as written (integer x1 at 4; the two equalities through x0 then disagree), and
    # ran to the time limit.  An unscaled round settles it: the only points lean on the
    # integrality tolerance (x1 at 3.9999986), which the reference, holding integers exactly,
    # calls infeasible.
    md = diffkit.generate("lazy", 41884)
    ans = diffkit.run_library(hp, quiet, md, time_limit=60.0)
    assert ans.status in ("OPTIMAL", "INFEASIBLE"), ans
    if ans.x is not None:
        assert diffkit.violations(md, ans.x) == []
        assert abs(ans.x[1] - 4) <= 1e-5
        assert ans.obj == pytest.approx(diffkit.blended(md, diffkit.objectives(md, ans.x)))


STOPPED = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    import diffkit, halvexpy as hp
    md = diffkit.generate(sys.argv[2], int(sys.argv[3]))
    env = hp.Env(params={"OutputFlag": 0})
    ans = diffkit.run_library(hp, env, md, time_limit=float(sys.argv[4]))
    faults = [] if ans.x is None else [t for a, t, scale in diffkit.violations(md, ans.x)
                                       if a > diffkit.FEAS_TOL * scale]
    print(json.dumps({"status": ans.status, "faults": faults}))
""")


@pytest.mark.parametrize("kind, seed, limit", [
    # Stopped while it settles unboundedness in boxes: the point of a relaxation broke the
    # quadratic row by far.
    ("qcp", 8331, 0.05),
    ("qcp", 8331, 0.5),
])
def test_seeded_model_stopped_by_its_limit_returns_no_point_that_breaks_it(kind, seed, limit):
    out = subprocess.run([sys.executable, "-c", STOPPED, str(pathlib.Path(__file__).parent),
                          kind, str(seed), str(limit)], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout.strip().splitlines()[-1])
    assert res["faults"] == [], res


def _expected(case, md):
    """The case's expected answer as a reference: its status and optimum (for a relaxation, the
    least measure); where the file gives no figure, the independent solver's."""
    exp = case["expected"]
    status = exp["status"].split()[0]
    figure = exp.get("returned", exp.get("obj"))
    if figure is None and status == "OPTIMAL":
        return diffkit.reference(md)
    x = exp.get("x")
    return diffkit.Answer(status, figure, x)


@pytest.mark.parametrize("path", [_mark(p.stem, (p,)) for p in sorted(CASES.glob("*.json"))])
def test_wrong_answer_case_now_right(quiet, path):
    case = json.loads(path.read_text())
    md = diffkit.from_case(case)
    ans = diffkit.run_library(hp, quiet, md, time_limit=5.0)
    verdict, reason = diffkit.judge(md, ans, _expected(case, md))
    assert verdict in ("agree", "refused"), f"{reason}\nanswer {ans}"


@pytest.mark.parametrize("case, least", [
    # PySCIPOpt's indicator model holds each row to its own tolerance and counted violations
    # of 5e-7 (220057: three of them) and 1e-6 that the least needs and does not count.
    (("feasrelax", 220057), 1),
    (("feasrelax", 220548), 2),
    # Bounds relaxed beside rows: the indicator model relaxes no bound.
    ("feasrelax-count-leak-b", 2),
    ("feasrelax-count-minrelax-b", 2),
])
def test_count_reference_is_the_least_over_every_choice(case, least):
    # The reference a count is judged by: its point breaks `least` items as written, and every
    # choice of one item fewer leaves the rest infeasible.
    if isinstance(case, tuple):
        md = diffkit.generate(*case)
    else:
        md = diffkit.from_case(json.loads((CASES / f"{case}.json").read_text()))
    _t, _minrelax, vrelax, crelax = md["call"]
    ref = diffkit.count_reference(md)
    assert ref.status == "OPTIMAL" and ref.obj == least, ref
    assert diffkit.relaxation_measure(md, ref.x, 2, vrelax, crelax) == least
    assert diffkit._within(md, ref.x, set(diffkit._count_items(md, vrelax, crelax)), vrelax,
                           crelax, 0.0)


def _tiny(vars_, **parts):
    md = {"sense": 1, "vars": vars_, "obj": [0.0] * len(vars_), "rows": [], "qcons": [],
          "sos": [], "gen": []}
    md.update(parts)
    return md


BOX = [0.0, 10.0, "C"]
FREE = [-1e100, 1e100, "C"]


@pytest.mark.parametrize("md, good, bad", [
    pytest.param(_tiny([BOX, BOX], rows=[[[0, 1], [1.0, 1.0], 3.0, 3.0]]),
                 [1.0, 2.0], [1.0, 2.00001], id="row"),
    pytest.param(_tiny([BOX, BOX], qcons=[[[0], [1.0], [[1, 1, 1.0]], "<", 5.0]]),
                 [1.0, 2.0], [1.0, 2.001], id="quadratic-row"),
    pytest.param(_tiny([BOX, BOX, BOX], sos=[[2, [0, 1, 2], [1, 2, 3]]]),
                 [0.0, 1.0, 2.0], [1.0, 0.0, 2.0], id="sos2-not-neighbours"),
    pytest.param(_tiny([[2.0, 6.0, "S"]]), [0.0], [1.0], id="semicontinuous-gap"),
    pytest.param(_tiny([[0.0, 5.0, "I"]]), [3.00000001], [2.5], id="integrality"),
    pytest.param(_tiny([FREE, FREE], gen=[{"k": "abs", "r": 1, "xs": [0]}]),
                 [-2.0, 2.0], [-2.0, 2.00001], id="abs-off-by-1e-5"),
    pytest.param(_tiny([FREE, FREE, FREE], gen=[{"k": "max", "r": 2, "xs": [0, 1], "c": 4.0}]),
                 [1.0, 3.0, 4.0], [1.0, 3.0, 3.0], id="max-with-constant"),
    pytest.param(_tiny([FREE, FREE, FREE], gen=[{"k": "norm", "r": 2, "xs": [0, 1], "which": 2}]),
                 [3.0, -4.0, 5.0], [3.0, -4.0, 7.0], id="norm-2"),
    pytest.param(_tiny([BOX, [0.0, 1.0, "B"]],
                       gen=[{"k": "ind", "r": 1, "bv": 1, "idx": [0], "val": [1.0],
                             "sense": "<", "rhs": 2.0}]),
                 [9.0, 0.0], [9.0, 1.0], id="indicator-on"),
    pytest.param(_tiny([BOX, FREE], gen=[{"k": "pwl", "x": 0, "r": 1, "xs": [0.0, 2.0],
                                          "ys": [0.0, 4.0]}]),
                 [5.0, 10.0], [5.0, 4.0], id="pwl-beyond-its-last-point"),
    pytest.param(_tiny([BOX]), [10.0], [1e20], id="stand-in-for-infinity"),
])
def test_checker_tells_a_right_point_from_a_broken_one(md, good, bad):
    # Every verdict rests on the checker: a point at the tolerance's edge passes, one that
    # breaks the model by more is caught.
    assert diffkit.violations(md, good) == []
    assert diffkit.violations(md, bad)


# x0 = 1 and x1 from the equality; the first row then holds by 4e-8 less than asked for
# (a breach of 1e-3 with the side 0.0133461), and x2 falls without end.
_SLIVER_ROWS = [[[0, 1], [0.004, 0.007], -1e100, 0.0143461], [[0, 1], [5.0, 1.101], 6.6273, 6.6273]]
_SLIVER = _tiny([[1.0, 1.0, "C"], [-2.0, 9.0, "C"], [0.0, 1e100, "C"]], obj=[-6.359, -0.434, -5.0],
                rows=_SLIVER_ROWS)
_BROKEN = dict(_SLIVER, rows=[_SLIVER_ROWS[0][:3] + [0.0133461], _SLIVER_ROWS[1]])


@pytest.mark.parametrize("md, ans, ref, verdict", [
    pytest.param(_SLIVER, "UNBOUNDED", "INFEASIBLE", "tolerance", id="unbounded-within-tolerance"),
    pytest.param(_BROKEN, "UNBOUNDED", "INFEASIBLE", "wrong", id="unbounded-beyond-tolerance"),
    # a row of coefficient 7.2e-5 lets its column move by 4e-4 for a breach of 3e-8
    pytest.param(diffkit.generate("lp", 301198), "INFEASIBLE", "UNBOUNDED", "tolerance",
                 id="infeasible-within-tolerance"),
])
def test_judge_takes_either_verdict_only_on_a_model_feasible_within_tolerance(md, ans, ref,
                                                                             verdict):
    # Infeasible as written but feasible within 1e-6, a model allows either verdict; a
    # breach beyond the tolerance does not.
    reference = diffkit.scip_reference(md) if ref == "UNBOUNDED" else diffkit.Answer(ref)
    assert reference.status == ref
    assert diffkit.judge(md, diffkit.Answer(ans), reference)[0] == verdict


def test_row_without_integer_point_over_free_integers_on_resolve(quiet):
    # 2 x + 4 y takes even values only: the row = 3 has no integer point, which HiGHS
    # alone never proves over integers without finite bounds.  Re-solves around it keep
    # their answers.
    m = hp.Model(env=quiet)
    x = m.addVar(lb=-hp.HVX.INFINITY, vtype="I")
    y = m.addVar(lb=-hp.HVX.INFINITY, vtype="I")
    m.addConstr(x + y <= 10)
    m.addConstr(x - y >= -4)
    m.setObjective(x + 2 * y, hp.HVX.MAXIMIZE)
    m.optimize()
    assert m.Status == hp.HVX.OPTIMAL and m.ObjVal == pytest.approx(17.0)
    c = m.addConstr(2 * x + 4 * y == 3)
    m.Params.TimeLimit = 60
    m.optimize()
    assert m.Status == hp.HVX.INFEASIBLE
    m.remove(c)
    m.optimize()
    assert m.Status == hp.HVX.OPTIMAL and m.ObjVal == pytest.approx(17.0)
    assert (x.X, y.X) == (3.0, 7.0)
