type Point = { x: number, y: number }
export type Maybe<T> = T | nil
local function len(p: Point): number
  return math.sqrt(p.x * p.x + p.y * p.y)
end
local v = vector.create(1, 2, 3)
return len({x = 3, y = 4}), v.x, buffer.create(4)
