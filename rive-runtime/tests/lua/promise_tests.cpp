// Promises from Luau: settlement order, adoption, aggregation, cancellation,
// and async/await, also across advances of a scripted object.
#include <gtest/gtest.h>

#include "script_support.hpp"

namespace rive::test {
namespace {
struct Case {
  const char* name;
  const char* source;
  // One string per print call, in order, with the values of a call joined by tabs.
  std::vector<std::string> prints;
};

// Each case gets a fresh host, so promises left pending and text printed by one case cannot reach
// the next.
void expectPrints(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    ScriptHost host;
    // The return goes on a line of its own after the source. The sources hold no line breaks, so
    // errors raised in them are reported at test:1.
    host.run(std::string(c->source) + "\nreturn {}");
    EXPECT_EQ(host.prints(), c->prints) << c->name;
    // Indexing errors()[0] is sound only because gtest evaluates the streamed message when the
    // check fails, which means the list is not empty.
    EXPECT_TRUE(host.errors().empty()) << c->name << ": " << host.errors()[0];
  }
}

// Handlers run synchronously: at once inside andThen if the promise is already fulfilled,
// otherwise inside the call that settles it. The expected prints depend on this, as no case runs
// an event loop. Among the reactions of one promise, finally waits for andThen even when it was
// registered first.
TEST(Promises, SettleChainAndAdopt) {
  // In the long chain 1 becomes 2, the second handler raises 'at 2', the third is passed over, and
  // the value returned by catch puts the chain back on the fulfilled side. Rejecting without a
  // reason supplies the text 'rejected', while resolving without a value gives nil.
  const Case cases[] = {
      {"handlers of a fulfilled promise run inside andThen",
       "local p = Promise.resolve(1) p:andThen(function(v) print('then', v) end) print('after')",
       {"then\t1", "after"}},
      {"handlers of a pending promise run inside the resolve",
       "local r local p = Promise.new(function(res) r = res end) p:andThen(function(v) print('then', v) end) "
       "print('before') r(2) print('after')",
       {"before", "then\t2", "after"}},
      {"finally runs after andThen whatever the order",
       "local r local p = Promise.new(function(res) r = res end) "
       "p:finally(function() print('finally') end) p:andThen(function() print('then') end) r()",
       {"then", "finally"}},
      {"the first settlement wins",
       "local p = Promise.new(function(res, rej) res('first') res('second') rej('no') end) "
       "p:andThen(function(v) print(v) end) print(p:getStatus())",
       {"first", "Fulfilled"}},
      {"an executor that raises rejects",
       "Promise.new(function() error('boom', 0) end):catch(function(e) print('caught', e) end)",
       {"caught\tboom"}},
      {"reasons without arguments",
       "Promise.reject():catch(print) Promise.new(function(_, rej) rej() end):catch(print) "
       "Promise.new(function(res) res() end):andThen(function(v) print(v == nil) end)",
       {"rejected", "rejected", "true"}},
      {"a handler's value and error flow down the chain",
       "Promise.resolve(1):andThen(function(v) return v + 1 end):andThen(function(v) error('at ' .. v, 0) end)"
       ":andThen(function() print('skipped') end):catch(function(e) print(e) return 'recovered' end)"
       ":andThen(print)",
       {"at 2", "recovered"}},
      {"a returned pending promise is adopted when it settles",
       "local r local inner = Promise.new(function(res) r = res end) "
       "local outer = Promise.resolve(1):andThen(function() return inner end) "
       "outer:andThen(function(v) print('outer', v) end) print(outer:getStatus()) r('late')",
       {"Pending", "outer\tlate"}},
      {"Promise.resolve of a pending promise follows it; of a cancelled one is cancelled",
       "local r local p = Promise.new(function(res) r = res end) local q = Promise.resolve(p) "
       "print(q:getStatus()) local c = Promise.new(function() end) c:cancel() "
       "print(Promise.resolve(c):getStatus())",
       {"Pending", "Cancelled"}},
      {"a promise resolved with itself is fulfilled with itself",
       "local r local p p = Promise.new(function(res) r = res end) r(p) print(p:getStatus()) "
       "print(Promise.resolve(p):getStatus())",
       {"Fulfilled", "Fulfilled"}},
  };
  expectPrints(std::begin(cases), std::end(cases));
}

// Cancellation travels up to a parent only when its last consumer goes. When b rejects, the
// aggregate drops its hold on a: with no other consumer a is cancelled and r1('late') does
// nothing, but with its own andThen handler a stays pending and later fulfils.
TEST(Promises, AllAndCancellation) {
  // Results of all are stored by input position, so resolving the second element first still gives
  // first, second. A handler added to a cancelled promise never runs, and the promise returned by
  // that andThen stays Pending rather than becoming Cancelled.
  const Case cases[] = {
      {"all of nothing", "Promise.all({}):andThen(function(t) print(#t, next(t)) end)", {"0\tnil"}},
      {"all keeps the input order",
       "local r1, r2 local a = Promise.new(function(r) r1 = r end) local b = Promise.new(function(r) r2 = r end) "
       "Promise.all({a, b}):andThen(function(t) print(t[1], t[2]) end) r2('second') r1('first')",
       {"first\tsecond"}},
      {"the first rejection wins and cancels the other watchers",
       "local r1, j2 local a = Promise.new(function(r) r1 = r end) "
       "local b = Promise.new(function(_, j) j2 = j end) "
       "local all = Promise.all({a, b}) all:catch(function(e) print('rejected', e) end) "
       "j2('bad') r1('late') print(all:getStatus(), a:getStatus())",
       {"rejected\tbad", "Rejected\tCancelled"}},
      {"an element kept by another consumer settles after the aggregate and changes nothing",
       "local r1, j2 local a = Promise.new(function(r) r1 = r end) "
       "local b = Promise.new(function(_, j) j2 = j end) "
       "a:andThen(function(v) print('other', v) end) "
       "local all = Promise.all({a, b}) all:catch(function(e) print('rejected', e) end) "
       "j2('bad') r1('late') print(all:getStatus(), a:getStatus())",
       {"rejected\tbad", "other\tlate", "Rejected\tFulfilled"}},
      {"an element that is not a promise",
       "print(select(2, pcall(Promise.all, {Promise.resolve(1), 5})))",
       {"Promise.all: element 2 is not a Promise"}},
      {"cancelling the only consumer cancels the parent",
       "local p = Promise.new(function(_, _, onCancel) onCancel(function() print('parent cancelled') end) end) "
       "local d = p:andThen(print) d:cancel() print(p:getStatus())",
       {"parent cancelled", "Cancelled"}},
      {"with a second consumer the parent stays",
       "local p = Promise.new(function() end) local d1 = p:andThen(print) local d2 = p:andThen(print) "
       "d1:cancel() print(p:getStatus(), d2:getStatus())",
       {"Pending\tPending"}},
      {"cancel and onCancel return the receiver and settled promises ignore cancel",
       "local p = Promise.resolve(1) print(p:cancel() == p, p:onCancel(5) == p, p:getStatus())",
       {"true\ttrue\tFulfilled"}},
      {"a cancelled promise never runs reactions",
       "local p = Promise.new(function() end) p:cancel() local d = p:andThen(function() print('ran') end) "
       "print(p:getStatus(), d:getStatus())",
       {"Cancelled\tPending"}},
      {"errors of cancel callbacks are ignored",
       "local p = Promise.new(function(_, _, c) c(function() error('x') end) end) p:cancel() print(p:getStatus())",
       {"Cancelled"}},
  };
  expectPrints(std::begin(cases), std::end(cases));
}

// await gives a success flag and then the value or reason, so a rejection does not raise. Timing
// matters for cancellation: a promise cancelled before the await returns false and the function
// goes on, while one cancelled during the wait ends the function there and rejects the promise
// that async returned.
TEST(Promises, AsyncAndAwait) {
  // An async function that returns 'x', 'y' fulfils its promise with the last value, 'y'. await
  // checks its argument before it checks where it is called, so await(5) outside async reports the
  // argument.
  const Case cases[] = {
      {"await of settled promises does not yield",
       "async(function() print(await(Promise.resolve(1))) print(await(Promise.reject('r'))) "
       "local c = Promise.new(function() end) c:cancel() print(await(c)) end) print('done')",
       {"true\t1", "false\tr", "false\tPromise was cancelled", "done"}},
      {"async runs up to its first wait and resumes on settlement",
       "local r local p = Promise.new(function(res) r = res end) "
       "local a = async(function() print('start') local ok, v = await(p) print('resumed', ok, v) return 'x', 'y' end) "
       "print(a:getStatus()) r(7) print(a:getStatus()) a:andThen(print)",
       {"start", "Pending", "resumed\ttrue\t7", "Fulfilled", "y"}},
      {"a failing async function rejects its promise",
       "async(function() error('inside', 0) end):catch(function(e) print('caught', e) end)",
       {"caught\tinside"}},
      {"cancelling the awaited promise abandons the function",
       "local p = Promise.new(function() end) "
       "local a = async(function() await(p) print('never') end) p:cancel() a:catch(print)",
       {"Promise was cancelled"}},
      {"await checks its argument",
       "print(select(2, pcall(await, 5)))",
       {"invalid argument #1 to 'await' (Promise expected, got number)"}},
      {"members and methods that do not exist",
       "print(select(2, pcall(function() return Promise.later end))) "
       "print(select(2, pcall(function() Promise.resolve(1):later() end)))",
       {"test:1: 'later' is not a valid member of Promise", "test:1: 'later' is not a valid method of Promise"}},
  };
  expectPrints(std::begin(cases), std::end(cases));
}

// An object awaits a promise that its third advance resolves.
TEST(Promises, AwaitAcrossAdvances) {
  ScriptHost host;
  TestScriptedObject object;
  // The executor runs at once, so resolveLater is set by the time init returns, with the async
  // function suspended at its await. resolveLater is local to the factory function, which makes it
  // visible to both init and advance.
  const uint32_t instance = host.instantiate(R"(
        return function()
            local resolveLater
            return {
                init = function(self)
                    async(function()
                        local ok, value = await(Promise.new(function(resolve) resolveLater = resolve end))
                        print('awaited', ok, value)
                    end)
                    return true
                end,
                outside = function(self) print(select(2, pcall(await, Promise.resolve(1)))) end,
                advance = function(self, dt)
                    self.frames = (self.frames or 0) + 1
                    if self.frames == 3 then resolveLater('frame 3') end
                    return true
                end,
            }
        end)",
                                             &object);
  ASSERT_NE(instance, 0u);
  ASSERT_EQ(host.vm().init(&object, instance, object.contextHandle), 1);
  for (int frame = 1; frame <= 2; ++frame) host.vm().advance(&object, instance, 1.0f / 60);
  EXPECT_TRUE(host.prints().empty());
  // The third advance calls resolveLater, which resumes the waiting function before returning, so
  // its print is there without another frame.
  host.vm().advance(&object, instance, 1.0f / 60);
  EXPECT_EQ(host.prints(), (std::vector<std::string>{"awaited\ttrue\tframe 3"}));
  // A plain call into the script cannot yield.
  host.vm().trigger(&object, instance, "outside");
  // Even an already settled promise raises here, so the check concerns the place of the call and
  // not whether a wait is needed. The script's pcall catches the error, which is why the host's
  // error list stays empty.
  EXPECT_EQ(host.prints().back(), "await() must be called inside async()");
  EXPECT_TRUE(host.errors().empty());
}
}  // namespace
}  // namespace rive::test
