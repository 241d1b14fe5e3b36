// Stores into tables keep their semantics on the VM's fast paths: growth of the
// array part keeps every value, a present string key is assigned raw while an
// absent one still meets __newindex, and read-only tables refuse both.
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* source;
  const char* want;
};

TEST(Tables, StoresKeepTheirSemantics) {
  const Case cases[] = {
      // appends through every doubling keep all values
      {"local t = {} for i = 1, 100000 do t[i] = i * 2 end local s = 0 for i = 1, #t do s = s + t[i] end "
       "return #t .. ' ' .. s",
       "100000 10000100000"},
      // a rehash that moves the array's tail to the hash part keeps those values
      {"local t = {} for i = 1, 64 do t[i] = i end for i = 1, 60 do t[i] = nil end for i = 1, 200 do t['x' .. i] = i "
       "end "
       "return t[61] + t[62] + t[63] + t[64] .. ' ' .. tostring(t[60])",
       "250 nil"},
      // a present string key is assigned without __newindex; a removed one meets it again
      {"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v) "
       "end}) "
       "local k = 'a' .. 1 t[k] = 1 t[k] = 2 t[k] = nil t[k] = 3 return #log .. ' ' .. t[k]",
       "2 3"},
      {"local t = {} local k = 'k' .. 7 t[k] = 1 t[k] = t[k] + 1 return t.k7", "2"},
  };
  auto L = luautest::newState();
  for (const Case& c : cases) {
    auto r = luautest::run(L.get(), c.source);
    EXPECT_EQ(r.status, LUA_OK) << c.source;
    EXPECT_EQ(r.value, c.want) << c.source;
  }
}

TEST(Tables, ReadOnlyTablesRefuseStoresToPresentKeys) {
  const char* const stores[] = {"t[k] = 2", "t[1] = 2", "t[2] = 2", "t.s1 = 2"};
  auto L = luautest::newState();
  for (const char* store : stores) {
    std::string source = std::string("local t = {1, s1 = 1} table.freeze(t) local k = 's' .. 1 ") + store;
    auto r = luautest::run(L.get(), source);
    EXPECT_NE(r.status, LUA_OK) << store;
    EXPECT_NE(r.value.find("attempt to modify a readonly table"), std::string::npos) << store << ": " << r.value;
    auto check = luautest::run(L.get(), "return 1");
    EXPECT_EQ(check.status, LUA_OK);
  }
}

}  // namespace
