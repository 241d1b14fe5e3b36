// Interface casts of scripted and listener-group types, and the references
// that the import resolves once every object is read.
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/state_transition.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/core_schema.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"
#include <memory>

namespace {
using rive::CoreSchema;
using rive::ImportResult;
using rivwriter::Writer;

// The expected outcome of three casts for one type key: true where the cast must give a pointer,
// false where it must give null.
struct CastCase {
  int typeKey;
  bool advancing, scripted, listenerGroups;
};

TEST(InterfaceCasts, ScriptedAndListenerGroupTypes) {
  const CastCase table[] = {
      {110, true, true, true},   {522, false, false, true}, {521, true, false, true},   {603, true, true, true},
      {629, true, true, false},  {637, true, true, true},   {640, true, true, false},   {646, false, true, false},
      {647, false, true, false}, {972, false, true, false}, {126, false, false, false},
  };
  for (const CastCase& c : table) {
    // createObject hands over ownership, so the unique_ptr frees each object at the end of its
    // turn. A null result ends the test, since a cast of null would say nothing about the type.
    std::unique_ptr<rive::Core> object(CoreSchema::createObject(c.typeKey));
    ASSERT_NE(object, nullptr) << c.typeKey;
    EXPECT_EQ(rive::asAdvancingComponent(object.get()) != nullptr, c.advancing) << c.typeKey;
    EXPECT_EQ(rive::asScriptedObject(object.get()) != nullptr, c.scripted) << c.typeKey;
    EXPECT_EQ(rive::asListenerGroupProvider(object.get()) != nullptr, c.listenerGroups) << c.typeKey;
  }
}

TEST(InterfaceCasts, AddedRowsSitUnderTheirBases) {
  // The first argument is the derived type and the second the base. 522 is under 520 but not under
  // 521, so the two must not be confused although both provide listener groups.
  EXPECT_TRUE(CoreSchema::typeDerivesFrom(522, 520));
  EXPECT_FALSE(CoreSchema::typeDerivesFrom(522, 521));
  EXPECT_TRUE(CoreSchema::typeDerivesFrom(629, 488));
  EXPECT_TRUE(CoreSchema::typeDerivesFrom(640, 10));
  EXPECT_TRUE(CoreSchema::typeDerivesFrom(646, 125));
  EXPECT_TRUE(CoreSchema::typeDerivesFrom(647, 67));
  // A scripted layout is a scripted drawable: it reads 848 and is a component.
  EXPECT_TRUE(CoreSchema::typeDerivesFrom(637, 603));
  EXPECT_EQ(CoreSchema::propertyOwnerType(848), 603);
}

// The cast result is dereferenced unchecked, so pass only objects that are file asset referencers.
// A null return then means one thing: the reference did not resolve.
rive::FileAsset* assetOf(rive::Core* object) { return rive::asFileAssetReferencer(object)->asset(); }
// Has the same precondition as assetOf, for artboard referencers.
rive::Artboard* artboardOf(rive::Core* object) { return rive::asArtboardReferencer(object)->referencedArtboard(); }

// Assets 0 image, 1 font, 2 audio, 3 script; then the artboards.
Writer& fileAssets(Writer& w) {
  // The leading 23 is the backboard and takes no asset index, so 105 is asset 0 and 529 is asset
  // 3. The writer is returned so that the caller can go on chaining.
  return w.object(23).end().object(105).end().object(141).end().object(406).end().object(529).end();
}

// A reference resolves when its index is within the asset list and the asset there is of the kind
// the object needs. Each object below either meets both conditions or breaks one of them.
TEST(References, AssetsResolveByIndexAndKind) {
  Writer w;
  fileAssets(w)
      .object(972)
      .uintProp(1015, 3)
      .end()  // file-level scripted interpolator
      .object(972)
      .uintProp(1015, 1)
      .end()  // names the font: not a script
      .object(1)
      .stringProp(4, "main")
      .end()
      .object(137)
      .uintProp(5, 0)
      .uintProp(279, 1)
      .end()  // 1: style with the font
      .object(137)
      .uintProp(5, 0)
      .uintProp(279, 0)
      .end()  // 2: names the image
      .object(137)
      .uintProp(5, 0)
      .uintProp(279, 99)
      .end()  // 3: past the assets
      .object(407)
      .uintProp(5, 0)
      .uintProp(408, 2)
      .end()  // 4: audio event
      .object(603)
      .uintProp(5, 0)
      .uintProp(848, 3)
      .end()  // 5: scripted drawable
      .object(637)
      .uintProp(5, 0)
      .uintProp(848, 3)
      .end()  // 6: scripted layout
      .object(110)
      .uintProp(5, 0)
      .uintProp(848, 2)
      .end();  // 7: names the audio
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  // An index that is out of range or names the wrong kind is not an import error. The object stays
  // and its asset is null.
  EXPECT_EQ(outcome.errors, "");
  const rive::File& file = *outcome.file;
  const auto& assets = file.assets();
  ASSERT_EQ(assets.size(), 4u);
  // Both interpolators are kept, including the one whose index names the font, so a failed match
  // does not drop the object.
  ASSERT_EQ(file.scriptedInterpolators().size(), 2u);
  EXPECT_EQ(assetOf(file.scriptedInterpolators()[0]), assets[3]);
  EXPECT_EQ(assetOf(file.scriptedInterpolators()[1]), nullptr);

  rive::Artboard* artboard = file.artboard();
  // The artboard is its own object 0 and seven more follow, so the positions used below equal the
  // numbers written beside the objects above. A count that is off would make those lookups
  // meaningless, hence the assert.
  ASSERT_EQ(artboard->objectCount(), 8u);
  const auto& objects = artboard->objects();
  EXPECT_EQ(assetOf(objects[1]), assets[1]);
  // Index 0 exists, but it is the image and a style needs a font. The next one, 99, is past the
  // four assets.
  EXPECT_EQ(assetOf(objects[2]), nullptr);
  EXPECT_EQ(assetOf(objects[3]), nullptr);
  EXPECT_EQ(assetOf(objects[4]), assets[2]);
  EXPECT_EQ(assetOf(objects[5]), assets[3]);
  EXPECT_EQ(assetOf(objects[6]), assets[3]);
  // The script reference names index 2, the audio asset, so the kind check leaves it null.
  EXPECT_EQ(assetOf(objects[7]), nullptr);
  // The shared pointer accessor answers a scripted object's script asset, and null elsewhere.
  EXPECT_EQ(rive::pointerMemberAccessor(objects[5]), assets[3]);
  EXPECT_EQ(rive::pointerMemberAccessor(objects[6]), assets[3]);
  EXPECT_EQ(rive::pointerMemberAccessor(objects[1]), nullptr);
  EXPECT_EQ(rive::pointerMemberAccessor(nullptr), nullptr);

  // An instance's copies share the file's assets.
  auto instance = file.artboardDefault();
  // Compares addresses: the instance's style points to the very same asset object as the file's
  // list, not to a copy. An unresolved reference stays null in the instance too.
  EXPECT_EQ(assetOf(instance->objects()[1]), assets[1]);
  EXPECT_EQ(assetOf(instance->objects()[5]), assets[3]);
  EXPECT_EQ(assetOf(instance->objects()[2]), nullptr);
}

// Loops resolve as well: instancing, not the import, bounds the nesting.
TEST(References, NestedArtboardsResolveByIndex) {
  Writer w;
  // Artboards are numbered in the order they are written: host 0, leaf 1, self 2, a 3, b 4. The
  // host names 1 and 4 before either has been read, so resolving has to wait until the end of the
  // file.
  w.object(23)
      .end()
      .object(1)
      .stringProp(4, "host")
      .end()  // artboard 0
      .object(92)
      .uintProp(5, 0)
      .uintProp(197, 1)
      .end()  // 1: the leaf
      .object(92)
      .uintProp(5, 0)
      .uintProp(197, 7)
      .end()  // 2: past the artboards
      .object(1101)
      .uintProp(5, 0)
      .uintProp(493, 4)
      .end()  // 3: global style in a style artboard
      .object(451)
      .uintProp(5, 0)
      .uintProp(197, 1)
      .end()  // 4: leaf kind, same artboard
      .object(1)
      .stringProp(4, "leaf")
      .end()  // artboard 1
      .object(1)
      .stringProp(4, "self")
      .end()  // artboard 2
      .object(92)
      .uintProp(5, 0)
      .uintProp(197, 2)
      .end()  // nests itself
      .object(1)
      .stringProp(4, "a")
      .end()  // artboard 3
      .object(92)
      .uintProp(5, 0)
      .uintProp(197, 4)
      .end()  // a -> b
      .object(1)
      .stringProp(4, "b")
      .end()  // artboard 4
      .object(452)
      .uintProp(5, 0)
      .uintProp(197, 3)
      .end();  // b -> a
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  const rive::File& file = *outcome.file;
  ASSERT_EQ(file.artboardCount(), 5u);
  const auto& host = file.artboard(0u)->objects();
  EXPECT_EQ(artboardOf(host[1]), file.artboard(1));
  // Index 7 is past the five artboards, which gives null and still lets the import succeed.
  EXPECT_EQ(artboardOf(host[2]), nullptr);
  EXPECT_EQ(artboardOf(host[3]), file.artboard(4));
  EXPECT_EQ(artboardOf(host[4]), file.artboard(1));
  // An artboard that nests itself gets a pointer to itself. The next two lines close a longer
  // loop, 3 to 4 and 4 back to 3.
  EXPECT_EQ(artboardOf(file.artboard(2)->objects()[1]), file.artboard(2));
  EXPECT_EQ(artboardOf(file.artboard(3)->objects()[1]), file.artboard(4));
  EXPECT_EQ(artboardOf(file.artboard(4)->objects()[1]), file.artboard(3));

  auto instance = file.artboardAt(0);
  // The instance's references still point to the file's own artboards; instancing the host does
  // not redirect them to copies.
  EXPECT_EQ(artboardOf(instance->objects()[1]), file.artboard(1));
  EXPECT_EQ(artboardOf(instance->objects()[3]), file.artboard(4));
}

// Without the backboard's importer nothing can resolve a reference: the object
// fails to import, the rest of the file still does.
TEST(References, NeedTheBackboard) {
  struct Case {
    int typeKey;
    uint16_t idKey;
  };
  // Each row pairs a type with the property that holds its reference, so every kind of referencer
  // is tried alone.
  const Case table[] = {{92, 197}, {451, 197}, {1101, 493}, {137, 279}, {407, 408}, {603, 848}, {637, 848}};
  for (const Case& c : table) {
    Writer w;
    // The file starts straight with the artboard, with no object 23 before it. The id written is
    // 0, which would be in range in a file with one entry, so the failure does not hang on a bad
    // index.
    w.object(1)
        .end()
        .object(static_cast<uint64_t>(c.typeKey))
        .uintProp(5, 0)
        .uintProp(c.idKey, 0)
        .end()
        .object(2)
        .uintProp(5, 0)
        .stringProp(4, "after")
        .end();
    const auto outcome = rivetest::importBytes(w.bytes());
    ASSERT_EQ(outcome.result, ImportResult::success) << c.typeKey;
    // The whole text is compared, so one failure must give exactly one line and the node after it
    // must add none.
    EXPECT_EQ(outcome.errors, "Failed to import object of type " + std::to_string(c.typeKey) + "\n");
    rive::Artboard* artboard = outcome.file->artboard();
    // The failed object keeps its place as a null entry: artboard 0, null 1, "after" 2. Dropping
    // the entry would shift later positions, and parent ids count by position. Code walking
    // objects() must expect nulls.
    ASSERT_EQ(artboard->objectCount(), 3u) << c.typeKey;
    EXPECT_EQ(artboard->objects()[1], nullptr) << c.typeKey;
    EXPECT_NE(artboard->find<rive::Node>("after"), nullptr) << c.typeKey;
  }
  // A file-level interpolator belongs to no artboard, so its failure leaves no null entry: the
  // list is simply empty.
  Writer w;
  w.object(972).uintProp(1015, 0).end();
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success);
  EXPECT_EQ(outcome.errors, "Failed to import object of type 972\n");
  EXPECT_TRUE(outcome.file->scriptedInterpolators().empty());
}

// Bindable properties of every kind are objects of their own: the data binds
// written after them bind to them, not to the object before.
TEST(References, BindablePropertiesTakeTheirDataBinds) {
  for (int key : {471, 472, 473, 474, 475, 503, 567, 588, 590, 597, 662}) {
    Writer w;
    // The bindable and its data bind are written between the state machine and its layer. The
    // later objects must still find the state machine, layer, state and transition they belong to.
    w.object(23)
        .end()
        .object(1)
        .end()
        .object(53)
        .end()
        .object(static_cast<uint64_t>(key))
        .end()
        .object(447)
        .end()
        .object(57)
        .end()
        .object(63)
        .end()
        .object(65)
        .uintProp(151, 0)
        .end()
        .object(497)
        .end();
    const auto outcome = rivetest::importBytes(w.bytes());
    ASSERT_EQ(outcome.result, ImportResult::success) << key << outcome.errors;
    EXPECT_EQ(outcome.errors, "") << key;
    const auto& objects = outcome.file->objects();
    rive::Core* bindable = nullptr;
    for (const auto& object : objects) {
      // The search by type key is enough because each file holds a single object of the type being
      // tried.
      if (object->typeKey() == key) bindable = object.get();
    }
    ASSERT_NE(bindable, nullptr) << key;
    EXPECT_TRUE(bindable->isTypeOf(9)) << key;
    for (const auto& object : objects) {
      if (object->is<rive::DataBind>()) {
        // Checked by address, so a bind attached to the state machine written before the bindable
        // would fail.
        EXPECT_EQ(static_cast<rive::DataBind*>(object.get())->target(), bindable) << key;
      }
    }
    const auto* transition = outcome.file->artboard()->stateMachine(0)->layers()[0]->states()[0]->transitions()[0];
    // The condition written last must have reached its transition, which shows that the objects in
    // between did not break the nesting. The count is asserted because the next line indexes the
    // list.
    ASSERT_EQ(transition->conditions().size(), 1u);
    EXPECT_EQ(transition->conditions()[0]->typeKey(), 497);
  }
}

TEST(References, ViewModelsKnowTheirDocument) {
  Writer w;
  w.object(23).end().object(435).end();
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success);
  ASSERT_EQ(outcome.file->viewModels().size(), 1u);
  // The view model points back to the File that the outcome owns, so the addresses must be equal.
  EXPECT_EQ(outcome.file->viewModels()[0]->file(), outcome.file.get());
}
}  // namespace
