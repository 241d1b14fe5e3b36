return function()
    return { advance = function() while true do end end, fire = function() local t = {} while true do t[#t + 1] = tostring(#t) end end }
end
