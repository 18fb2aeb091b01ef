Maximize
 obj: -0 x + 2 y + [ - x ^ 2 - 1e100 x * y ] / 2
Maximize
Maximize
 obj: 3 x + 2 y + [ - x ^ 2 - 1e100 x * y ] / 2
Maximize
 obj: -0 x + 2 + [ - x ^ 2 - 1e100 x * x ] / 2
Subject To
