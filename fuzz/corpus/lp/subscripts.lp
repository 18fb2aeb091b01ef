Minimize
 cost: x[a,1] + 2 x[b,2] + y(1.5) - 0.5 y[-1]
Subject To
 r[0]: x[a,1] + x[b,2] >= 1
 r[1]: y(1.5) - y[-1] = 0
 R2: 2 >= x[a,1]
End
