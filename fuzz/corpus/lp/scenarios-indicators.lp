\ Problem name: scenarios
Maximize
 obj: 3 x + 2 y - 4 b - c + 0 z
Subject To
 cap: x + y + z <= 10
 on: b = 1 -> x + y <= 3
 c = 0 -> x - 2 y >= -1
 lim: -2 <= y - z <= 8
Bounds
 x <= 9
 z free
Binaries
 b c
Multiple Scenarios
 scenario low demand
  ub x 4
  lb z -inf
  obj y 5
  rhs cap 7
 scenario
  rhs lim 3
  ub z +inf
End
