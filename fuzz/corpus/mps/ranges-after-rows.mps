NAME split
ROWS
 N obj
 L c1
COLUMNS
 x obj 1 c1 1
RANGES
 rng c1 4
ROWS
 G c2
 E c3
COLUMNS
 y c2 1 c3 1
RHS
 rhs c1 5 c2 1
 rhs c3 2
RANGES
 rng c2 3 c3 -1
BOUNDS
 FR bnd y
ENDATA
