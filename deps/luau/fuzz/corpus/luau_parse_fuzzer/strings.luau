local s = "hello, world"
return s:upper(), s:sub(1, 5), string.format("%d %s %5.2f", 42, "x", 3.14159), s:find("wor"), [[long
string]], utf8.char(72, 228)
