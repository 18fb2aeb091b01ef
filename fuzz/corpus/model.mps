NAME          SEEDMODEL
ROWS
 N  cost
 L  cap
 G  demand
 E  link
 L  spread
COLUMNS
    x         cost      1.0          cap       2.0
    x         demand    1.0
    y         cost      2.0          cap       1.0
    y         link      1.0
    MARKER    'MARKER'  'INTORG'
    n         cost      -1.0         cap       1.0
    n         link      -1.0         spread    1.0
    MARKER    'MARKER'  'INTEND'
    z         cost      0.5          demand    1.0
    z         spread    -1.0
RHS
    rhs       cap       10.0         demand    2.0
    rhs       link      0.0          spread    3.0
RANGES
    rng       spread    5.0
BOUNDS
 UP bnd       x         4.0
 UI bnd       n         6
 LO bnd       z         -1.0
ENDATA
