NAME tÿ
ROWS
 N obj
 L cé
COLUMNS
 xÿ obj 1 cé 1
RHS
 rhs cé 2
ENDATA
