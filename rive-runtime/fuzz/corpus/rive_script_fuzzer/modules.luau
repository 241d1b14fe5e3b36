local ok, err = pcall(require, "missing")
local t = setmetatable({}, {__index = function(t, k) error(k) end})
return function() return t end
