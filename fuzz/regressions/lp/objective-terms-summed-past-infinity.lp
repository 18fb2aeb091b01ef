Minimize
 obj: 6e99 x + 6e99 x
Subject To
 c: x >= 1
End
