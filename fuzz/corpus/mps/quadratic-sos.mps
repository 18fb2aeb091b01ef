NAME qsos
OBJSENSE
    MAX
ROWS
 N obj
 L lim
 L disc
COLUMNS
 a obj 1 lim 1
 b obj 2 lim 1
 c obj 3 lim 1
RHS
 rhs lim 4 disc 9
BOUNDS
 UP bnd a 2
 BV bnd b
 SC bnd c 5
 MI bnd a
 PL bnd a
QUADOBJ
 a a -1
 a b 0.5
QCMATRIX disc
 a a 1
 b b 1
 a b 0.25
 b a 0.25
SOS
 S1 SOS set1 1
 a:1
 b:2
 S2 SOS set2 2
 a 1
 c 3
ENDATA
