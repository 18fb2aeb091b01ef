\ General constraints and objectives as a person might type them: blanks
\ around arguments, labels left out, sections in another order.
Maximize
 3 x + 2 y + z
Subject To
 c0: x + y + z <= 10
Bounds
 x <= 6
 -2 <= z <= 4
 0 <= w <= 20
Binaries
 b
Multiple Objectives
 first: priority 1 weight 1 abstol 0 reltol 0
 priority 0 weight 2 abstol 0.5 reltol 0.01 :: x - y + 4
PWL Objectives
 y: (0, 0), (2, 1), (2, 3), (10, 4)
General Constraints
 w = max( x , y , 1.5 )
 m: w = min(x, z)
 b = 1 -> x + y + x >= 2
 b = 0 -> z = 0
 n1: w = norm1(x, z)
 y = pwl(x: (0, 0) (6, 3))
 z = logistic(x) FuncPieces=10 FuncPieceRatio=0.5
End
