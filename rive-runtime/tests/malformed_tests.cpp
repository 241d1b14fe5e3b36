// Damaged input is refused with the right result and never crashes (these
// run under ASan in the asan preset); damaged samples are in sample_damage_tests.
#include "rive/node.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"

namespace {
using rive::ImportResult;
using rivwriter::Writer;

// One input and the outcome its import must give. The name also forms the generated test's name,
// so two names must still differ once everything but letters and digits has become an underscore.
struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  ImportResult result;
  const char* message;  // expected on stderr, or "" for none
};

// Parents are indices into the artboard's objects: the artboard is 0 and the node 1. A nodeParent
// of 0 would thus be sound, 1 names the node itself and 7 lies past the end.
std::vector<uint8_t> artboardWithNode(uint32_t nodeParent) {
  return Writer().object(23).end().object(1).end().object(2).uintProp(5, nodeParent).end().bytes();
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"empty", {}, ImportResult::malformed, "Bad header\n"});
  // Only the fourth byte differs from the header's "RIVE"; the major version 7 after it is a
  // supported one.
  out.push_back({"bad magic", {'R', 'I', 'V', 'X', 7, 0, 0, 0}, ImportResult::malformed, "Bad header\n"});
  // The majors on both sides of 7 are refused, and the message repeats the version that was read.
  out.push_back(
      {"major 6", Writer(6, 1).bytes(), ImportResult::unsupportedVersion, "Unsupported version 6.1 expected 7.4.\n"});
  out.push_back(
      {"major 8", Writer(8, 0).bytes(), ImportResult::unsupportedVersion, "Unsupported version 8.0 expected 7.4.\n"});
  {
    std::vector<uint8_t> huge = {'R', 'I', 'V', 'E'};
    // Each 0xFF carries seven bits and announces another byte, so eleven of them make 77 bits,
    // more than a 64-bit value holds. The final 0x01 ends the number, so the input is overlong and
    // not just cut short.
    for (int i = 0; i < 11; i++) huge.push_back(0xFF);
    huge.push_back(0x01);
    out.push_back({"huge major varint", huge, ImportResult::malformed, "Bad header\n"});
  }
  {
    // A ToC key above the signed 32-bit range.
    Writer w(7, 0, 0);
    auto bytes = w.bytes();
    bytes.pop_back();  // drop the ToC's terminating 0
    // 2^31 is the first value past the signed maximum of 2147483647.
    rivwriter::writeVarUint(bytes, 0x80000000u);
    bytes.push_back(0);
    out.push_back({"toc key out of range", bytes, ImportResult::malformed, "Bad header\n"});
  }
  // Written by hand: 0x84 0x07 is the varint 900 (4 + 7 * 128), the 0 ends the keys, and the data
  // stops one byte into the kinds.
  out.push_back({"truncated toc kinds",
                 Writer(7, 0, 0, {{900, rivwriter::TocKind::Uint}}).bytes().size() > 4
                     ? std::vector<uint8_t>{'R', 'I', 'V', 'E', 7, 0, 0, 0x84, 0x07, 0, 1}
                     : std::vector<uint8_t>{},
                 ImportResult::malformed, "Bad header\n"});
  out.push_back({"header only", Writer().bytes(), ImportResult::success, ""});
  // Without a kind from the ToC the reader can't tell how long the value of 2000 is, so it can't
  // skip it and go on.
  out.push_back({"unknown property without toc",
                 Writer().object(23).end().object(2).uintProp(2000, 5).end().object(23).end().bytes(),
                 ImportResult::malformed, "Unknown property key 2000, missing from property ToC.\n"});
  // Here the ToC gives the kinds of both keys, which is enough to step over the values of an
  // unknown type without a message.
  out.push_back({"unknown type with properties in toc",
                 Writer(7, 0, 0, {{2000, rivwriter::TocKind::String}, {2001, rivwriter::TocKind::Double}})
                     .object(23)
                     .end()
                     .object(3000)
                     .stringProp(2000, "x")
                     .doubleProp(2001, 1.5f)
                     .end()
                     .bytes(),
                 ImportResult::success, ""});
  // The message names the property: it is the value of unknown length that stops the import.
  out.push_back({"unknown type without toc", Writer().object(3000).uintProp(2000, 1).end().bytes(),
                 ImportResult::malformed, "Unknown property key 2000, missing from property ToC.\n"});
  // 65536 is 2^16, so a key cut to 16 bits would read as 0. The key is written as a bare varuint,
  // ahead of an ordinary property.
  out.push_back({"property key of 65536", Writer().object(23).varuint(65536).uintProp(1, 0).end().bytes(),
                 ImportResult::malformed, ""});
  out.push_back({"type key above 32 bits", Writer().object(0x100000000ull).end().bytes(), ImportResult::malformed, ""});
  // Cut to 32 bits this parent would become 0, the artboard, and pass as valid; the value must be
  // refused and not wrapped.
  out.push_back({"uint value of 2^32", Writer().object(23).end().object(1).uintProp(5, 0x100000000ull).end().bytes(),
                 ImportResult::malformed, ""});
  // Key 4 is a string; its length says 50 but a single byte follows.
  out.push_back({"string longer than file", Writer().object(23).end().object(1).raw({4, 50, 'a'}).bytes(),
                 ImportResult::malformed, ""});
  // Key 7 is a float of four bytes, of which two are there.
  out.push_back(
      {"short float", Writer().object(23).end().object(1).raw({7, 0, 0}).bytes(), ImportResult::malformed, ""});
  out.push_back({"record without end", Writer().object(23).end().object(1).bytes(), ImportResult::malformed, ""});
  out.push_back({"parent out of range", artboardWithNode(7), ImportResult::malformed, ""});
  // The second object of type 18 names the first, object 1, as its parent. That index is in range,
  // so a bounds check alone would let it through.
  out.push_back({"parent is not a container",
                 Writer()
                     .object(23)
                     .end()
                     .object(1)
                     .end()
                     .object(18)
                     .uintProp(5, 0)
                     .end()
                     .object(18)
                     .uintProp(5, 1)
                     .end()
                     .bytes(),
                 ImportResult::malformed, ""});
  out.push_back({"parent is itself", artboardWithNode(1), ImportResult::malformed, ""});
  // Objects 1 and 2 name each other. Both indices are in range and neither object is its own
  // parent, so the loop shows only when the chain is followed.
  out.push_back(
      {"parent cycle",
       Writer().object(23).end().object(1).end().object(2).uintProp(5, 2).end().object(2).uintProp(5, 1).end().bytes(),
       ImportResult::malformed, ""});
  // A misplaced object is reported and dropped, yet the import as a whole succeeds.
  out.push_back({"component outside an artboard", Writer().object(23).end().object(2).end().bytes(),
                 ImportResult::success, "Failed to import object of type 2\n"});
  // Each dropped object writes a line of its own, in file order.
  out.push_back({"keyed property without animation",
                 Writer().object(23).end().object(1).end().object(25).end().object(26).end().bytes(),
                 ImportResult::success, "Failed to import object of type 25\nFailed to import object of type 26\n"});
  // Property 151 refers to state 9, which the layer doesn't have. Unlike a misplaced object, this
  // bad reference fails the whole import.
  out.push_back({"transition to a missing state",
                 Writer()
                     .object(23)
                     .end()
                     .object(1)
                     .end()
                     .object(53)
                     .end()
                     .object(57)
                     .end()
                     .object(63)
                     .end()
                     .object(65)
                     .uintProp(151, 9)
                     .end()
                     .bytes(),
                 ImportResult::malformed, ""});
  return out;
}

class MalformedCase : public testing::TestWithParam<Case> {};

TEST_P(MalformedCase, GivesItsResultAndMessage) {
  const Case& c = GetParam();
  const auto outcome = rivetest::importBytes(c.bytes);
  EXPECT_EQ(outcome.result, c.result);
  // Checked both ways: success must come with a file, and a refusal must not leave one behind.
  EXPECT_EQ(outcome.file != nullptr, c.result == ImportResult::success);
  // The whole text is compared, so an extra message fails a case just as a missing one does.
  EXPECT_EQ(outcome.errors, c.message);
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedCase, testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest allows no spaces in these names: "major 6" becomes "major_6". The cast matters
  // because isalnum is undefined for a negative char.
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(Malformed, NoFactoryIsRefused) {
  // These bytes import with success in the "header only" case, so the null factory is what gets
  // refused.
  const auto bytes = Writer().bytes();
  // Starts as the opposite of the expected value, to prove that import writes it.
  ImportResult result = ImportResult::success;
  testing::internal::CaptureStderr();
  auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), nullptr, &result);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File::import requires a non-null Factory.\n");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(result, ImportResult::malformed);
}

// A deep chain of parents is ordered, dirtied and updated without recursion.
TEST(Malformed, DeepHierarchyImportsAndUpdates) {
  Writer w;
  w.object(23).end().object(1).end();
  const uint32_t depth = 100000;
  // Node i + 1 gets parent i, so the first hangs from the artboard and the last is object 100000.
  for (uint32_t i = 0; i < depth; i++) w.object(2).uintProp(5, i).end();
  const auto outcome = rivetest::importBytes(w.bytes());
  ASSERT_EQ(outcome.result, ImportResult::success);
  auto artboard = outcome.file->artboardDefault();
  // The artboard itself is the extra one.
  EXPECT_EQ(artboard->dependencyOrder().size(), depth + 1);
  artboard->advance(0.0f);
  // Moves the topmost node. The others keep x at 0, so the 5 must pass through every level to
  // reach the last node unchanged.
  static_cast<rive::Node*>(artboard->objects()[1])->x(5.0f);
  artboard->advance(0.0f);
  EXPECT_EQ(static_cast<rive::Node*>(artboard->objects()[depth])->worldTransform().tx(), 5.0f);
}
}  // namespace
