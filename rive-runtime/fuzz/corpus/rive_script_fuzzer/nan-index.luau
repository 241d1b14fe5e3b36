return function()
    return { advance = function() local t = {} t[#t / 0] = tostring(#t) end }
end
