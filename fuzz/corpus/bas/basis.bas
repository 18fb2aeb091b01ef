NAME          SEEDMODEL
 XU x         cap
 XL y         link
 UL n
 LL z
ENDATA
