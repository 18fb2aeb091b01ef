Maximize
 obj: 3 x + 2 y + [ - x ^ 2 - 1e100 x * y ] / 2
Subject To
 c1: x + y <= 10
End
