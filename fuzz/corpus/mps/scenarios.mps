NAME          scenarios
OBJSENSE
    MAX
ROWS
 N  OBJ
 L  cap
 G  low
COLUMNS
    x         OBJ       3
    x         cap       1
    y         OBJ       2
    y         cap       1
    y         low       1
RHS
    RHS       cap       10
    RHS       low       1
BOUNDS
 UP BND       x         9
MULTISCENARIO
 SCENARIO  low demand
 UB        x         4
 LB        y         -1e+100
 OBJ       y         5
 RHS       cap       7
 SCENARIO
 RHS       low       1e+100
ENDATA
