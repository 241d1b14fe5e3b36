// The Luau host's backend operations over instances made by a generator:
// what each one calls, what it answers, and that the stack is left alone.
#include <gtest/gtest.h>

#include "lua.h"
#include "rive/data_bind/data_values.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "../draw_support.hpp"
#include "rive/math/raw_path.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
// Drives script instances through the host's C++ calls and checks the answer, the fields the
// script changed, the logged errors and the height of the Lua stack. Most tests share the
// generator below: its methods read their behaviour from fields of self, which a test sets through
// the input setters before it makes a call. The instance is known by a number that is also its
// registry reference, so a test can push its table and look inside. Fields stay set between calls,
// so the order of steps within a test matters.
constexpr const char* kInstance = R"(
    local kept = {}
    return function(context)
        kept.context = context
        return {
            init = function(self, ctx) return self.initAnswer end,
            advance = function(self, dt)
                self.total = (self.total or 0) + dt
                if self.wantsUpdate then kept.context:markNeedsUpdate() end
                return self.total < 1
            end,
            update = function(self) kept.context:markNeedsUpdate() self.updated = true end,
            transform = function(self, a, b, c) return self.answer or (a + (b or 0) + (c or 0)) end,
            evaluate = function(self) return self.verdict end,
            fail = function(self) error('failed on purpose') end,
            failWithTable = function(self) error({}) end,
            measure = function(self) return self.size end,
            resize = function(self, size, scale) self.width = size.x * scale end,
            read = function(self) return self[self.key] end,
            pointerDown = function(self, event)
                self.at = event.position
                self.pointerType = event.type
                if self.opaque then event:hit() else event:hit(true) end
                if self.failPointer then error('pointer failed') end
            end,
            pointerScroll = function(self, event) self.scrolled = event.delta.y event:hit(true) end,
        }
    end)";

// Each test gets a new host, object and instance, so fields and errors do not carry over. The
// object is declared after the host and is therefore destroyed first, while the state its instance
// lives in still exists.
class BackendOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = host.instantiate(kInstance, &object);
    ASSERT_NE(instance, 0u);
  }
  lua_State* L() { return host.vm().state(); }
  // A field of the instance, read back as a number.
  double field(const char* name) {
    // Pushes the instance and then the field, and pops both, so the stack keeps its height. A
    // missing field reads as 0, because lua_tonumber gives 0 for what it can't convert.
    lua_getref(L(), int(instance));
    lua_getfield(L(), -1, name);
    const double value = lua_tonumber(L(), -1);
    lua_pop(L(), 2);
    return value;
  }
  float number(const char* method, std::initializer_list<float> args, bool* ok = nullptr) {
    // The start value of -1 differs from the answers expected here, so an out value that was not
    // written shows up.
    float out = -1;
    const bool answered = host.vm().numberMethod(&object, instance, method, args.begin(), uint32_t(args.size()), &out);
    if (ok != nullptr) *ok = answered;
    return out;
  }

  ScriptHost host;
  TestScriptedObject object;
  uint32_t instance = 0;
};

// The three answers are 0 for an instance without init, 1 when init returns true, and 2 when it
// returns nil, as it does while initAnswer is unset.
TEST_F(BackendOperations, InitAnswersByWhatTheScriptReturns) {
  EXPECT_EQ(host.vm().init(&object, instance, object.contextHandle), 2);  // nothing returned
  host.vm().setInputBoolean(instance, "initAnswer", 1);
  EXPECT_EQ(host.vm().init(&object, instance, object.contextHandle), 1);
  TestScriptedObject plain;
  const uint32_t bare = host.instantiate("return function() return {} end", &plain);
  EXPECT_EQ(host.vm().init(&plain, bare, plain.contextHandle), 0);
}

TEST_F(BackendOperations, NumberMethodsConvertTheirAnswer) {
  struct Case {
    const char* answer;  // Luau expression stored in self.answer, null for none
    std::initializer_list<float> args;
    float expected;
    bool ok;
  };
  // The sums come first because self.answer is not cleared between cases and would replace them. A
  // numeric string converts, while other text or a table gives 0 and still counts as answered.
  const Case cases[] = {
      {nullptr, {1, 2, 3}, 6, true}, {nullptr, {0.25f}, 0.25f, true},
      {"'2.5'", {1}, 2.5f, true},    {"'not a number'", {1}, 0, true},
      {"{}", {1}, 0, true},
  };
  for (const Case& c : cases) {
    if (c.answer != nullptr) {
      const std::string chunk = compileLuau(std::string("return {value = ") + c.answer + "}");
      // The stack grows from the instance to the module's table and then its value, so index -3 is
      // the instance when the field is set. The value is made by Luau itself, which lets a case
      // use a type that has no input setter.
      lua_getref(L(), int(instance));
      ASSERT_TRUE(host.vm().evaluateModule(c.answer, {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}));
      lua_getfield(L(), -1, "value");
      lua_setfield(L(), -3, "answer");
      lua_settop(L(), 0);
    }
    bool ok = false;
    EXPECT_EQ(number("transform", c.args, &ok), c.expected) << (c.answer ? c.answer : "sum");
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(lua_gettop(L()), 0);
  }
  // Starts as true so that the false can only come from the call. A missing method and a failing
  // one both count as not answered.
  bool ok = true;
  number("missing", {1}, &ok);
  EXPECT_FALSE(ok);
  number("fail", {}, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(BackendOperations, BooleanMethodsAreTrueOnlyForTrue) {
  EXPECT_FALSE(host.vm().booleanMethod(&object, instance, "evaluate"));
  // The number 1 is truthy in Luau, yet the host takes only the boolean true as a yes.
  host.vm().setInputNumber(instance, "verdict", 1);
  EXPECT_FALSE(host.vm().booleanMethod(&object, instance, "evaluate"));
  host.vm().setInputBoolean(instance, "verdict", 1);
  EXPECT_TRUE(host.vm().booleanMethod(&object, instance, "evaluate"));
  EXPECT_TRUE(host.errors().empty());
  // A name that is not a method is a reported call error.
  EXPECT_FALSE(host.vm().booleanMethod(&object, instance, "noSuchCondition"));
  EXPECT_EQ(host.errors().size(), 1u);
}

TEST_F(BackendOperations, InputsAreFieldsTheScriptReads) {
  host.vm().setInputNumber(instance, "n", 2.5f);
  // The colour arrives as an unsigned number, 4279246896, which a double holds exactly; a signed
  // reading would be negative.
  host.vm().setInputColor(instance, "c", 0xFF102030u);
  host.vm().setInputString(instance, "s", "text");
  host.vm().setInputBoolean(instance, "b", 0);
  EXPECT_EQ(field("n"), 2.5);
  EXPECT_EQ(field("c"), double(0xFF102030u));
  lua_getref(L(), int(instance));
  lua_getfield(L(), -1, "s");
  EXPECT_STREQ(lua_tostring(L(), -1), "text");
  // The string is still on top, so the instance is now at -2. The type check tells a stored false
  // from a field that was never set, since both convert to false.
  lua_getfield(L(), -2, "b");
  EXPECT_TRUE(lua_isboolean(L(), -1) && !lua_toboolean(L(), -1));
  lua_settop(L(), 0);
}

// Only a view-model value that refers to an instance sets the field; one that
// refers to none says so on stderr, any other kind of value is ignored.
TEST_F(BackendOperations, AViewModelInputIsAViewModelOfTheReferredInstance) {
  ViewModelInstanceViewModel empty;
  ::testing::internal::CaptureStderr();
  host.vm().setInputViewModel(instance, "vm", &empty);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "setInputViewModel - passed in a ViewModelInstanceViewModel with no associated ViewModelInstance.\n");
  // Neither a value of another kind nor null may set the field or fail; the nil read afterwards
  // covers these two calls and the empty value before them.
  ViewModelInstanceNumber number;
  host.vm().setInputViewModel(instance, "vm", &number);
  host.vm().setInputViewModel(instance, "vm", nullptr);
  lua_getref(L(), int(instance));
  lua_getfield(L(), -1, "vm");
  EXPECT_TRUE(lua_isnil(L(), -1));
  lua_settop(L(), 0);

  ViewModelInstanceViewModel value;
  value.referenceViewModelInstance(make_rcp<ViewModelInstance>());
  host.vm().setInputViewModel(instance, "vm", &value);
  lua_getref(L(), int(instance));
  lua_getfield(L(), -1, "vm");
  EXPECT_EQ(lua_userdatatag(L(), -1), 25);  // ViewModel
  lua_settop(L(), 0);
  EXPECT_TRUE(host.errors().empty());
}

// The handler's hit comes back through the out byte; a missing handler
// answers false, a failing one is reported once and keeps the hit it set.
TEST_F(BackendOperations, PointerAndScrollEventsHandTheScriptARecordAndReadItsHit) {
  // 9 is not one of the hit answers 0, 1 and 2, so a byte left unwritten would be noticed.
  uint8_t hit = 9;
  // With opaque unset the handler calls event:hit(true), which comes back as 1; the plain
  // event:hit() further on gives 2.
  EXPECT_TRUE(host.vm().pointerEvent(&object, instance, "pointerDown", 300, 3, 4, 2, 0.5, &hit));
  EXPECT_EQ(hit, 1);
  lua_getref(L(), int(instance));
  lua_getfield(L(), -1, "at");
  // lua_tovector points into the value on the stack, so the components are read before the stack
  // is cleared.
  const float* at = lua_tovector(L(), -1);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at[0], 3.0f);
  EXPECT_EQ(at[1], 4.0f);
  lua_getfield(L(), -2, "pointerType");
  EXPECT_STREQ(lua_tostring(L(), -1), "pointerDown");
  lua_settop(L(), 0);
  host.vm().setInputBoolean(instance, "opaque", 1);
  EXPECT_TRUE(host.vm().pointerEvent(&object, instance, "pointerDown", 0, 0, 0, 2, 0, &hit));
  EXPECT_EQ(hit, 2);
  // The instance has no pointerUp. The hit byte still held 2 from the call before, so the 0 shows
  // that it is reset even when no handler runs, and no error is logged.
  EXPECT_FALSE(host.vm().pointerEvent(&object, instance, "pointerUp", 0, 0, 0, 3, 0, &hit));
  EXPECT_EQ(hit, 0);
  EXPECT_TRUE(host.errors().empty());
  // The handler sets its hit before it raises the error, and opaque is still set, so the answer
  // stays 2. The call is true because the handler exists, not because it succeeded.
  host.vm().setInputBoolean(instance, "failPointer", 1);
  EXPECT_TRUE(host.vm().pointerEvent(&object, instance, "pointerDown", 0, 0, 0, 2, 0, &hit));
  EXPECT_EQ(hit, 2);
  EXPECT_EQ(host.errors().size(), 1u);

  // The script's pointerScroll calls event:hit(true), which would be 1 for a pointer event.
  ScrollDetails details;
  details.deltaY = -7;
  EXPECT_TRUE(host.vm().scrollEvent(&object, instance, 1, 0, 0, details, 0, &hit));
  EXPECT_EQ(hit, 2);  // a scroll's hit is always opaque
  EXPECT_EQ(field("scrolled"), -7.0);
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(BackendOperations, AdvanceUpdateAndUpdateRequests) {
  // The script adds up the times and answers whether the total is below 1: 0.5 gives true, then
  // 0.5 + 0.75 = 1.25 gives false.
  EXPECT_TRUE(host.vm().advance(&object, instance, 0.5f));
  EXPECT_FALSE(host.vm().advance(&object, instance, 0.75f));
  EXPECT_EQ(field("total"), 1.25);
  EXPECT_EQ(object.updateRequests, 0);
  // From here advance asks for an update through the context kept by the generator. A step of 0
  // leaves the total alone and still raises the count to 1.
  host.vm().setInputBoolean(instance, "wantsUpdate", 1);
  host.vm().advance(&object, instance, 0);
  EXPECT_EQ(object.updateRequests, 1);
  // The script's update asks for another update while it runs, which brings the count to 2. The
  // inUpdate flag must be down again once the call returns.
  host.vm().update(&object, instance);
  lua_getref(L(), int(instance));
  lua_getfield(L(), -1, "updated");
  EXPECT_TRUE(lua_isboolean(L(), -1) && lua_toboolean(L(), -1));  // the script's update ran
  lua_pop(L(), 2);
  EXPECT_FALSE(object.inUpdate);
  EXPECT_EQ(object.updateRequests, 2);  // the object decides; this one always counts
}

TEST_F(BackendOperations, LayoutsMeasureAndResize) {
  float width = 7, height = 9;
  // True says that a measure method exists, not that it gave a size, so the caller must fill in
  // width and height beforehand.
  EXPECT_TRUE(host.vm().layoutMeasure(&object, instance, &width, &height));  // nil: size kept
  EXPECT_EQ(width, 7);
  lua_getref(L(), int(instance));
  // Sets the size straight on the instance's table, since the input setters used in this file
  // offer no vector.
  lua_pushvector(L(), 30, 40, 0);
  lua_setfield(L(), -2, "size");
  lua_pop(L(), 1);
  EXPECT_TRUE(host.vm().layoutMeasure(&object, instance, &width, &height));
  EXPECT_EQ(width, 30);
  EXPECT_EQ(height, 40);
  // The script stores size.x * scale, so a width of 12 shows that resize receives the size as a
  // vector and a scale of 1.
  host.vm().layoutResize(&object, instance, 12, 5);
  EXPECT_EQ(field("width"), 12);
  TestScriptedObject plain;
  const uint32_t bare = host.instantiate("return function() return {} end", &plain);
  EXPECT_FALSE(host.vm().layoutMeasure(&plain, bare, &width, &height));
}

// A failing layout call is reported once, by the call itself; a measure
// answering something other than a vector keeps the size and says so.
TEST_F(BackendOperations, FailingLayoutCallsAreReportedOnce) {
  TestScriptedObject failing;
  const uint32_t broken = host.instantiate(
      "return function() return { measure = function(self) return self.answer or error('no size') end,"
      " resize = function() error('no room') end } end",
      &failing);
  ASSERT_NE(broken, 0u);
  float width = 7, height = 9;
  // The call is true although measure raises an error, because the method was found. The size
  // keeps its 7 and 9, which is checked after the last call.
  EXPECT_TRUE(host.vm().layoutMeasure(&failing, broken, &width, &height));
  host.vm().layoutResize(&failing, broken, 1, 2);
  ASSERT_EQ(host.errors().size(), 2u);
  EXPECT_NE(host.errors()[0].find("no size"), std::string::npos);
  EXPECT_NE(host.errors()[1].find("no room"), std::string::npos);
  // With answer set, measure returns 3 instead of failing. Nothing is raised, so the message about
  // the wrong type is the host's own third line.
  host.vm().setInputNumber(broken, "answer", 3);
  EXPECT_TRUE(host.vm().layoutMeasure(&failing, broken, &width, &height));
  ASSERT_EQ(host.errors().size(), 3u);
  EXPECT_EQ(host.errors()[2], "expected measure to return a Vec2D");
  EXPECT_EQ(width, 7);
  EXPECT_EQ(height, 9);
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(BackendOperations, TransitionsAreManagedUnlessTheyDecline) {
  // Managing is the default: handle 0, a missing field and the number 0 all leave it on. Only the
  // boolean false turns it off.
  EXPECT_TRUE(host.vm().transitionManagesTo(0));
  EXPECT_TRUE(host.vm().transitionManagesTo(instance));
  host.vm().setInputNumber(instance, "managesTo", 0);
  EXPECT_TRUE(host.vm().transitionManagesTo(instance));
  host.vm().setInputBoolean(instance, "managesTo", 0);
  EXPECT_FALSE(host.vm().transitionManagesTo(instance));
}

// A path effect's "update" gets the input as a PathData and the target as a
// NodeData: a shape paint's node is its shape and carries the paint as a
// PaintData (the paint's own fields, read-only); another node has no paint.
// A Path it answers replaces the out path; any other answer keeps it.
TEST(PathEffects, UpdateGetsThePathAndTheNodeWithItsPaint) {
  using namespace rivetest;
  // Objects refer to their parent by index in the order written. The artboard is 0, so the shape
  // is 1, its fill 3 and its stroke 5, and these indices are used again to pick the targets.
  rivwriter::Writer w = artboardWriter(64, 64);
  w.object(tShape).uintProp(kParent, 0).doubleProp(kNodeX, 5).end();  // 1
  w.object(tRectangle).uintProp(kParent, 1).doubleProp(kPathWidth, 10).doubleProp(kPathHeight, 10).end();
  w.object(tFill).uintProp(kParent, 1).end();  // 3
  w.object(tSolidColor).uintProp(kParent, 3).colorProp(kColor, 0xFF112233).end();
  // The stroke stays open over two statements, so the next property still belongs to it until
  // end() is called.
  w.object(tStroke).uintProp(kParent, 1).doubleProp(kThickness, 3).uintProp(kCap, 1).uintProp(kJoin, 2);
  w.uintProp(747, 24).end();  // 5: multiply
  w.object(tSolidColor).uintProp(kParent, 5).colorProp(kColor, 0xFF445566).end();
  const std::unique_ptr<Drawn> drawn = importAndDraw(w);
  ASSERT_NE(drawn->artboard, nullptr) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  ScriptHost host;
  TestScriptedObject object;
  // The script writes what it saw into one string, so a single comparison covers the paint and the
  // node. node.x is the shape's 5 even when the target is a paint.
  const uint32_t instance = host.instantiate(R"(
    return function(context)
        return {
            update = function(self, path, node)
                local paint = node.paint
                self.seen = paint and table.concat({paint.style, string.format('%x', paint.color), paint.thickness,
                    paint.cap, paint.join, paint.blendMode, node:asPaint().style, node.x}, ' ') or ('none ' .. node.x)
                if self.decline then return 5 end
                local out = Path.new()
                out:moveTo(path[1][1] + Vector.xy(1, 1))
                out:lineTo(Vector.xy(0, 0))
                return out
            end,
        }
    end)",
                                             &object);
  ASSERT_NE(instance, 0u);
  lua_State* L = host.vm().state();
  // The script adds (1, 1) to the first point, so (2, 3) comes back as (3, 4), which proves that
  // the input path was read and not just replaced.
  rive::RawPath in;
  in.moveTo(2, 3);
  in.lineTo(4, 5);
  // The stroke reports the values written for it. The fill has no such values and reports the
  // defaults: thickness 1, butt, miter and srcOver.
  const struct {
    rive::Component* target;
    const char* seen;
  } cases[] = {
      {artboard.objects()[5]->as<rive::Component>(), "stroke ff445566 3 round bevel multiply stroke 5"},
      {artboard.objects()[3]->as<rive::Component>(), "fill ff112233 1 butt miter srcOver fill 5"},
      {artboard.objects()[1]->as<rive::Component>(), "none 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    rive::RawPath out;
    ASSERT_TRUE(host.vm().pathEffect(&object, instance, in, c.target, &out));
    ASSERT_EQ(out.points().size(), 2u);
    EXPECT_EQ(out.points()[0], rive::Vec2D(3, 4));
    lua_getref(L, int(instance));
    lua_getfield(L, -1, "seen");
    EXPECT_STREQ(lua_tostring(L, -1), c.seen);
    lua_settop(L, 0);
  }
  EXPECT_TRUE(host.errors().empty());
  // A PaintData is read-only; a target without a node fails the call.
  const uint32_t writer = host.instantiate(
      "return function() return { update = function(self, path, node) node.paint.color = 0 end } end", &object);
  // Starts as a copy of the input so that a path changed by a failed or declined call could be
  // seen. Three calls use it before it is checked.
  rive::RawPath out = in;
  EXPECT_FALSE(host.vm().pathEffect(&object, writer, in, artboard.objects()[5]->as<rive::Component>(), &out));
  EXPECT_FALSE(host.vm().pathEffect(&object, instance, in, nullptr, &out));
  EXPECT_EQ(host.errors().size(), 2u);
  // Declining returns 5, which is not a Path. The answer is false, as for a failure, but the
  // script itself raises no error.
  host.vm().setInputBoolean(instance, "decline", 1);
  EXPECT_FALSE(host.vm().pathEffect(&object, instance, in, artboard.objects()[5]->as<rive::Component>(), &out));
  EXPECT_EQ(out.points().size(), 2u);
  EXPECT_EQ(out.points()[0], rive::Vec2D(2, 3)) << "kept";
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(BackendOperations, FailingCallsLeaveTheStackAsTheyFoundIt) {
  // A single value left behind by a failing call would add up to 1000 here, and each failure must
  // log exactly one line.
  for (int i = 0; i < 1000; ++i) host.vm().trigger(&object, instance, "fail");
  EXPECT_EQ(lua_gettop(L()), 0);
  EXPECT_EQ(host.errors().size(), 1000u);
  EXPECT_NE(host.errors()[0].find("failed on purpose"), std::string::npos);
  host.vm().trigger(&object, instance, "failWithTable");  // no text: no line
  EXPECT_EQ(host.errors().size(), 1000u);
  EXPECT_TRUE(host.vm().hasMethod(instance, "fail"));
  // initAnswer is only a field the script reads and is nil here, so it is no method.
  EXPECT_FALSE(host.vm().hasMethod(instance, "initAnswer"));
}

TEST_F(BackendOperations, MethodsFoundThroughAMetatable) {
  TestScriptedObject classy;
  // The instance table is empty and transform is found through __index. The instance is still
  // passed as self, so x is 1 and the answer 2.
  const uint32_t made = host.instantiate(R"(
        local Class = {}
        Class.__index = Class
        function Class:transform(x) return x + 1 end
        return function() return setmetatable({}, Class) end)",
                                         &classy);
  float out = 0;
  const float one = 1;
  EXPECT_TRUE(host.vm().numberMethod(&classy, made, "transform", &one, 1, &out));
  EXPECT_EQ(out, 2);

  // An `__index` that fails or never ends is a reported script error, not a crash.
  TestScriptedObject hostile;
  // Looking up a method already runs script code here. Asking for draw raises an error, while
  // asking for advance loops until the host interrupts it, and both lookups must come back as
  // false.
  const uint32_t bad = host.instantiate(R"(
        return function()
            return setmetatable({}, {__index = function(t, k) if k == 'advance' then while true do end end error('no ' .. k) end})
        end)",
                                        &hostile);
  ASSERT_NE(bad, 0u);
  // Drops whatever making the instance logged, so that the count of 2 covers just the two lookups
  // below.
  host.log().clear();
  EXPECT_FALSE(host.vm().hasMethod(bad, "draw"));
  EXPECT_FALSE(host.vm().advance(&hostile, bad, 0));
  EXPECT_EQ(host.errors().size(), 2u);
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(BackendOperations, GeneratorsThatGiveNoTableMakeNoInstance) {
  TestScriptedObject other;
  // The generator succeeds but returns a function instead of a table. It also stores its context
  // in a global, so the context outlives the instance that was not made, and the object must still
  // end up without a backend.
  EXPECT_EQ(host.instantiate(R"(
        local kept = {}
        _G_kept = kept
        return function(context) kept.context = context return function() end end)",
                             &other),
            0u);
  EXPECT_EQ(other.backend, nullptr);
  EXPECT_EQ(host.instantiate("return function() error('refused') end", &other), 0u);
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(BackendOperations, AContextUsedAfterItsInstanceWentIsRefused) {
  // The instance goes with its object; the script kept its context.
  {
    // This object ends with the block while the script's global still holds its context. Its end
    // must not disturb the fixture's own instance, which is updated next.
    TestScriptedObject gone;
    host.instantiate(R"(
        return function(context) _keep = context return {} end)",
                     &gone);
  }
  host.log().clear();
  host.vm().update(&object, instance);  // markNeedsUpdate on the live context still works
  EXPECT_TRUE(host.errors().empty());
  // Cuts the context from its object while the script still holds it in kept.context. The next
  // update runs as before, but its markNeedsUpdate becomes a script error and does not reach the
  // object.
  object.scriptedContext->detach();
  host.vm().update(&object, instance);
  ASSERT_EQ(host.errors().size(), 1u);
  EXPECT_NE(host.errors()[0].find("context:markNeedsUpdate() called on a disposed context"), std::string::npos)
      << host.errors()[0];
}

TEST_F(BackendOperations, ContextsKnowOnlyTheirMethods) {
  host.vm().setInputString(instance, "key", "context");
  TestScriptedObject probe;
  const uint32_t made = host.instantiate(R"(
        return function(context)
            return {
                advance = function(self, dt) context:nothingLikeThis() return true end,
                trigger = function(self) getmetatable(context).__index = {} end,
                field = function(self) return context.viewModel end,
            }
        end)",
                                         &probe);
  // The unknown method raises an error before the return, so advance is false even though the
  // script would have answered true.
  EXPECT_FALSE(host.vm().advance(&probe, made, 0));
  // The script tries to give the context's metatable an __index. The table is read-only, so the
  // try fails, and the field read that follows still can't index the context.
  host.vm().trigger(&probe, made, "trigger");
  host.vm().trigger(&probe, made, "field");
  const auto errors = host.errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("nothingLikeThis is not a valid method of Context"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("attempt to modify a readonly table"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("attempt to index"), std::string::npos) << errors[2];
}

// A converter's method gets a number, string, boolean or colour as a
// DataValue and answers one; any other input is not handed over, and an
// answer of another type (a failed call too) sets no kind.
TEST_F(BackendOperations, DataConversionsHandOverAndReadBackDataValues) {
  TestScriptedObject converter;
  // The counter goes up before anything can fail, so it also counts calls that end in an error.
  // The type of the input picks a different type for the answer, so an input echoed back would not
  // pass.
  const uint32_t handle = host.instantiate(R"(
return function()
    return {
        calls = 0,
        reverseConvert = 5,
        count = function(self) return self.calls end,
        convert = function(self, input)
            self.calls = self.calls + 1
            if self.mode == 'fail' then error('cannot convert') end
            if self.mode == 'plain' then return 5 end
            local out
            if input:isNumber() then out = DataValue.string() out.value = 'n' .. input.value
            elseif input:isString() then out = DataValue.number() out.value = #input.value
            elseif input:isBoolean() then out = DataValue.color() out.value = input.value and 0xFF00FF00 or 7
            elseif input:isColor() then out = DataValue.boolean() out.value = input.alpha == 255 and input.red == 0x11
            end
            return out
        end,
    }
end)",
                                           &converter);
  ASSERT_NE(handle, 0u);
  struct Case {
    const char* name;
    std::unique_ptr<DataValue> input;
    const char* method;
    const char* mode;
    bool answer;
    uint8_t kind;
    bool called;
  };
  // The cases are pushed one at a time because they hold a unique_ptr, which can't be copied out
  // of an initializer list.
  std::vector<Case> cases;
  cases.push_back({"number to string", std::make_unique<DataValueNumber>(2.5f), "convert", "", true, 2, true});
  cases.push_back({"string to number", std::make_unique<DataValueString>("abcd"), "convert", "", true, 1, true});
  cases.push_back({"boolean to colour", std::make_unique<DataValueBoolean>(true), "convert", "", true, 4, true});
  cases.push_back({"colour to boolean", std::make_unique<DataValueColor>(0xFF112233), "convert", "", true, 3, true});
  // Here the answer is true with kind 0 and no call: the method exists, but the value has no form
  // the script could get. A missing method, a field that is no function or a null input gives
  // false instead.
  cases.push_back({"a list is not handed over", std::make_unique<DataValueList>(), "convert", "", true, 0, false});
  cases.push_back({"an enum is not handed over", std::make_unique<DataValueEnum>(1), "convert", "", true, 0, false});
  cases.push_back({"not a function", std::make_unique<DataValueNumber>(1), "reverseConvert", "", false, 0, false});
  cases.push_back({"no such method", std::make_unique<DataValueNumber>(1), "missing", "", false, 0, false});
  cases.push_back({"no input", nullptr, "convert", "", false, 0, false});
  cases.push_back(
      {"an answer of another type", std::make_unique<DataValueNumber>(1), "convert", "plain", true, 0, true});
  cases.push_back({"a failing call", std::make_unique<DataValueNumber>(1), "convert", "fail", true, 0, true});
  float calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, since the field stays on the instance and a mode such as plain would
    // otherwise reach the next one.
    host.vm().setInputString(handle, "mode", c.mode);
    ConvertedValue out;
    EXPECT_EQ(host.vm().dataConvert(&converter, handle, c.method, c.input.get(), &out), c.answer);
    EXPECT_EQ(out.kind, c.kind);
    // The script's counter keeps growing over the cases, so only the difference tells whether this
    // conversion reached it. Reading it goes through count, which does not change it.
    const float before = calls;
    host.vm().numberMethod(&converter, handle, "count", nullptr, 0, &calls);
    EXPECT_EQ(calls - before, c.called ? 1.0f : 0.0f);
    // The expected values follow from the inputs: 2.5 becomes n2.5, abcd has length 4, true gives
    // the green colour, and 0xFF112233 has alpha 255 and red 0x11, so its answer is true.
    if (c.kind == ConvertedValue::kString) {
      EXPECT_EQ(out.string, "n2.5");
    }
    if (c.kind == ConvertedValue::kNumber) {
      EXPECT_EQ(out.number, 4.0f);
    }
    if (c.kind == ConvertedValue::kColor) {
      EXPECT_EQ(out.color, 0xFF00FF00u);
    }
    if (c.kind == ConvertedValue::kBoolean) {
      EXPECT_EQ(out.boolean, 1);
    }
    EXPECT_EQ(lua_gettop(L()), 0);
  }
  // Only the conversion that raises an error is logged; missing methods, inputs not handed over
  // and answers of another type stay silent.
  ASSERT_EQ(host.errors().size(), 1u);
  EXPECT_NE(host.errors()[0].find("cannot convert"), std::string::npos);
}

TEST_F(BackendOperations, ADyingBackendLeavesItsObjectsUnbound) {
  TestScriptedObject later;
  {
    // The inner host is destroyed before the object bound to it. It must clear the object's
    // pointers, or the object's own end would reach into a state that no longer exists.
    ScriptHost other;
    ASSERT_NE(other.instantiate("return function() return {} end", &later), 0u);
    EXPECT_EQ(later.backend, &other.vm());
  }
  EXPECT_EQ(later.backend, nullptr);
  EXPECT_EQ(later.scriptedContext, nullptr);  // it lived in the gone state
  // 0 is what a failed instantiate returns, so disposing it must be accepted; the test asks only
  // that the call returns.
  host.vm().dispose(0);
}
}  // namespace
}  // namespace rive::test
