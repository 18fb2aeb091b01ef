ROWS
 N N
 L limÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿ)ÿÿÿ%ÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿ
 L lim
rhs
 rhs lim 1e100
RHS
 a RHS 1 lim 1
 Sr SOS set2&2
RHS
 rhs lim 1e100
ENDATA
