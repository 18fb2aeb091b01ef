# Objective value = 3
x 1
y 0
n 2
z 0.5
