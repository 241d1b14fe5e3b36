local a, b = 7, 3
return a + b * 2 - a // b + a % b ^ 2, -a, 1e3, 0x1F, 0b101
