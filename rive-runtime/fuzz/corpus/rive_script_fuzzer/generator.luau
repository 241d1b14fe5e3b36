local kept = {}
return function(context)
    kept.context = context
    return {
        init = function(self, ctx) self.n = 0 return true end,
        advance = function(self, dt) self.n += dt context:markNeedsUpdate() return self.n < 1 end,
        transformValue = function(self, a, b, c) return a * b + c end,
        evaluate = function(self) return self.value == 2 end,
        measure = function(self) return vector.create and Vector or nil end,
        resize = function(self, size, scale) self.w = size.x * scale end,
    }
end
