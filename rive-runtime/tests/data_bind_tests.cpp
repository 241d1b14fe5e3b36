// Data binding over files built with rivwriter: binds in both directions and
// their first applies, the kinds a bind moves into each field type, paths
// through nested view models and parent contexts, converters, view-model
// conditions of state machines, and binds that would feed each other.
#include "rive/animation/bindable_property_view_model.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/data_bind/data_converter_group.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"
#include <cmath>
#include <functional>

namespace {
enum : uint16_t {
  tBackboard = 23,
  tArtboard = 1,
  tNode = 2,
  tShape = 3,
  tSolidColor = 18,
  tFill = 20,
  tGridPlacement = 1068,
  tViewModel = 435,
  tPNumber = 431,
  tPString = 443,
  tPBool = 448,
  tPTrigger = 502,
  tPColor = 440,
  tPNested = 436,
  tBind = 447,
  tOperation = 514,
  tRangeMapper = 519,
  tInterpolator = 534,
  tGroup = 499,
  tGroupItem = 498,
  tTriggerConverter = 504,
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kX = 13,
  kY = 14,
  kColor = 37,
  kBlendMode = 23,
  kGridColumn = 1047,
  kVmName = 557,
  kReference = 565,
  kBindKey = 586,
  kBindFlags = 587,
  kBindConverter = 660,
  kBindPath = 588,
  kConverterName = 662,
  kOpValue = 681,
  kOpType = 682,
  kRmType = 713,
  kRmFlags = 715,
  kRmMinIn = 716,
  kRmMaxIn = 717,
  kRmMinOut = 718,
  kRmMaxOut = 719,
  kDurationKey = 756,
  kItemConverter = 679,
};

// View model 0 "main": n (number), s (string), b (bool), t (trigger), c (colour),
// child (view model 1); view model 1 "inner": m (number).
enum MainProperty : uint8_t { pN = 0, pS = 1, pB = 2, pT = 3, pC = 4, pChild = 5 };

struct Bind {
  uint16_t key;
  std::vector<uint8_t> path;
  uint32_t flags = 0;
  int converter = -1;
};

struct Scene {
  rivetest::ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  rive::rcp<rive::ViewModelInstance> vm;

  rive::Core* object(size_t index) const { return artboard->objects()[index]; }
  rive::ViewModelInstanceValue* value(const char* name) const { return vm->propertyValue(name); }
  float number(const char* name) const {
    return static_cast<rive::ViewModelInstanceNumber*>(value(name))->propertyValue();
  }
  void number(const char* name, float v) const {
    static_cast<rive::ViewModelInstanceNumber*>(value(name))->propertyValue(v);
  }
  rive::ViewModelInstance* child() const {
    return static_cast<rive::ViewModelInstanceViewModel*>(value("child"))->referenceViewModelInstance();
  }
};

void writeViewModels(rivwriter::Writer& w) {
  w.object(tViewModel)
      .stringProp(kVmName, "main")
      .end()
      .object(tPNumber)
      .stringProp(kVmName, "n")
      .end()
      .object(tPString)
      .stringProp(kVmName, "s")
      .end()
      .object(tPBool)
      .stringProp(kVmName, "b")
      .end()
      .object(tPTrigger)
      .stringProp(kVmName, "t")
      .end()
      .object(tPColor)
      .stringProp(kVmName, "c")
      .end()
      .object(tPNested)
      .stringProp(kVmName, "child")
      .uintProp(kReference, 1)
      .end()
      .object(tViewModel)
      .stringProp(kVmName, "inner")
      .end()
      .object(tPNumber)
      .stringProp(kVmName, "m")
      .end();
}

void writeBinds(rivwriter::Writer& w, const std::vector<Bind>& binds) {
  for (const Bind& b : binds) {
    w.object(tBind).uintProp(kBindKey, b.key).bytesProp(kBindPath, b.path);
    if (b.flags != 0) w.uintProp(kBindFlags, b.flags);
    if (b.converter >= 0) w.uintProp(kBindConverter, static_cast<uint32_t>(b.converter));
    w.end();
  }
}

// Objects: 0 artboard, 1 node "node" (binds on it), 2 shape, 3 fill, 4 solid
// colour (colour binds), 5 grid placement (signed binds).
Scene load(const std::vector<Bind>& nodeBinds, const std::function<void(rivwriter::Writer&)>& converters = {},
           const std::vector<Bind>& colorBinds = {}, const std::vector<Bind>& gridBinds = {},
           const std::vector<Bind>& shapeBinds = {}) {
  rivwriter::Writer w;
  w.object(tBackboard).end();
  if (converters) converters(w);
  writeViewModels(w);
  w.object(tArtboard).stringProp(kName, "board").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "node").end();
  writeBinds(w, nodeBinds);
  w.object(tShape).uintProp(kParent, 0).stringProp(kName, "shape").end();
  writeBinds(w, shapeBinds);
  w.object(tFill).uintProp(kParent, 2).end();
  w.object(tSolidColor).uintProp(kParent, 3).end();
  writeBinds(w, colorBinds);
  w.object(tGridPlacement).uintProp(kParent, 0).end();
  writeBinds(w, gridBinds);
  Scene scene;
  scene.outcome = rivetest::importBytes(w.bytes());
  if (!scene.outcome.file) return scene;
  scene.artboard = scene.outcome.file->artboardDefault();
  scene.vm = scene.outcome.file->createViewModelInstance(scene.outcome.file->viewModelAt(0));
  return scene;
}

float nodeX(const Scene& s) { return rive::CoreSchema::getDoubleProperty(s.object(1), kX); }

TEST(DataBind, ANumberBindAppliesAtBindAndFollowsItsSource) {
  Scene s = load({{kX, {0, pN}}});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.number("n", 12.5f);
  s.artboard->bindViewModelInstance(s.vm);
  EXPECT_FLOAT_EQ(nodeX(s), 12.5f);
  s.number("n", -3.0f);
  // Nothing moves until the artboard advances.
  EXPECT_FLOAT_EQ(nodeX(s), 12.5f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(nodeX(s), -3.0f);
  // A write to the target of a one-way bind stays until the source moves.
  rive::CoreSchema::setDoubleProperty(s.object(1), kX, 7.0f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(nodeX(s), 7.0f);
  EXPECT_FLOAT_EQ(s.number("n"), -3.0f);
  // Unbinding leaves the target and stops following.
  s.artboard->bindViewModelInstance(nullptr);
  s.number("n", 99.0f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(nodeX(s), 7.0f);
}

TEST(DataBind, TwoWayAndToSourceBindsWriteTheTargetBack) {
  // y two-way (flags 2), x to the source only (flags 1).
  Scene s = load({{kY, {0, pN}, 2}, {kX, {1, 0}, 1}});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  rive::CoreSchema::setDoubleProperty(s.object(1), kX, 4.0f);
  s.number("n", 1.0f);
  s.artboard->bindViewModelInstance(s.vm);
  // The to-source bind writes at its first apply although x did not change.
  EXPECT_FLOAT_EQ(static_cast<rive::ViewModelInstanceNumber*>(rive::valueForProperty(s.child(), 0))->propertyValue(),
                  4.0f);
  EXPECT_FLOAT_EQ(rive::CoreSchema::getDoubleProperty(s.object(1), kY), 1.0f);
  rive::CoreSchema::setDoubleProperty(s.object(1), kY, 8.0f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(s.number("n"), 8.0f);
  s.number("n", 2.0f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(rive::CoreSchema::getDoubleProperty(s.object(1), kY), 2.0f);
}

TEST(DataBind, ViewModelBindsHandInstancesAndWriteThemBack) {
  rive::rcp<rive::ViewModelInstance> first = rive::make_rcp<rive::ViewModelInstance>();
  rive::rcp<rive::ViewModelInstance> second = rive::make_rcp<rive::ViewModelInstance>();
  rive::ViewModelInstanceViewModel source;
  source.referenceViewModelInstance(first);
  // A bindable property takes the instance and a value that names it.
  rive::BindablePropertyViewModel property;
  EXPECT_EQ(property.property823(), 0xFFFFFFFFu);
  rive::DataBind toProperty;
  toProperty.propertyKey(rive::BindablePropertyViewModelBase::property823PropertyKey);
  toProperty.target(&property);
  toProperty.source(&source);
  toProperty.bind(nullptr);
  ASSERT_EQ(toProperty.kind(), rive::DataKind::viewModel);
  toProperty.update();
  EXPECT_EQ(property.instance(), first.get());
  const uint32_t named = property.property823();
  EXPECT_NE(named, 0xFFFFFFFFu);
  source.replaceReference(second);
  toProperty.update();
  EXPECT_EQ(property.instance(), second.get());
  EXPECT_NE(property.property823(), named) << "another instance, another value";
  source.replaceReference(nullptr);
  toProperty.update();
  EXPECT_EQ(property.instance(), nullptr);
  EXPECT_EQ(property.property823(), 0xFFFFFFFFu);
  toProperty.source(nullptr);

  // Two-way between values: the target's instance goes back to the source.
  source.replaceReference(first);
  rive::ViewModelInstanceViewModel target;
  rive::DataBind between;
  between.propertyKey(rive::BindablePropertyViewModelBase::property823PropertyKey);
  between.flags(2);
  between.target(&target);
  between.source(&source);
  between.bind(nullptr);
  between.update();
  EXPECT_EQ(target.referenceViewModelInstance(), first.get());
  target.referenceViewModelInstance(second);
  between.addDirt(rive::ComponentDirt::BindingTarget);
  between.update();
  EXPECT_EQ(source.referenceViewModelInstance(), second.get());
  between.source(nullptr);
}

// The value a view-model bind sets, in either direction, tells its own binds,
// so an instance handed along a chain of binds reaches its end.
TEST(DataBind, AViewModelBindTellsTheValueItSetsThatItChanged) {
  rive::rcp<rive::ViewModelInstance> first = rive::make_rcp<rive::ViewModelInstance>();
  rive::rcp<rive::ViewModelInstance> second = rive::make_rcp<rive::ViewModelInstance>();
  const uint16_t key = rive::BindablePropertyViewModelBase::property823PropertyKey;
  rive::ViewModelInstanceViewModel source, middle;
  rive::BindablePropertyViewModel end;
  source.referenceViewModelInstance(first);
  rive::DataBind toMiddle, toEnd;
  toMiddle.propertyKey(key);
  toMiddle.target(&middle);
  toMiddle.source(&source);
  toEnd.propertyKey(key);
  toEnd.target(&end);
  toEnd.source(&middle);
  toMiddle.bind(nullptr);
  toEnd.bind(nullptr);
  auto settle = [&] {
    for (int i = 0; i < 4; i++) toMiddle.update(), toEnd.update();
  };
  settle();
  EXPECT_EQ(end.instance(), first.get());
  source.replaceReference(second);
  settle();
  EXPECT_EQ(middle.referenceViewModelInstance(), second.get());
  EXPECT_EQ(end.instance(), second.get());

  // Written back: a to-source bind sets the source, whose other bind hears it.
  rive::ViewModelInstanceViewModel back;
  back.referenceViewModelInstance(first);
  rive::DataBind toSource;
  toSource.propertyKey(key);
  toSource.flags(1);
  toSource.target(&back);
  toSource.source(&middle);
  toSource.bind(nullptr);
  for (int i = 0; i < 4; i++) toSource.update(), toEnd.update();
  EXPECT_EQ(middle.referenceViewModelInstance(), first.get());
  EXPECT_EQ(end.instance(), first.get());
  toMiddle.source(nullptr);
  toEnd.source(nullptr);
  toSource.source(nullptr);
}

TEST(DataBind, ABindOnAKeyItsTargetDoesNotOwnMovesNothing) {
  // Keys of other classes, one of each field type, bound both ways on the
  // node: the schema's accessors would write and read past it.
  constexpr uint16_t kAssetId = 824, kPathWidth = 20, kAnimationName = 55, kStrokeFlag = 50;
  Scene s =
      load({{kAssetId, {0, pN}, 2}, {kPathWidth, {0, pN}, 2}, {kAnimationName, {0, pS}, 2}, {kStrokeFlag, {0, pB}, 2}});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  for (uint16_t key : {kAssetId, kPathWidth, kAnimationName, kStrokeFlag})
    ASSERT_FALSE(rive::CoreSchema::objectHasProperty(s.object(1), key)) << key;
  s.number("n", 7.0f);
  static_cast<rive::ViewModelInstanceString*>(s.value("s"))->propertyValue("text");
  s.artboard->bindViewModelInstance(s.vm);
  s.artboard->advance(0.0f);
  auto* node = static_cast<rive::Node*>(s.object(1));
  EXPECT_EQ(node->name(), "node");
  EXPECT_FLOAT_EQ(node->x(), 0.0f);
  EXPECT_FLOAT_EQ(node->y(), 0.0f);
  EXPECT_FLOAT_EQ(s.number("n"), 7.0f) << "nothing read back";
  EXPECT_EQ(static_cast<rive::ViewModelInstanceString*>(s.value("s"))->propertyValue(), "text");
  s.artboard->bindViewModelInstance(nullptr);
}

TEST(DataBind, EachKindReachesItsFieldType) {
  Scene s = load({{kName, {0, pS}}}, {}, {{kColor, {0, pC}}}, {}, {{kBlendMode, {0, pN}}});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  static_cast<rive::ViewModelInstanceString*>(s.value("s"))->propertyValue("renamed");
  static_cast<rive::ViewModelInstanceColor*>(s.value("c"))->propertyValue(0xFF102030);
  s.number("n", 2.5f);
  s.artboard->bindViewModelInstance(s.vm);
  EXPECT_EQ(rive::CoreSchema::getStringProperty(s.object(1), kName), "renamed");
  EXPECT_EQ(rive::CoreSchema::getColorProperty(s.object(4), kColor), 0xFF102030u);
  EXPECT_EQ(rive::CoreSchema::getUintProperty(s.object(2), kBlendMode), 3u);
}

// A number into an unsigned or a signed 16-bit key rounds half away from
// zero; what does not fit 32 bits becomes the lowest integer first.
TEST(DataBind, NumbersRoundIntoIntegerKeys) {
  struct Case {
    float value;
    uint32_t unsignedKey;
    int32_t gridColumn;
  };
  const Case cases[] = {
      {3.5f, 4, 4},           {-2.5f, 0, -3},          {2.5f, 3, 3}, {-1.0f, 0, -1}, {70000.0f, 70000, 4464},
      {3e9f, 2147483648u, 0}, {1e10f, 2147483648u, 0},
  };
  Scene s = load({}, {}, {}, {{kGridColumn, {0, pN}}}, {{kBlendMode, {0, pN}}});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.artboard->bindViewModelInstance(s.vm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    s.number("n", c.value);
    s.artboard->advance(0.0f);
    EXPECT_EQ(rive::CoreSchema::getUintProperty(s.object(2), kBlendMode), c.unsignedKey);
    EXPECT_EQ(static_cast<rive::GridItemPlacement*>(s.object(5))->gridColumn(), c.gridColumn);
  }
}

TEST(DataBind, PathsReachNestedValuesAndMissOnlyThemselves) {
  // [0, child, m], then paths that name nothing: an unknown view model, a
  // property past the end, a step through a number, a path of one id.
  Scene s = load({{kX, {0, pChild, 0}}, {kY, {7, 0}}, {kY, {0, 9}}, {kY, {0, pN, 0}}, {kY, {0}}});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  auto* m = static_cast<rive::ViewModelInstanceNumber*>(rive::valueForProperty(s.child(), 0));
  m->propertyValue(31.0f);
  rive::CoreSchema::setDoubleProperty(s.object(1), kY, 5.0f);
  s.artboard->bindViewModelInstance(s.vm);
  EXPECT_FLOAT_EQ(nodeX(s), 31.0f);
  EXPECT_FLOAT_EQ(rive::CoreSchema::getDoubleProperty(s.object(1), kY), 5.0f);
  for (rive::DataBind* bind : s.artboard->dataBinds())
    EXPECT_EQ(bind->source() == nullptr, bind != s.artboard->dataBinds()[0]);
}

TEST(DataBind, AContextFindsItsViewModelThroughItsParents) {
  auto outcome = load({});
  ASSERT_TRUE(outcome.outcome.file);
  const rive::File& file = *outcome.outcome.file;
  auto main = file.createViewModelInstance(file.viewModelAt(0));
  auto other = file.createViewModelInstance(file.viewModelAt(1));
  rive::DataContext outer(main);
  rive::DataContext inner(other, &outer);
  // The nearest instance of a view model wins: the inner context's own.
  EXPECT_EQ(inner.instanceOf(1), other.get());
  // The outer one, and the outer one's nested instance for a context
  // without one of its own.
  EXPECT_EQ(inner.instanceOf(0), main.get());
  rive::DataContext empty(nullptr, &outer);
  ASSERT_NE(empty.instanceOf(1), nullptr);
  EXPECT_EQ(empty.instanceOf(1),
            static_cast<rive::ViewModelInstanceViewModel*>(main->propertyValue("child"))->referenceViewModelInstance());
  EXPECT_EQ(inner.instanceOf(2), nullptr);
  EXPECT_EQ(inner.resolve({0, pN}).value, main->propertyValue("n"));
  EXPECT_EQ(inner.resolve({0, pN}).owner, main.get());
}

// Converters, written as the file's converters 0, 1, ... before the view models.
TEST(DataBind, OperationsConvertBothWays) {
  Scene s = load({{kX, {0, pN}, 0, 0}, {kY, {0, pN}, 2, 1}}, [](rivwriter::Writer& w) {
    w.object(tOperation)
        .stringProp(kConverterName, "Degrees to Radians")
        .uintProp(kOpType, 2)
        .doubleProp(kOpValue, 0.5f)
        .end()
        .object(tOperation)
        .uintProp(kOpType, 0)
        .doubleProp(kOpValue, 10.0f)
        .end();
  });
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.number("n", 8.0f);
  s.artboard->bindViewModelInstance(s.vm);
  EXPECT_FLOAT_EQ(nodeX(s), 4.0f);
  EXPECT_FLOAT_EQ(rive::CoreSchema::getDoubleProperty(s.object(1), kY), 18.0f);
  // The two-way bind writes y back through the inverse (subtract 10).
  rive::CoreSchema::setDoubleProperty(s.object(1), kY, 30.0f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(s.number("n"), 20.0f);
  EXPECT_FLOAT_EQ(nodeX(s), 10.0f);
}

TEST(DataBind, RangeMappersClampWrapAndReverse) {
  struct Case {
    const char* what;
    uint32_t type, flags;
    float minOut, maxOut, input, expected;
  };
  const Case cases[] = {
      {"linear", 1, 0, 0, 100, 2.5f, 25},
      {"linear past the end", 1, 0, 0, 100, 12, 120},
      {"clamped above", 1, 2, 0, 100, 12, 100},
      {"clamped below", 1, 1, 0, 100, -5, 0},
      {"wrapped", 1, 4, 0, 100, 12, 20},
      {"wrapped below", 1, 4, 0, 100, -2, 80},
      {"reversed", 1, 8, 0, 100, 2.5f, 75},
      {"held, inside", 0, 0, 0, 100, 4, 100},
      {"held, at the minimum", 0, 0, 0, 100, 0, 0},
      {"one output", 1, 0, 7, 7, 123, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s = load({{kX, {0, pN}, 0, 0}}, [&](rivwriter::Writer& w) {
      w.object(tRangeMapper)
          .uintProp(kRmType, c.type)
          .uintProp(kRmFlags, c.flags)
          .doubleProp(kRmMinIn, 0)
          .doubleProp(kRmMaxIn, 10)
          .doubleProp(kRmMinOut, c.minOut)
          .doubleProp(kRmMaxOut, c.maxOut)
          .end();
    });
    ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
    s.number("n", c.input);
    s.artboard->bindViewModelInstance(s.vm);
    EXPECT_NEAR(nodeX(s), c.expected, 1e-4);
  }
}

TEST(DataBind, GroupsChainTheirConvertersAndStopWhenTheyNameThemselves) {
  Scene s = load({{kX, {0, pN}, 0, 2}, {kY, {0, pN}, 0, 3}}, [](rivwriter::Writer& w) {
    w.object(tOperation)
        .uintProp(kOpType, 2)
        .doubleProp(kOpValue, 3.0f)
        .end()  // 0: times 3
        .object(tOperation)
        .uintProp(kOpType, 0)
        .doubleProp(kOpValue, 1.0f)
        .end()  // 1: plus 1
        .object(tGroup)
        .stringProp(kConverterName, "X2")
        .end()  // 2: (n + 1) * 3
        .object(tGroupItem)
        .uintProp(kItemConverter, 1)
        .end()
        .object(tGroupItem)
        .uintProp(kItemConverter, 0)
        .end()
        .object(tGroup)
        .stringProp(kConverterName, "loop")
        .end()  // 3: itself, then plus 1
        .object(tGroupItem)
        .uintProp(kItemConverter, 3)
        .end()
        .object(tGroupItem)
        .uintProp(kItemConverter, 1)
        .end();
  });
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.number("n", 2.0f);
  s.artboard->bindViewModelInstance(s.vm);
  EXPECT_FLOAT_EQ(nodeX(s), 9.0f);
  // The group that names itself nests a bounded number of times, each
  // level adding one.
  const float y = rive::CoreSchema::getDoubleProperty(s.object(1), kY);
  EXPECT_GE(y, 3.0f);
  EXPECT_LE(y, 2.0f + rive::DataConverterGroup::maxDepth);
}

TEST(DataBind, InterpolatorsSnapAtFirstThenEaseTowardsEachNewValue) {
  Scene s = load({{kX, {0, pN}, 0, 0}},
                 [](rivwriter::Writer& w) { w.object(tInterpolator).doubleProp(kDurationKey, 1.0f).end(); });
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.artboard->bindViewModelInstance(s.vm);
  // The first two frames with time snap.
  s.number("n", 10.0f);
  s.artboard->advance(0.1f);
  EXPECT_FLOAT_EQ(nodeX(s), 10.0f);
  s.number("n", 20.0f);
  s.artboard->advance(0.1f);
  EXPECT_FLOAT_EQ(nodeX(s), 20.0f);
  // Then a new value eases over the second: half way after half of it.
  s.number("n", 40.0f);
  s.artboard->advance(0.0f);
  EXPECT_FLOAT_EQ(nodeX(s), 20.0f);
  for (int i = 0; i < 5; i++) s.artboard->advance(0.1f);
  EXPECT_NEAR(nodeX(s), 30.0f, 1e-3);
  // A new target mid-way starts from where the value is.
  s.number("n", 0.0f);
  s.artboard->advance(0.0f);
  EXPECT_NEAR(nodeX(s), 30.0f, 1e-3);
  for (int i = 0; i < 30; i++) s.artboard->advance(0.1f);
  EXPECT_NEAR(nodeX(s), 0.0f, 1e-3);
}

TEST(DataBind, AnInterpolatorOfNoDurationPassesItsInputThrough) {
  Scene s = load({{kX, {0, pN}, 0, 0}},
                 [](rivwriter::Writer& w) { w.object(tInterpolator).doubleProp(kDurationKey, 0.0f).end(); });
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  s.artboard->bindViewModelInstance(s.vm);
  for (float v : {5.0f, -5.0f, 1e6f}) {
    s.number("n", v);
    for (int i = 0; i < 3; i++) s.artboard->advance(0.1f);
    EXPECT_FLOAT_EQ(nodeX(s), v);
  }
}

TEST(DataBind, BindsThatFeedEachOtherStopWithinAFrame) {
  // Two instances whose triggers fire each other: every fire of one is a
  // change of the other's count, without end.
  Scene s = load({});
  ASSERT_TRUE(s.outcome.file) << s.outcome.errors;
  auto other = s.outcome.file->createViewModelInstance(s.outcome.file->viewModelAt(0));
  auto* a = static_cast<rive::ViewModelInstanceTrigger*>(s.value("t"));
  auto* b = static_cast<rive::ViewModelInstanceTrigger*>(other->propertyValue("t"));
  auto link = [&](rive::ViewModelInstanceTrigger* from, rive::ViewModelInstanceTrigger* to,
                  rive::rcp<rive::ViewModelInstance> owner) {
    auto* bind = new rive::DataBind();
    bind->propertyKey(rive::ViewModelInstanceTriggerBase::propertyValuePropertyKey);
    bind->target(to);
    bind->bindToTarget();
    bind->source(from, std::move(owner));
    s.artboard->addDataBind(bind);  // the instance owns it
  };
  link(a, b, s.vm);
  link(b, a, other);
  s.artboard->bindViewModelInstance(s.vm);
  a->fire();
  s.artboard->advance(1.0f / 60.0f);
  const uint32_t afterOne = a->propertyValue() + b->propertyValue();
  EXPECT_GT(afterOne, 1u);
  EXPECT_LE(afterOne, 1u + 2u * 2u * rive::Artboard::maxDataBindPasses);
  // Each frame does a bounded share of the endless exchange.
  s.artboard->advance(1.0f / 60.0f);
  EXPECT_LE(a->propertyValue() + b->propertyValue(), 2u * afterOne + 2u);
}

TEST(DataBind, ABindOntoItsOwnSourceIsInert) {
  // A view-model value bound by a bind created by hand onto itself.
  auto outcome = load({});
  ASSERT_TRUE(outcome.outcome.file);
  auto* n = static_cast<rive::ViewModelInstanceNumber*>(outcome.value("n"));
  rive::DataBind bind;
  bind.propertyKey(rive::ViewModelInstanceNumberBase::propertyValuePropertyKey);
  bind.flags(2);
  bind.target(n);
  bind.bindToTarget();
  bind.source(n, outcome.vm);
  bind.bind(nullptr);
  n->propertyValue(3.0f);
  int moves = 0;
  while (bind.update() && moves < 1000) moves++;
  EXPECT_LT(moves, 3);
  EXPECT_FLOAT_EQ(n->propertyValue(), 3.0f);
}

TEST(DataBind, AMillionListItemsBindWithoutCopyingThemEachFrame) {
  auto outcome = load({});
  ASSERT_TRUE(outcome.outcome.file);
  rive::ViewModelInstanceList list;
  auto item = rive::newViewModelInstanceListItem(outcome.vm, nullptr);
  size_t added = 0;
  while (list.addItem(item)) added++;
  EXPECT_EQ(added, rive::ViewModelInstanceList::maxItems);
  EXPECT_FALSE(list.addItem(item));
  // A list bound to a node's x moves nothing (x is not a list consumer).
  rive::DataBind bind;
  bind.propertyKey(kX);
  bind.target(outcome.object(1));
  bind.source(&list);
  bind.bind(nullptr);
  EXPECT_EQ(bind.kind(), rive::DataKind::list);
  for (int frame = 0; frame < 3; frame++) bind.update();
  EXPECT_FLOAT_EQ(nodeX(outcome), 0.0f);
  bind.source(nullptr);
}
}  // namespace
