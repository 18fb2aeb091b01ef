\ Problem name: 
Minimize
 obj: x�
Subject To
 c�: x� >= 1
Bounds
End
