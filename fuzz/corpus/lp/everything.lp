\ Problem name: seeds
Maximize
 obj: 3 x + 2 y - z + [ - x ^ 2 - 2 x * y ] / 2 + 5
Subject To
 c1: x + y + z <= 10
 c2: - 2 <= x - y <= 4
 c3: 3 x + y >= -1e30
 q1: [ x ^ 2 + y ^ 2 ] <= 16
 -3 <= z
Bounds
 0 <= x <= 4
 y free
 z >= -infinity
 -5 <= w <= inf
Generals
 w
Binaries
 b
Semi-Continuous
 s
SOS
 s1: S1 :: x : 1 y : 2
 s2: S2 :: y : 1 z : 2 w : 3
End
