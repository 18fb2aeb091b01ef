NAME negsos
ROWS
 N obj
 L lim
COLUMNS
 a obj 1 lim 1
 c obj 3 lim 1
RHS
 rhs lim 4
SOS
 S2 SOS set2 2
 a -1e30
 c 3
ENDATA
