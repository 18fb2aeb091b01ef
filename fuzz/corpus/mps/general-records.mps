* General constraints, a piecewise-linear objective and several objectives
* as records, in fixed columns.
NAME          RECORDS
ROWS
 N  COST
 L  LIM
COLUMNS
    X         COST      1.0        LIM       1.0
    Y         COST      2.0        LIM       1.0
    R         COST      0.0
    B         COST      0.0
RHS
    RHS       LIM       8.0
BOUNDS
 UP BND       X         5.0
 UP BND       Y         5.0
 BV BND       B
GENERALCONSTR
 MAX       M1        R         -1e+30
 ARG       X
 ARG       Y
 INDICATOR I1        B         1         G         3.0
 ARG       X         1.0
 ARG       X         1.0
 PWL       P1        X         Y
 POINT     0         0
 POINT     5         2.5
 POW       F1        X         R         2
 OPTION    FuncPieces=-1
PIECEWISEOBJ
 VAR       Y
 POINT     0         0
 POINT     5         10
MULTIOBJ
 OBJ       1         1         0         0         PRIMARY
 OBJ       0         1         1e-06     0
 ARG       R         -1
 CONST     2
ENDATA
