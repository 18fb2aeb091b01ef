\ Problem name: general
Minimize
 obj: x + y(1,a) + 0 r, + 0 b + 0 z + 0 a
Subject To
Bounds
 x <= 10
 y(1,a) <= 10
 r, >= -100
 -1 <= z <= 1
 a >= -50
Binaries
 b
General Constraints
 mx: r, = max(x, y(1,a), 3)
 mn: r, = min(x, y(1,a), z)
 ab: a = abs(z)
 and: b = and(b)
 GC4: b = or(b)
 nrm: r, = norminf(x, z)
 ind: b = 0 -> x - 2.5 y(1,a) >= -4
 pw: y(1,a) = pwl(x: (0, 0) (1, 2) (1, 2.5) (3, 3))
 poly: a = poly(x: 1, 0, -2) FuncPieces=-1 FuncPieceError=0.01
 exp: a = exp(z)
 expa: a = expa(z: 2) FuncNonlinear=1
 log: a = log(x)
 loga: a = loga(x: 10)
 pow: a = pow(x: 2.5)
 sin: a = sin(z) FuncPieceLength=0.5
 cos: a = cos(z) FuncPieceLength=0.5
 tan: a = tan(z) FuncPieceLength=0.5
 logistic: a = logistic(z) FuncPieceLength=0.5
PWL Objectives
 x: (0, 0) (1, 1) (2, 3)
Multiple Objectives
 Cost: priority 2 weight 1 abstol 1e-06 reltol 0
 priority 1 weight -0.5 abstol 0.25 reltol 0.1 :: 2 z - a + 3
End
