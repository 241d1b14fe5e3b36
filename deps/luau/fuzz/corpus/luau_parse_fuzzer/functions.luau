local function fib(n: number): number
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local f = function(...) return select("#", ...) end
local co = coroutine.wrap(function(x) local y = coroutine.yield(x + 1) return y * 2 end)
return fib(10), f(1, nil, 3), co(1), co(5)
