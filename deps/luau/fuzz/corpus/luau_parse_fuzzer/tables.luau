local t = {1, 2, 3, x = "y", ["k"] = {nested = true}}
t[#t + 1] = t.x .. "z"
for i, v in ipairs(t) do t[i] = v * 2 end
for k, v in pairs(t) do end
return table.concat({"a", "b"}, ",")
