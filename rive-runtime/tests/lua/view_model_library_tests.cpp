// View models from Luau: a script's Context gives the owner's view models,
// their property values read, write and cache per name, listeners hear every
// change (the script's own and the host's), and a disposed owner's property
// values let go of the scene.
#include <gtest/gtest.h>

#include <limits>

#include "../test_support.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
enum : uint16_t {
  tViewModel = 435,
  tNumber = 431,
  tString = 443,
  tBoolean = 448,
  tColor = 440,
  tTrigger = 502,
  kName = 4,
  kVmName = 557,
  kVisibility = 981,
};

// "Card" {count, title, on, tint, tap} and the global "Theme" {accent}.
rcp<File> cardAndTheme() {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tViewModel).stringProp(kVmName, "Card").end();
  // The names are the keys the scripts use. All five have to be written before Theme starts, since
  // a property joins the view model last written.
  const std::pair<uint16_t, const char*> properties[] = {
      {tNumber, "count"}, {tString, "title"}, {tBoolean, "on"}, {tColor, "tint"}, {tTrigger, "tap"}};
  for (const auto& [type, name] : properties) w.object(type).stringProp(kVmName, name).end();
  // Visibility 2 makes Theme a global view model: the scripts find it through globalViewModel,
  // while Card, written without the property, gives nil there.
  w.object(tViewModel).stringProp(kVmName, "Theme").uintProp(kVisibility, 2).end();
  w.object(tColor).stringProp(kVmName, "accent").end();
  w.object(1).stringProp(kName, "board").end();
  rivetest::ImportOutcome outcome = rivetest::importBytes(w.bytes());
  EXPECT_TRUE(outcome.file) << outcome.errors;
  return outcome.file;
}

// A scripted object inside a Card context whose parent holds a Theme.
class ViewModelOwner : public FileOwner {
 public:
  // Without data, both pointers stay null and no data context is set, which is the case the init
  // test needs.
  ViewModelOwner(File* file, bool withData) : FileOwner(file) {
    if (!withData) return;
    theme = file->createViewModelInstance(file->viewModelAt(1));
    card = file->createViewModelInstance(file->viewModelAt(0));
    // The second argument becomes the parent context, so viewModel() gives the card and
    // rootViewModel() gives the theme.
    setDataContext(card, theme);
  }

  // The owner keeps its own references, so the tests can read and change the card after the script
  // has run and even after disposal.
  rcp<ViewModelInstance> theme, card;
};

// The cast is unchecked, so T has to match the kind that cardAndTheme wrote under this name.
template <typename T>
T* valueOf(ViewModelInstance* instance, const char* name) {
  return static_cast<T*>(instance->propertyValue(name));
}

class ViewModelLibrary : public ::testing::Test {
 protected:
  // The owner is not a member because each test chooses whether it has data. As a local it is
  // destroyed before the host and the file.
  rcp<File> file = cardAndTheme();
  ScriptHost host;
};

TEST_F(ViewModelLibrary, PropertiesReadWriteAndKeepTheirFirstLookup) {
  ViewModelOwner owner(file.get(), true);
  // The order of lookups is the point of this script. 'title' is first asked for as a number,
  // which fails, and that nil is kept for every later getter; 'count' is first found as a number,
  // so getString and getList return that property too. The pattern at the end strips the chunk
  // name and line from each message, leaving text that can be compared.
  ASSERT_NE(host.instantiate(R"(
return function(context)
    local vm = context:viewModel()
    local count = vm.count
    print(rawequal(vm.count, count), rawequal(vm:getString('count'), count), count.value)
    print(vm:getNumber('title'), vm.title, vm:getString('title'), rawequal(vm:getList('count'), count), vm.nothing)
    count.value = 5
    vm:getString('title2')
    local title, on, tint = vm:getString('title'), vm:getBoolean('on'), vm:getColor('tint')
    print(rawequal(vm:getString('title'), nil), on.value, tint.value, vm:getIndex())
    local other = context:viewModel()
    local root = context:rootViewModel()
    print(rawequal(other, vm), other == vm, root == context:globalViewModel('Theme'), root == vm)
    print(context:globalViewModel('Card'), context:globalViewModel('None'), table.concat(context:globalViewModelNames(), ','))
    print(rawequal(root.accent, root.accent), vm:new() == vm, vm:new('missing').count.value)
    on.value = true
    tint.value = 0xFF112233
    local errors = {}
    for _, f in ipairs({
        function() vm:spin() end,
        function() return vm[{}] end,
        function() count.value = 'x' end,
        function() on.value = 1 end,
        function() count:spin() end,
        function() count:addListener(5) end,
        function() vm:getTrigger('tap'):removeAt(1) end,
        function() return count[1] end,
    }) do
        local _, message = pcall(f)
        errors[#errors + 1] = string.match(message, ':%d+: (.*)$')
    end
    print(table.concat(errors, '|'))
    return {}
end
)",
                             &owner),
            0u);
  const std::vector<std::string> prints = host.prints();
  // A wrong number of prints need not come with a script error, so the message checks for one
  // before indexing.
  ASSERT_EQ(prints.size(), 7u) << (host.errors().empty() ? "" : host.errors()[0]);
  EXPECT_EQ(prints[0], "true\ttrue\t0");
  EXPECT_EQ(prints[1], "nil\tnil\tnil\ttrue\tnil");     // a name keeps its first lookup
  // 4278190080 is 0xFF000000, opaque black. The first value is true because the failed lookup of
  // 'title' is still nil.
  EXPECT_EQ(prints[2], "true\tfalse\t4278190080\t-1");  // the runtime's default colour
  EXPECT_EQ(prints[3], "true\ttrue\ttrue\tfalse");
  EXPECT_EQ(prints[4], "nil\tnil\tTheme");
  // The card's count is 5 by now, so the 0 shows that new() starts from defaults instead of
  // copying. An unknown instance name still yields an instance.
  EXPECT_EQ(prints[5], "true\tfalse\t0");
  // The bad value in a setter is argument 3, after the object and the key. A trigger accepts the
  // call to removeAt but has nothing in range to remove.
  EXPECT_EQ(prints[6],
            "spin is not a valid method of ViewModel|invalid argument #2 (string expected, got table)|"
            "invalid argument #3 (number expected, got string)|invalid argument #3 (boolean expected, got number)|"
            "spin is not a valid method of Property<number>|invalid argument #2 (function expected, got number)|"
            "removeAt index out of range|invalid argument #2 (string expected, got number)");
  EXPECT_EQ(valueOf<ViewModelInstanceNumber>(owner.card.get(), "count")->propertyValue(), 5.0f);
  EXPECT_TRUE(valueOf<ViewModelInstanceBoolean>(owner.card.get(), "on")->propertyValue());
  EXPECT_EQ(valueOf<ViewModelInstanceColor>(owner.card.get(), "tint")->propertyValue(), 0xFF112233u);
  // The message is evaluated only when the check fails, which means there is an error to index.
  EXPECT_TRUE(host.errors().empty()) << host.errors()[0];
}

TEST_F(ViewModelLibrary, ListenersHearEveryChangeInTheirOrder) {
  ViewModelOwner owner(file.get(), true);
  // A listener added with a target receives it as its argument; without one it receives nil. A
  // single removeListener(heard) drops all three registrations of that function, whatever their
  // targets, so count.value = 2 prints nothing and reaches only the failing listener. Removing an
  // unknown function does nothing.
  ASSERT_NE(host.instantiate(R"(
return function(context)
    local vm = context:viewModel()
    local count, tap, title = vm.count, vm.tap, vm.title
    local function heard(target) print('heard', target) end
    count:addListener(heard)
    count:addListener('second', heard)
    count:addListener(function() error('boom') end)
    count:addListener('after', heard)
    count.value = 1
    count.value = 1
    print('same value: silent')
    count:removeListener(heard)
    count.value = 2
    print('removed')
    count:removeListener(function() end)
    title:addListener('title', heard)
    title.value = 'a'
    title.value = 'a'
    tap:addListener('tap', heard)
    tap:fire()
    count:fire()
    vm.on:fire()
    return {}
end
)",
                             &owner),
            0u);
  const std::vector<std::string> expected = {"heard\tnil", "heard\tsecond", "heard\tafter", "same value: silent",
                                             "removed",    "heard\ttitle",  "heard\ttap"};
  EXPECT_EQ(host.prints(), expected);
  // The failing listener is reported; the others still ran.
  ASSERT_EQ(host.errors().size(), 2u);
  EXPECT_NE(host.errors()[0].find("boom"), std::string::npos) << host.errors()[0];
  EXPECT_EQ(valueOf<ViewModelInstanceTrigger>(owner.card.get(), "tap")->propertyValue(), 1u);

  // The host's own changes reach the listeners, NaN each time.
  host.log().clear();
  auto* count = valueOf<ViewModelInstanceNumber>(owner.card.get(), "count");
  // NaN never equals itself, so the test for an unchanged value cannot silence the second
  // assignment. Only the failing listener is left on count, so these two calls show up as errors,
  // not prints.
  count->propertyValue(std::numeric_limits<float>::quiet_NaN());
  count->propertyValue(std::numeric_limits<float>::quiet_NaN());
  valueOf<ViewModelInstanceString>(owner.card.get(), "title")->propertyValue("b");
  const std::vector<std::string> hostChanges = {"heard\ttitle"};
  EXPECT_EQ(host.prints(), hostChanges);
  EXPECT_EQ(host.errors().size(), 2u);  // the NaNs ran the failing listener twice

  // Disposed, the owner's property values let go: no listener hears again.
  host.log().clear();
  // Only the owner's side is released. The card stays alive through the owner's reference, so its
  // values can still be changed below.
  owner.disposeInstance();
  EXPECT_TRUE(owner.scriptedProperties.empty());
  // "c" differs from the stored "b", and 3 from NaN, so both calls are real changes that would
  // have been heard before disposal.
  valueOf<ViewModelInstanceString>(owner.card.get(), "title")->propertyValue("c");
  count->propertyValue(3);
  // Checking the whole log covers both listeners: title's would have printed and count's would
  // have raised an error.
  EXPECT_TRUE(host.log().empty());
}

TEST_F(ViewModelLibrary, AnOwnerWithoutDataFailsItsInit) {
  ViewModelOwner owner(file.get(), false);
  // Instantiating only builds the table; the print sits in init and appears once the host calls
  // it.
  const uint32_t instance = host.instantiate(R"(
return function(context)
    return {
        init = function(self, context)
            print(context:viewModel(), context:rootViewModel(), #context:globalViewModelNames())
            return true
        end,
    }
end
)",
                                             &owner);
  ASSERT_NE(instance, 0u);
  // The script's own init returns true, yet the call gives 2 for an owner without a data context.
  EXPECT_EQ(host.vm().init(&owner, instance, owner.contextHandle), 2);
  ASSERT_EQ(host.prints().size(), 1u);
  // Both view models are nil, but the names still count one, Theme: they do not depend on the
  // owner having data.
  EXPECT_EQ(host.prints()[0], "nil\tnil\t1");
}
}  // namespace
}  // namespace rive::test
