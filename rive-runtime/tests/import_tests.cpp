// File import: where each object lands, numbering in artboards, data binds,
// assets and the asset loader.
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/state_transition.hpp"
#include "rive/assets/file_asset_contents.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/importers/importers.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"

namespace {
using rive::ImportResult;
using rivwriter::TocKind;
using rivwriter::Writer;

// The writer's second and third arguments must come back as the header's minor version and file
// id. A file without a backboard or artboards still imports with success and no error text.
TEST(Import, HeaderOnlyIsAnEmptyDocument) {
  const auto outcome = rivetest::importBytes(Writer(7, 2, 99).bytes());
  ASSERT_EQ(outcome.result, ImportResult::success);
  EXPECT_EQ(outcome.file->artboardCount(), 0u);
  EXPECT_EQ(outcome.file->header().minorVersion, 2u);
  EXPECT_EQ(outcome.file->header().fileId, 99u);
  EXPECT_EQ(outcome.file->misplacedScriptInputs(), 0u);
  EXPECT_EQ(outcome.errors, "");
}

TEST(Import, ObjectsLandInTheirOwners) {
  Writer w;
  // Most owners here follow from order alone: contents go to the asset before them, a value to the
  // instance before it, key frames to the keyed property before them. Only components name a
  // parent by number. Moving an object in this chain can therefore change its owner.
  w.object(23)
      .end()  // backboard
      .object(105)
      .stringProp(203, "picture")
      .end()  // image asset
      .object(106)
      .bytesProp(212, {1, 2, 3})
      .end()  // its contents
      .object(406)
      .end()  // audio asset
      .object(435)
      .stringProp(557, "vm")
      .end()  // view model
      .object(431)
      .stringProp(557, "n")
      .end()  // number property
      .object(437)
      .stringProp(4, "instance")
      .end()  // instance
      .object(442)
      .uintProp(554, 0)
      .doubleProp(575, 2.0f)
      .end()  // its value
      .object(28)
      .end()  // file-level interpolator
      .object(1)
      .stringProp(4, "main")
      .doubleProp(7, 100)
      .end()  // artboard 0
      .object(2)
      .stringProp(4, "node")
      .uintProp(5, 0)
      .doubleProp(13, 10)
      .end()
      .object(28)
      .end()  // interpolator, number 2
      .object(3)
      .uintProp(5, 1)
      .end()  // shape under the node
      .object(31)
      .stringProp(55, "idle")
      .end()
      .object(25)
      .uintProp(51, 1)
      .end()
      .object(26)
      .uintProp(53, 13)
      .end()
      .object(30)
      .uintProp(67, 0)
      .doubleProp(70, 1.0f)
      .end()
      .object(30)
      .uintProp(67, 10)
      .doubleProp(70, 2.0f)
      .end()
      .object(53)
      .stringProp(55, "machine")
      .end()
      .object(56)
      .stringProp(138, "level")
      .end()
      .object(57)
      .end()
      .object(63)
      .end()  // entry
      .object(65)
      .uintProp(151, 1)
      .end()
      .object(61)
      .uintProp(149, 0)
      .end()  // animation state
      .object(1)
      .stringProp(4, "second")
      .end();
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  // A reference into outcome, which owns the file and has to stay in scope for the rest of the
  // test.
  const rive::File& file = *outcome.file;
  ASSERT_NE(file.backboard(), nullptr);
  // The image and the audio asset. The contents object between them is not an asset of its own; it
  // is reached through the image.
  ASSERT_EQ(file.assets().size(), 2u);
  EXPECT_TRUE(file.hasAudio());
  ASSERT_NE(file.assets()[0]->contents(), nullptr);
  EXPECT_EQ(file.assets()[0]->contents()->bytes(), (std::vector<uint8_t>{1, 2, 3}));
  // The property and the instance both join the one view model, and the value joins the instance,
  // not the view model.
  ASSERT_EQ(file.viewModels().size(), 1u);
  EXPECT_EQ(file.viewModels()[0]->properties().size(), 1u);
  ASSERT_EQ(file.viewModels()[0]->instances().size(), 1u);
  EXPECT_EQ(file.viewModels()[0]->instances()[0]->values().size(), 1u);
  EXPECT_EQ(file.keyframeInterpolators().size(), 1u);  // the artboard's one is not file-level

  ASSERT_EQ(file.artboardCount(), 2u);
  rive::Artboard* artboard = file.artboard("main");
  ASSERT_NE(artboard, nullptr);
  EXPECT_EQ(artboard->factory(), file.factory());
  // Artboard 0, node 1, interpolator 2, shape 3. The animation, the state machine and the objects
  // inside them take no number.
  ASSERT_EQ(artboard->objectCount(), 4u);
  // An interpolator is no component, yet it fills a slot. If it were left out, the shape would
  // become 2 and later references by number would be off by one.
  EXPECT_TRUE(artboard->objects()[2]->is<rive::KeyFrameInterpolator>());
  auto* node = artboard->find<rive::Node>("node");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->parent(), static_cast<rive::ContainerComponent*>(artboard));
  // The shape names parent 1, which is the node, so it hangs there and not directly under the
  // artboard.
  EXPECT_EQ(static_cast<rive::Shape*>(artboard->objects()[3])->parent(), node);
  ASSERT_EQ(artboard->animationCount(), 1u);
  const rive::LinearAnimation* idle = artboard->animation("idle");
  ASSERT_NE(idle, nullptr);
  ASSERT_EQ(idle->keyedObjects().size(), 1u);
  ASSERT_EQ(idle->keyedObjects()[0]->keyedProperties().size(), 1u);
  // The frames at 0 and 10 both follow the same keyed property, so they gather there and do not
  // open new ones.
  EXPECT_EQ(idle->keyedObjects()[0]->keyedProperties()[0]->keyFrames().size(), 2u);
  ASSERT_EQ(artboard->stateMachineCount(), 1u);
  const rive::StateMachine* machine = artboard->stateMachine("machine");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->inputs().size(), 1u);
  ASSERT_EQ(machine->layers().size(), 1u);
  // The entry and the animation state. The transition is written between the two, so it belongs to
  // the state before it, the entry.
  ASSERT_EQ(machine->layers()[0]->states().size(), 2u);
  EXPECT_EQ(machine->layers()[0]->states()[0]->transitions().size(), 1u);
  // Numbering starts again with each artboard: the second holds just itself, and nothing of the
  // first has leaked into it.
  EXPECT_EQ(file.artboard(1)->objectCount(), 1u);
}

// The four types the importer table names by key: each is read as a known
// object and lands where its importer puts it.
TEST(Import, ScrollPhysicsLayerStateListenerAndDocumentObjectHaveRows) {
  Writer w;
  w.object(23)
      .end()
      .object(523)
      .end()  // scroll physics: the document keeps it
      .object(568)
      .end()  // given the document
      .object(1)
      .stringProp(4, "main")
      .end()
      .object(53)
      .stringProp(55, "machine")
      .end()
      .object(57)
      .end()
      .object(528)
      .end()  // a layer state
      .object(65)
      .uintProp(151, 0)
      .end()  // a transition out of it
      .object(654)
      .end()  // a listener
      .object(973)
      .end();  // an input kind of that listener
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  // Success alone would not be enough, since an object can fail while the import succeeds. Empty
  // error text shows that none was refused.
  EXPECT_EQ(outcome.errors, "");
  const rive::File& file = *outcome.file;
  ASSERT_EQ(file.scrollPhysics().size(), 1u);
  EXPECT_EQ(file.scrollPhysics()[0]->typeKey(), 523u);
  const rive::Core* documentObject = nullptr;
  // The object is looked up by type key among those the file keeps, and the assertion below guards
  // against its absence.
  for (const auto& object : file.objects())
    if (object->typeKey() == 568) documentObject = object.get();
  ASSERT_NE(documentObject, nullptr);
  // The cast is there because asFileReferencer takes a non-const pointer while the file is viewed
  // as const here. Nothing is changed through it.
  rive::FileReferencer* referencer = rive::asFileReferencer(const_cast<rive::Core*>(documentObject));
  ASSERT_NE(referencer, nullptr);
  // The importer hands the document itself to the object, so the pointer must be this very file.
  EXPECT_EQ(referencer->file(), &file);

  const rive::StateMachine* machine = file.artboard()->stateMachine("machine");
  ASSERT_NE(machine, nullptr);
  ASSERT_EQ(machine->layers().size(), 1u);
  ASSERT_EQ(machine->layers()[0]->states().size(), 1u);
  // Type 528 has to count as a layer state in its own right. The transition written after it then
  // finds it as its owner, which the next check confirms.
  EXPECT_EQ(machine->layers()[0]->states()[0]->typeKey(), 528u);
  EXPECT_EQ(machine->layers()[0]->states()[0]->transitions().size(), 1u);
  ASSERT_EQ(machine->listeners().size(), 1u);
  EXPECT_EQ(machine->listeners()[0]->typeKey(), 654u);
}

// Script inputs read in the object loop join their scripted object: the one
// just read, or (written after another scripted object) the one their parent
// index names, which is counted and reported; with neither they fail.
TEST(Import, ScriptInputsReadFromAFileJoinTheirScriptedObject) {
  Writer w;
  w.object(23)
      .end()
      .object(529)
      .stringProp(203, "script")
      .end()  // a script asset
      .object(1)
      .stringProp(4, "main")
      .end()  // artboard: object 0
      .object(603)
      .uintProp(5, 0)
      .uintProp(848, 0)
      .end()  // 1: scripted drawable
      .object(611)
      .uintProp(5, 1)
      .end()  // 2: its input, in order
      .object(603)
      .uintProp(5, 0)
      .uintProp(848, 0)
      .end()  // 3: another scripted drawable
      .object(611)
      .uintProp(5, 1)
      .end()  // 4: an input of 1, written after 3
      .object(611)
      .uintProp(5, 2)
      .end();  // 5: its parent is no scripted object
  const auto outcome = rivetest::importBytes(w.bytes());
  // One object below is refused, yet the import as a whole succeeds. The refusal shows only in the
  // error text.
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  const rive::File& file = *outcome.file;
  rive::Artboard* artboard = file.artboard();
  ASSERT_NE(artboard, nullptr);
  // Indices are the artboard's numbers: the two scripted drawables are 1 and 3, because the input
  // between them takes number 2.
  auto* first = rive::asScriptedObject(artboard->objects()[1]);
  auto* second = rive::asScriptedObject(artboard->objects()[3]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The first drawable gets object 2, read right after it, and object 4, which names it by parent.
  // The second gets none, although it was the latest when 4 and 5 were read: the parent index
  // decides.
  EXPECT_EQ(first->scriptInputs().size(), 2u);
  EXPECT_EQ(second->scriptInputs().size(), 0u);
  // Only object 4 counts. Object 2 matched the latest scripted object, and object 5 was refused,
  // not misplaced.
  EXPECT_EQ(file.misplacedScriptInputs(), 1u);
  EXPECT_NE(outcome.errors.find("Ulvo: 1 script input(s) were written after another scripted object"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("Failed to import object of type 611\n"), std::string::npos) << outcome.errors;
}

// An unknown type among the components still takes its number.
TEST(Import, UnknownObjectsKeepNumbering) {
  // The table declares property 3000 as a double. The reader does not know that key, so it needs
  // the declared kind to step over the value and find the next object.
  Writer w(7, 0, 0, {{3000, TocKind::Double}});
  w.object(23)
      .end()
      .object(1)
      .end()
      .object(2)
      .uintProp(5, 0)
      .end()  // 1
      .object(4000)
      .doubleProp(3000, 1.0f)
      .end()  // 2: unknown
      .object(2)
      .uintProp(5, 1)
      .stringProp(4, "inner")
      .end();  // 3
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  rive::Artboard* artboard = outcome.file->artboard();
  // Artboard, node, unknown object, inner node. A count of 3 would mean that the unknown one had
  // been dropped and the numbers after it had moved.
  ASSERT_EQ(artboard->objectCount(), 4u);
  // The slot is kept as a null pointer, so code that walks objects() must check each entry before
  // using it.
  EXPECT_EQ(artboard->objects()[2], nullptr);
  auto* inner = artboard->find<rive::Node>("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(static_cast<rive::Core*>(inner->parent()), artboard->objects()[1]);
}

TEST(Import, DataBindsTargetTheObjectBeforeThem) {
  Writer w;
  w.object(23)
      .end()
      .object(1)
      .end()
      .object(2)
      .uintProp(5, 0)
      .stringProp(4, "bound")
      .end()
      .object(447)
      .uintProp(586, 13)
      .end()
      .object(447)
      .uintProp(586, 14)
      .end();
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success) << outcome.errors;
  rive::Artboard* artboard = outcome.file->artboard();
  ASSERT_EQ(artboard->dataBinds().size(), 2u);
  rive::Core* bound = artboard->find("bound");
  // The second bind follows another bind, not the node. Both must still target the node, so a bind
  // does not become the target of the next one.
  for (rive::DataBind* bind : artboard->dataBinds()) EXPECT_EQ(bind->target(), bound);
  EXPECT_EQ(artboard->objectCount(), 2u);  // binds take no number

  // The instance has its own copies of the objects. Its binds must point at the instance's node;
  // one still aimed at the source artboard would change the wrong object.
  auto instance = outcome.file->artboardDefault();
  ASSERT_EQ(instance->dataBinds().size(), 2u);
  for (rive::DataBind* bind : instance->dataBinds()) EXPECT_EQ(bind->target(), instance->find("bound"));
  // The order of the binds survives the copy: the second is still the one for key 14.
  EXPECT_EQ(instance->dataBinds()[1]->propertyKey(), 14u);
}

// Records each call as the asset's name and byte count. Only the size is kept, so nothing here
// refers to the span once the call returns.
struct RecordingLoader : rive::FileAssetLoader {
  std::vector<std::pair<std::string, size_t>> seen;
  // Left false in these tests, so the loader watches without claiming an asset.
  bool handle = false;
  bool loadContents(rive::FileAsset& asset, rive::Span<const uint8_t> bytes, rive::Factory*) override {
    seen.push_back({asset.name(), bytes.size()});
    return handle;
  }
};

TEST(Import, AssetLoaderSeesEveryAssetWithItsBytes) {
  Writer w;
  w.object(23)
      .end()
      .object(105)
      .stringProp(203, "a")
      .end()
      .object(106)
      .bytesProp(212, {1, 2, 3, 4})
      .end()
      .object(141)
      .stringProp(203, "b")
      .end();
  auto loader = rive::make_rcp<RecordingLoader>();
  // Declared before the file so that it outlives it, as the import is given its address.
  rivetest::NullFactory factory;
  ImportResult result;
  const auto& bytes = w.bytes();
  auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory, &result, loader);
  ASSERT_EQ(result, ImportResult::success);
  // One call for each asset in file order. The contents object between them makes no call of its
  // own; its bytes arrive with asset "a".
  ASSERT_EQ(loader->seen.size(), 2u);
  EXPECT_EQ(loader->seen[0], std::make_pair(std::string("a"), size_t(4)));
  // Nothing was embedded for "b", and the loader is still asked, with an empty span. A loader has
  // to cope with size 0.
  EXPECT_EQ(loader->seen[1], std::make_pair(std::string("b"), size_t(0)));
  EXPECT_EQ(file->assetLoader(), loader.get());
  EXPECT_EQ(loader->debugging_refcnt(), 2);  // ours and the document's
  file = nullptr;
  // Releasing the file gives up its reference to the loader and leaves the local one.
  EXPECT_EQ(loader->debugging_refcnt(), 1);
}

TEST(Import, ScriptingVMAndFlagAreKept) {
  auto vm = rive::make_rcp<rive::ScriptingVM>(std::make_unique<rive::CPPRuntimeScriptingContext>(nullptr));
  rivetest::NullFactory factory;
  // Held by value, because the Writer is a temporary that is gone when this statement ends.
  const auto bytes = Writer().object(23).end().object(970).stringProp(926, "shaders").end().object(1).end().bytes();
  auto file =
      rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory, nullptr, nullptr, vm, true);
  // The result pointer and the loader were passed as null; both are optional, and the returned
  // file alone tells of success.
  ASSERT_TRUE(file);
  EXPECT_EQ(file->scriptingVM(), vm.get());
  EXPECT_TRUE(file->requireVerifiedAssets());
  ASSERT_EQ(file->assets().size(), 1u);
  auto* shader = static_cast<rive::ShaderAsset*>(file->assets()[0]);
  // The asset was read by the import, and the flag given to the import is visible both on the file
  // and on the asset made from it.
  EXPECT_TRUE(shader->readFromFile());
  EXPECT_TRUE(shader->requireVerifiedAssets());
  EXPECT_EQ(shader->assetFolder(), "shaders");
  EXPECT_EQ(shader->file(), file.get());
  // An instance keeps the document (and its VM) alive.
  auto instance = file->artboardDefault();
  file = nullptr;
  // One reference is the local one. The other two remain although the file pointer was just
  // cleared, so the instance is what keeps their holders alive.
  EXPECT_EQ(vm->debugging_refcnt(), 3);
  instance.reset();
  // With the instance gone the document goes too, and only the local reference is left. A higher
  // count would mean that something still held the VM.
  EXPECT_EQ(vm->debugging_refcnt(), 1);
}
}  // namespace

namespace {
// Script inputs join the scripted object whose importer is latest when the
// parent id matches it, else (older exports) the scripted object the parent id
// names in the artboard, which is counted.
TEST(Import, ScriptInputsFindTheirScriptedObject) {
  // No file is read here: the import stack is filled by hand. It is declared after the artboard
  // and the objects, so it is destroyed before the things its importers point to.
  rive::Artboard artboard;
  rive::ScriptedDrawable first, second;
  rive::Node plain;
  rive::ImportStack stack;
  auto artboardImporter = std::make_unique<rive::ArtboardImporter>(&artboard);
  // The artboard itself is 0, so added objects count from 1. They are added before the importer
  // moves into the stack, since the local pointer is null afterwards.
  artboardImporter->addObject(&first);   // 1
  artboardImporter->addObject(&second);  // 2
  artboardImporter->addObject(&plain);   // 3
  ASSERT_EQ(stack.makeLatest(rive::StackType::Artboard, std::move(artboardImporter)), rive::StatusCode::Ok);
  // The second drawable is made the latest scripted object, under its number 2. An input's parent
  // id is compared with that number first.
  ASSERT_EQ(
      stack.makeLatest(rive::StackType::ScriptedObject, std::make_unique<rive::ScriptedObjectImporter>(&second, 2)),
      rive::StatusCode::Ok);

  // A plain Node serves as the input, with just its parent id set.
  auto inputWithParent = [](uint32_t parent) {
    auto input = std::make_unique<rive::Node>();
    input->parentId(parent);
    return input;
  };
  // These pointers own the inputs until the test ends, while the scripted objects list them as raw
  // pointers. One input for each outcome: latest, earlier, not scripted, out of range, and the
  // artboard.
  auto toLatest = inputWithParent(2), toEarlier = inputWithParent(1), toPlain = inputWithParent(3),
       outOfRange = inputWithParent(99), toRoot = inputWithParent(0);
  // Parent 2 equals the latest's number, so the input joins directly and nothing is counted.
  EXPECT_TRUE(stack.attachScriptInput(toLatest.get()));
  EXPECT_EQ(stack.misplacedScriptInputs(), 0u);
  // Parent 1 differs from the latest's 2. The artboard is searched, object 1 is a scripted object,
  // and the input joins it at the cost of one count.
  EXPECT_TRUE(stack.attachScriptInput(toEarlier.get()));
  EXPECT_EQ(stack.misplacedScriptInputs(), 1u);
  // Refused, each for its own reason: 3 is a plain node, 99 lies beyond the four objects, 0 is the
  // artboard, and the last is null. The lookup must check the range and the type before it
  // attaches.
  EXPECT_FALSE(stack.attachScriptInput(toPlain.get()));
  EXPECT_FALSE(stack.attachScriptInput(outOfRange.get()));
  EXPECT_FALSE(stack.attachScriptInput(toRoot.get()));
  EXPECT_FALSE(stack.attachScriptInput(nullptr));
  // Each list holds exactly its own input, so the refused ones left no trace.
  EXPECT_EQ(second.scriptInputs(), std::vector<rive::Core*>{toLatest.get()});
  EXPECT_EQ(first.scriptInputs(), std::vector<rive::Core*>{toEarlier.get()});
  // Still 1: a refusal returns false and does not count as misplaced.
  EXPECT_EQ(stack.misplacedScriptInputs(), 1u);
}
}  // namespace
