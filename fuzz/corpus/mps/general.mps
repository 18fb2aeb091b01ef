NAME          general
ROWS
 N  OBJ
COLUMNS
    x         OBJ       1
    y(1,a)    OBJ       1
    r,        OBJ       0
    b         OBJ       0
    z         OBJ       0
    a         OBJ       0
RHS
BOUNDS
 UP BND       x         10
 UP BND       y(1,a)    10
 LO BND       r,        -100
 BV BND       b
 LO BND       z         -1
 UP BND       z         1
 LO BND       a         -50
GENERALCONSTR
 MAX       mx        r,        3
 ARG       x
 ARG       y(1,a)
 MIN       mn        r,        1e+100
 ARG       x
 ARG       y(1,a)
 ARG       z
 ABS       ab        a         z
 AND       and       b
 ARG       b
 OR        GC4       b
 ARG       b
 NORM      nrm       r,        1e+100
 ARG       x
 ARG       z
 INDICATOR ind       b         0         G         -4
 ARG       x         1
 ARG       y(1,a)    -2.5
 PWL       pw        x         y(1,a)
 POINT     0         0
 POINT     1         2
 POINT     1         2.5
 POINT     3         3
 POLY      poly      x         a
 COEF      1
 COEF      0
 COEF      -2
 OPTION    FuncPieces=-1
 OPTION    FuncPieceError=0.01
 EXP       exp       z         a
 EXPA      expa      z         a         2
 OPTION    FuncNonlinear=1
 LOG       log       x         a
 LOGA      loga      x         a         10
 POW       pow       x         a         2.5
 SIN       sin       z         a
 OPTION    FuncPieceLength=0.5
 COS       cos       z         a
 OPTION    FuncPieceLength=0.5
 TAN       tan       z         a
 OPTION    FuncPieceLength=0.5
 LOGISTIC  logistic  z         a
 OPTION    FuncPieceLength=0.5
PIECEWISEOBJ
 VAR       x
 POINT     0         0
 POINT     1         1
 POINT     2         3
MULTIOBJ
 OBJ       2         1         1e-06     0         Cost
 OBJ       1         -0.5      0.25      0.1
 ARG       z         2
 ARG       a         -1
 CONST     3
ENDATA
