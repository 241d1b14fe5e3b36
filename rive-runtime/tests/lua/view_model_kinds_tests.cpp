// The view-model property kinds that hold more than a scalar: enums and their
// values, lists of instances with their item cache and editing methods,
// nested view models, and image, font and blob values.
#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "../text_support.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/viewmodel/view_model_property_enum.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
// The t values go to Writer::object as type keys and the k values to stringProp and uintProp as
// property keys. They have to match what the importer reads.
enum : uint16_t {
  tViewModel = 435,
  tString = 443,
  tEnum = 509,
  tList = 434,
  tReference = 436,
  tImage = 585,
  tFont = 1034,
  tBlob = 1043,
  tListIndex = 564,
  kName = 4,
  kVmName = 557,
  kReferenceId = 565,
};

// "Item" {label} and "Deck" {mode, items, child (an Item), picture, face, data, rank}.
rcp<File> itemAndDeck() {
  // Objects are written flat, so order gives the structure: each property belongs to the view
  // model written before it. Item comes first and is view model 0, Deck is view model 1, and
  // "mode" is Deck's property 0. DeckOwner relies on these positions.
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tViewModel).stringProp(kVmName, "Item").end();
  w.object(tString).stringProp(kVmName, "label").end();
  w.object(tViewModel).stringProp(kVmName, "Deck").end();
  w.object(tEnum).stringProp(kVmName, "mode").end();
  w.object(tList).stringProp(kVmName, "items").end();
  // The reference id 0 is the position of Item among the view models, so moving Item means
  // changing this number too.
  w.object(tReference).stringProp(kVmName, "child").uintProp(kReferenceId, 0).end();
  w.object(tImage).stringProp(kVmName, "picture").end();
  w.object(tFont).stringProp(kVmName, "face").end();
  w.object(tBlob).stringProp(kVmName, "data").end();
  w.object(tListIndex).stringProp(kVmName, "rank").end();
  w.object(1).stringProp(kName, "board").end();
  rivetest::ImportOutcome outcome = rivetest::importBytes(w.bytes());
  // ASSERT macros need a function returning void, so a failed import is recorded here and the null
  // file is still returned.
  EXPECT_TRUE(outcome.file) << outcome.errors;
  return outcome.file;
}

// A scripted object in a Deck's data context; the enum "mode" selects from
// {low, high}.
class DeckOwner : public FileOwner {
 public:
  explicit DeckOwner(File* file) : FileOwner(file) {
    // The order of the calls sets the stored index: "low" is 0 and "high" is 1, which is what the
    // enum test reads back from the instance.
    levels.addValue("low", "Low");
    levels.addValue("high", "High");
    ViewModel* deckModel = file->viewModelAt(1);
    // The cast is unchecked and holds only while "mode" is the first property written for Deck.
    // The model is given the address of this object's own member, so the enum lives only as long
    // as the owner.
    static_cast<ViewModelPropertyEnum*>(deckModel->properties()[0])->dataEnum(&levels);
    deck = file->createViewModelInstance(deckModel);
    setDataContext(deck);
  }

  // The cast is unchecked: T has to be the value class of the kind that itemAndDeck wrote under
  // this name.
  template <typename T>
  T* value(const char* name) {
    return static_cast<T*>(deck->propertyValue(name));
  }

  DataEnum levels;
  rcp<ViewModelInstance> deck;
};

class ViewModelKinds : public ::testing::Test {
 protected:
  // Instantiates a generator whose body runs with `vm` (the Deck) in scope.
  void run(const std::string& body) {
    // The body runs while the generator is being called, so its prints are complete when run
    // returns. It must not end in a return of its own, because the wrapper adds the one that hands
    // back the script's table.
    const std::string source =
        "return function(context)\n local vm = context:viewModel()\n" + body + "\n return {}\nend";
    // A failed ASSERT leaves only this helper, not the test that called it. That is why the tests
    // check the number of prints before indexing them.
    ASSERT_NE(host.instantiate(source, &owner), 0u);
    ASSERT_TRUE(host.errors().empty()) << host.errors()[0];
  }

  // Declaration order matters: owner is built from file, and host, declared last, is destroyed
  // first while the owner and file still exist.
  rcp<File> file = itemAndDeck();
  DeckOwner owner{file.get()};
  ScriptHost host;
};

TEST_F(ViewModelKinds, EnumsSelectByKeyAndListTheirValues) {
  // The prelude supplies errorsOf, which calls each function and joins the messages with '|'. The
  // first print already reads vm.items, so the later getEnum('items') gets that same cached
  // property although it is a list.
  run(std::string(kErrorsOfPrelude) + R"(
    local mode = vm:getEnum('mode')
    local values = mode:values()
    print(mode.value, #values, values[1], values[2], values[0], values[3], values.low, #vm.items:values())
    mode.value = 'high'
    local high = mode.value
    mode.value = 'medium'
    print(high, mode.value, vm.rank, rawequal(vm:getEnum('items'), vm.items))
    print(errorsOf({ function() return values[{}] end, function() mode.value = {} end,
                     function() mode:spin() end }))
)");
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 3u);
  // Values are numbered from 1, so 0 and 3 give nil, as does a key used as a field name. A list
  // property answers values() with an empty table.
  EXPECT_EQ(prints[0], "low\t2\tlow\thigh\tnil\tnil\tnil\t0");
  // Assigning 'medium', which the enum lacks, raises no error and leaves 'high' selected.
  EXPECT_EQ(prints[1], "high\thigh\tnil\ttrue");  // an instance carries no rank value
  // A setter receives the object, the key and the value, so a wrong value is argument 3 while a
  // wrong key is argument 2.
  EXPECT_EQ(prints[2],
            "invalid argument #2 (number expected, got table)|invalid argument #3 (string expected, got table)|"
            "spin is not a valid method of Property<enum>");
  EXPECT_EQ(owner.value<ViewModelInstanceEnum>("mode")->propertyValue(), 1u);
}

TEST_F(ViewModelKinds, ListsKeepItemValuesAndEditTheirItems) {
  // The listener counts real changes. Two pushes and insert(a, 1) give "abc"; positions 0 and 9
  // are ignored; insert(a, 4), one past the end, appends and makes "abca" with four changes. The
  // next push, the valid swap, remove, removeAllOf, pop and the first shift add six more, giving
  // ten. The swap with 9 and the shift on an empty list count nothing.
  run(std::string(kErrorsOfPrelude) + R"(
    local items = vm.items
    local heard = 0
    items:addListener(function() heard = heard + 1 end)
    local a = vm.child.value
    local b, c = a:new(), a:new()
    a.label.value, b.label.value, c.label.value = 'a', 'b', 'c'
    local function order()
        local names = {}
        for i = 1, items.length do names[i] = items[i].label.value end
        return table.concat(names)
    end
    print(items.length, items[1], items.size)
    items:push(b)
    items:push(c)
    items:insert(a, 1)
    items:insert(b, 0)
    items:insert(b, 9)
    items:insert(a, 4)
    local first = items[1]
    print(order(), heard, rawequal(items[1], first), first == a, items[0], items[5], items[-1])
    items:push(c)
    print(rawequal(items[1], first), order())
    items:swap(1, 2)
    items:swap(1, 9)
    print(order(), rawequal(items[2], first))
    items:remove(a)
    print(order())
    items:removeAllOf(c)
    print(order())
    local popped = items:pop()
    print(popped == a, order(), items:shift() == b, items:shift(), items.length, heard)
    items:clear()
    print(heard)
    print(errorsOf({ function() items:removeAt(0) end, function() items:removeAt(1) end,
                     function() items:push(5) end, function() items:insert('a', 1) end,
                     function() return items[{}] end, function() vm.child:removeAt(1) end,
                     function() vm.child:spin() end }))
)");
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 9u);
  EXPECT_EQ(prints[0], "0\tnil\tnil");
  EXPECT_EQ(prints[1], "abca\t4\ttrue\ttrue\tnil\tnil\tnil");
  EXPECT_EQ(prints[2], "true\tabcac");
  // The cached item value moves with its item: after the swap, the object first read at position 1
  // is found at position 2.
  EXPECT_EQ(prints[3], "bacac\ttrue");
  EXPECT_EQ(prints[4], "bcac");  // the first item of a goes
  EXPECT_EQ(prints[5], "ba");    // every item of c goes, in one change
  EXPECT_EQ(prints[6], "true\tb\ttrue\tnil\t0\t10");
  EXPECT_EQ(prints[7], "10");  // an empty list's clear changes nothing
  // The list is empty by now, so even position 1 is out of range. A nested view model has the list
  // methods too and reports the same range error.
  EXPECT_EQ(prints[8],
            "removeAt index out of range|removeAt index out of range|"
            "invalid argument #2 (ViewModel expected, got number)|"
            "invalid argument #2 (ViewModel expected, got string)|"
            "invalid argument #2 (number expected, got table)|removeAt index out of range|"
            "spin is not a valid method of PropertyViewModel");
}

// A host may list one item object twice: `remove` takes that object
// wherever it stands, not another item of the same instance.
TEST_F(ViewModelKinds, RemoveTakesEveryOccurrenceOfTheFirstMatchingItem) {
  auto* items = owner.value<ViewModelInstanceList>("items");
  const rcp<ViewModelInstance> child = file->createViewModelInstance(file->viewModelAt(0));
  const rcp<ViewModelInstanceListItem> twice = newViewModelInstanceListItem(child, nullptr);
  ASSERT_TRUE(items->addItem(twice));
  ASSERT_TRUE(items->addItem(twice));
  // This is a second item object around the same child, so it equals the others by instance but
  // not by identity.
  ASSERT_TRUE(items->addItem(newViewModelInstanceListItem(child, nullptr)));
  // The first item matching the instance is `twice`, and both of its places go. In the test above
  // each insertion made its own item, so remove(a) took one a and left the other.
  run("vm.items:remove(vm.items[1]) print(vm.items.length)");
  ASSERT_EQ(host.prints().size(), 1u);
  EXPECT_EQ(host.prints()[0], "1");
  ASSERT_EQ(items->items().size(), 1u);
  // The length alone would also be 1 if the wrong items had gone, so the survivor's identity is
  // checked.
  EXPECT_NE(items->items()[0].get(), twice.get());
}

TEST_F(ViewModelKinds, NestedViewModelsFollowTheirReference) {
  // Reading child.value again gives the same object until the reference changes. Assigning `other`
  // replaces it and notifies once; assigning `other` again is no change, so the count stays 1.
  run(R"(
    local child = vm.child
    local first = child.value
    first.label.value = 'first'
    local other = first:new()
    other.label.value = 'other'
    print(rawequal(child.value, first), child.value.label.value)
    local heard = 0
    child:addListener(function() heard = heard + 1 end)
    child.value = other
    print(rawequal(child.value, first), child.value == other, child.value.label.value, heard)
    child.value = other
    print(heard, pcall(function() child.value = 5 end))
)");
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 3u);
  EXPECT_EQ(prints[0], "true\tfirst");
  EXPECT_EQ(prints[1], "false\ttrue\tother\t1");
  // The first 8 characters are the count, a tab, "false" and a tab. The message after them begins
  // with a script position, so it is searched for rather than compared whole.
  EXPECT_EQ(prints[2].substr(0, 8), "1\tfalse\t");
  EXPECT_NE(prints[2].find("invalid argument #3 (ViewModel expected, got number)"), std::string::npos);
}

TEST_F(ViewModelKinds, AssetValuesHandOutImagesFontsAndBlobs) {
  // The host sets the image and font before run, because the script reads them as soon as it is
  // instantiated.
  owner.value<ViewModelInstanceAssetImage>("picture")->setRenderImage(make_rcp<rivetest::RecordedImage>(3, 2));
  owner.value<ViewModelInstanceAssetFont>("face")->setFont(Font::decode(rivetest::dejaVu()));
  run(std::string(kErrorsOfPrelude) + R"(
    local picture, face, data = vm.picture, vm:getFont('face'), vm:getBlob('data')
    local image = picture.value
    print(image.width, image.height, rawequal(picture.value, image), data.value)
    local fresh
    picture:addListener(function() fresh = picture.value end)
    picture.value = image
    data.value = 'abc'
    local blob = data.value
    print(blob.size, buffer.tostring(blob.data), blob.name, rawequal(data.value, blob))
    data.value = buffer.create(0)
    print(data.value.size, data.value.data)
    data.value = nil
    print(data.value, face.value.ascent < 0, face.value.descent > 0, face.value:hasGlyph(65))
    print(face.value:lineHeight(10) > 10, face.value:glyphPath(36) ~= nil)
    print(errorsOf({ function() data.value = 5 end, function() picture.value = 'x' end,
                     function() face.value = image end, function() return image.depth end,
                     function() return face.value.depth end, function() face.value:spin() end,
                     function() data.value = buffer.create(2) return data.value.depth end }))
)");
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 6u);
  EXPECT_EQ(prints[0], "3\t2\ttrue\tnil");
  // A string assigned to a blob property is wrapped in a Blob with its bytes and an empty name,
  // and later reads return that same object.
  EXPECT_EQ(prints[1], "3\tabc\t\ttrue");
  // An empty buffer still makes a Blob, of size 0 with nil data, whereas assigning nil leaves no
  // Blob at all.
  EXPECT_EQ(prints[2], "0\tnil");
  // Ascent is negative and descent positive, so font metrics grow downwards from the baseline.
  EXPECT_EQ(prints[3], "nil\ttrue\ttrue\ttrue");
  EXPECT_EQ(prints[4], "true\ttrue");
  EXPECT_EQ(prints[5],
            "invalid argument #3 (Blob expected, got number)|invalid argument #3 (Image expected, got string)|"
            "invalid argument #3 (Font expected, got userdata)|'depth' is not a valid index of Image|"
            "'depth' is not a valid index of Font|spin is not a valid method of Font|"
            "'depth' is not a valid index of Blob");
  // The last function in the error list stores a 2-byte buffer before its bad index fails, so that
  // write remains.
  EXPECT_EQ(owner.value<ViewModelInstanceAssetBlob>("data")->blobAsset()->bytes().size(), 2u);
}

}  // namespace
}  // namespace rive::test
