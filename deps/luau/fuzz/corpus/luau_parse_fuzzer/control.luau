local n = 0
while n < 10 do n += 1 if n == 5 then continue end end
repeat n -= 2 until n <= 0
local s = if n == 0 then "zero" else "other"
local ok, err = pcall(error, "boom")
return `value {n} is {s}`, ok, err
