NAME          FIXED FORM
ROWS
 N  COST
 G  ROW ONE
 L  ROW TWO
COLUMNS
    COL A     COST      1.0            ROW ONE   1.0
    COL A     ROW TWO   1.0
    COL B     COST      2.0            ROW ONE   1.0
RHS
    RHS       ROW ONE   1.0            ROW TWO   3.0
BOUNDS
 FX BND       COL B     0.5
 LO BND       COL A     1.5D-01
ENDATA
