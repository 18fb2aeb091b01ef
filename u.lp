Minimize
 obj: xÿ
Subject To
 cé: xÿ >= 1
End
