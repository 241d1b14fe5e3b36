// Script, module and shader assets: the contents layout, the RSTB container
// with every bound it checks, the gate on unverified bundles, and the file's
// signature over its text assets, with fixtures signed by our signer.
#include "rive/assets/asset_signature.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/assets/shader_asset.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/scripting/shader_sections.hpp"
#include "rivwriter/asset_signer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "shader_bundle_support.hpp"
#include "signing_support.hpp"
#include "test_support.hpp"

#include <cstring>

namespace {
using Bytes = std::vector<uint8_t>;
using rivetest::Bundle;
using rivetest::EntryTable;
using rivwriter::AssetSigner;
using rivwriter::Writer;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(ScriptAsset, DecodeKeepsTheBodyAfterTheHeader) {
  // Bit 7 of the first byte says that 64 signature bytes follow, so the body starts at byte 65
  // with it and at byte 1 without it. sixtyFive therefore has an empty body, and sixtySix a body
  // of the single byte 0x42.
  Bytes sixtySix(66, 0x11);
  sixtySix[0] = 0x80;
  sixtySix[65] = 0x42;
  Bytes sixtyFive(65, 0x22);
  sixtyFive[0] = 0x80;
  struct Case {
    const char* what;
    Bytes contents;
    bool kept;
    Bytes body;
  };
  // Contents are refused when they are too short for their own header: nothing at all, or 0x80
  // without its 64 bytes. An empty body after a complete header is accepted.
  const Case cases[] = {
      {"empty", {}, false, {}},
      {"one byte 0x00", {0x00}, true, {}},
      {"one byte 0x80", {0x80}, false, {}},
      {"0x80 and 64 bytes", sixtyFive, true, {}},
      {"0x80, 64 bytes and one more", sixtySix, true, {0x42}},
      {"flag bits 0-6 are not read", {0x7f, 'a', 'b'}, true, {'a', 'b'}},
  };
  for (const Case& c : cases) {
    rive::ScriptAsset script;
    // Gives the asset an old body and, on the next line, the verified mark, so the case can show
    // what the second decode replaces. The span views a temporary that dies with this statement,
    // so the body read later has to be the asset's own copy.
    script.decode(rive::Span<const uint8_t>(Bytes{0x00, 'o', 'l', 'd'}), nullptr);
    script.verified(true);
    EXPECT_EQ(script.decode(rive::Span<const uint8_t>(c.contents), nullptr), c.kept) << c.what;
    const auto bytes = script.bytecode();
    // Too short contents keep the previous body.
    const Bytes expected = c.kept ? c.body : Bytes{'o', 'l', 'd'};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected) << c.what;
    // The mark must fall even when decode refuses the contents and the old body stays, and mayRun
    // falls with it.
    EXPECT_FALSE(script.isVerified()) << c.what;
    EXPECT_FALSE(script.mayRun()) << c.what;

    rive::ScriptModuleAsset module;
    EXPECT_EQ(module.decode(rive::Span<const uint8_t>(c.contents), nullptr), c.kept) << c.what;
    // This module is new and has no earlier body to keep, so its bytes are compared for accepted
    // contents only.
    if (c.kept) {
      EXPECT_EQ(Bytes(module.moduleBytes().begin(), module.moduleBytes().end()), c.body) << c.what;
    }
  }
}

TEST(ScriptAsset, ModuleNameAndGeneratorReference) {
  rive::ScriptAsset script;
  script.name("Util");
  EXPECT_EQ(script.moduleName(), "Util");
  script.assetFolder("lib");
  // A folder goes in front of the name with a slash; with no folder set, the name stands alone.
  EXPECT_EQ(script.moduleName(), "lib/Util");
  EXPECT_EQ(script.handlerMask(), 0x1fffffu);

  EXPECT_TRUE(script.isScriptedObjectScript());
  script.setGeneratorRef(7);
  EXPECT_EQ(script.generatorRef(), 7u);
  EXPECT_FALSE(script.moduleLoaded());

  rive::ScriptAsset module;
  module.isModule(true);
  EXPECT_FALSE(module.isScriptedObjectScript());
  // A module drops the reference, so the getter still gives 0 after 9 was set, and yet it counts
  // as loaded. The scripted-object script above is the reverse: it keeps its 7 and does not count
  // as loaded.
  module.setGeneratorRef(9);
  EXPECT_EQ(module.generatorRef(), 0u);
  EXPECT_TRUE(module.moduleLoaded());
}

// asScriptInput hands back the same object for an input type and null for the rest, a null
// argument included, so a caller can test the result instead of checking type keys first.
TEST(ScriptAsset, ScriptInputsByExactType) {
  rive::ScriptInputNumber number;
  rive::ScriptInputViewModelProperty property;
  rive::ScriptInputTrigger trigger;
  rive::ScriptInputArtboard artboard;
  rive::ScriptInputColor color;
  rive::ScriptInputString string;
  rive::ScriptInputBoolean boolean;
  for (rive::Core* input :
       std::initializer_list<rive::Core*>{&number, &property, &trigger, &artboard, &color, &string, &boolean})
    EXPECT_EQ(rive::asScriptInput(input), input) << input->typeKey();
  // Neither a node nor the published base of a number input is one.
  rive::Node node;
  rive::CustomPropertyNumber base;
  EXPECT_EQ(rive::asScriptInput(&node), nullptr);
  EXPECT_EQ(rive::asScriptInput(&base), nullptr);
  EXPECT_EQ(rive::asScriptInput(nullptr), nullptr);
}

// A key with no entry gives an empty span and so an empty string, which is what the refused
// bundles below expect. An entry of length 0 would look the same.
std::string entryText(const rive::ShaderAsset& shader, uint8_t key) {
  const auto span = shader.findEntry(key);
  return std::string(span.begin(), span.end());
}

TEST(ShaderBundle, ParsesOnlyWhatFitsItsBounds) {
  struct Case {
    const char* what;
    Bytes body;
    bool valid;
    std::string entry5;  // the bytes under key 5
    size_t bindingRecords;
    size_t perEntryBindings;  // payload length
  };
  // A count byte, then four bytes for each record: 1 + 2 * 4 = 9 bytes.
  const Bytes twoRecords = {2, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes twoEntriesCut = Bundle(2, 0).entry(5, 0, 0).entry(6, 0, 0).bytes;
  twoEntriesCut.pop_back();  // 25 bytes: 8 + 2 * 9 does not fit
  // An entry gives a key, an offset and a length into the data. In "xabc", offset 1 with length 3
  // ends exactly at byte 4 and fits, while length 4 would need byte 5. Offset 0xffffffff plus
  // length 1 wraps to 0 in 32 bits, so the bound cannot be computed that way. In "oldnew", offset
  // 2 with length 2 gives "dn". A binding table too short for its count yields no records but
  // leaves the bundle valid, and a section of type 9 is stepped over.
  const Case cases[] = {
      {"8 bytes, nothing in it", Bundle(0, 0).bytes, true, "", 0, 0},
      {"shorter than a header", Bytes{0x42, 0x54, 0x53, 0x52, 4, 0, 0}, false, "", 0, 0},
      {"wrong magic", Bundle(0, 0, 0x52535443).bytes, false, "", 0, 0},
      {"version 3", Bundle(0, 0, rive::ShaderAsset::kMagic, 3).bytes, false, "", 0, 0},
      {"two entries in 25 bytes", twoEntriesCut, false, "", 0, 0},
      {"an entry that fits", Bundle(1, 0).entry(5, 1, 3).data("xabc").bytes, true, "abc", 0, 0},
      {"an entry past the end", Bundle(1, 0).entry(5, 1, 4).data("xabc").bytes, false, "", 0, 0},
      {"an offset past the end", Bundle(1, 0).entry(5, 0xffffffff, 1).data("x").bytes, false, "", 0, 0},
      {"the later entry of a key wins", Bundle(2, 0).entry(5, 0, 2).entry(5, 2, 2).data("oldnew").bytes, true, "dn", 0,
       0},
      {"offsets count from after the sections", Bundle(1, 1).entry(5, 0, 2).section(9, {1, 2, 3}).data("ok").bytes,
       true, "ok", 0, 0},
      {"a section past the end", Bundle(0, 1).u8(1).u16(4).u8(0).bytes, false, "", 0, 0},
      {"a section head past the end", Bundle(0, 1).u8(1).bytes, false, "", 0, 0},
      {"binding table too short for its count", Bundle(0, 1).section(1, {2, 1, 2, 3, 4}).bytes, true, "", 0, 0},
      {"binding table of two records", Bundle(0, 1).section(1, twoRecords).bytes, true, "", 2, 0},
      {"binding tables append", Bundle(0, 2).section(1, twoRecords).section(1, {1, 9, 9, 9, 9}).bytes, true, "", 3, 0},
      {"the second per-entry bindings win", Bundle(0, 2).section(2, {1}).section(2, {1, 2, 3}).bytes, true, "", 0, 3},
      {"empty per-entry bindings are none", Bundle(0, 1).section(2, {}).bytes, true, "", 0, 0},
  };
  for (const Case& c : cases) {
    rive::ShaderAsset shader;
    // The result of decode, parsed() and the accessors must agree: a refused bundle exposes no
    // entry and no bindings.
    EXPECT_EQ(shader.decode(rive::Span<const uint8_t>(AssetSigner::contents(c.body)), nullptr), c.valid) << c.what;
    EXPECT_EQ(shader.parsed(), c.valid) << c.what;
    EXPECT_EQ(entryText(shader, 5), c.entry5) << c.what;
    EXPECT_EQ(shader.bindingTable().size(), c.bindingRecords) << c.what;
    EXPECT_EQ(shader.perEntryBindings().size(), c.perEntryBindings) << c.what;
  }
}

TEST(ShaderBundle, BindingRecordsAndPlacesAreTheBundlesBytes) {
  rive::ShaderAsset shader;
  // The leading 1 in section 1 is the record count and is not part of the record, while the
  // payload of section 2 is handed out whole. Key 0 is an ordinary entry key.
  const Bytes body = Bundle(1, 2).entry(0, 0, 4).section(1, {1, 10, 11, 12, 13}).section(2, {7, 8}).data("HLSL").bytes;
  ASSERT_TRUE(shader.decode(rive::Span<const uint8_t>(AssetSigner::contents(body)), nullptr));
  ASSERT_EQ(shader.bindingTable().size(), 1u);
  EXPECT_EQ(shader.bindingTable()[0], (std::array<uint8_t, 4>{10, 11, 12, 13}));
  const auto bindings = shader.perEntryBindings();
  EXPECT_EQ(Bytes(bindings.begin(), bindings.end()), (Bytes{7, 8}));
  EXPECT_EQ(entryText(shader, 0), "HLSL");
  EXPECT_TRUE(shader.findEntry(1).empty());
}

TEST(ShaderSections, EntryTablesParseOnlyWhatFits) {
  std::vector<rive::ParsedShaderEntry> entries;
  const Bytes withCode = EntryTable(2).entry(0, "vs", "vs_main").code("VV").entry(1, "fs", "fs_main").code("F").bytes;
  // The parsed entries point into withCode for their code, so that buffer must stay alive and
  // unchanged for as long as they are used.
  ASSERT_TRUE(rive::parseShaderEntriesWithCode(withCode.data(), withCode.size(), &entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].stage, 1);
  EXPECT_EQ(entries[1].name, "fs");
  EXPECT_EQ(entries[1].entryPoint, "fs_main");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].code), entries[0].codeLength), "VV");
  // The offset adds the entry count (1), stage (1), name length (2), "vs" (2), entry point length
  // (2), "vs_main" (7) and code length (4), which makes 19.
  EXPECT_EQ(entries[0].code, withCode.data() + 1 + 1 + 2 + 2 + 2 + 7 + 4) << "code is used in place";

  const Bytes none = EntryTable(0).bytes;
  // A count of 0 is valid, and success replaces the two entries left over from the call before.
  EXPECT_TRUE(rive::parseShaderEntriesWithCode(none.data(), none.size(), &entries));
  EXPECT_TRUE(entries.empty());
  // In the shared layout the entries carry no code of their own; one length and one block of code
  // follow the whole table.
  const Bytes shared = EntryTable(0).code("CODE").bytes;
  const uint8_t* code = nullptr;
  uint32_t codeLength = 0;
  ASSERT_TRUE(rive::parseShaderEntriesSharedCode(shared.data(), shared.size(), &entries, &code, &codeLength));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(code), codeLength), "CODE");

  struct Refused {
    const char* what;
    Bytes bytes;
    size_t kept;
  };
  Bytes cutCode = withCode;
  cutCode.pop_back();
  // kept counts the entries completed before the failure. A stage of 3 is refused before its entry
  // is stored. cutCode lacks the last byte of the second entry's code, so the first entry remains.
  const Refused refused[] = {
      {"a stage of 3", EntryTable(1).entry(3, "x", "y").code("").bytes, 0},
      {"a name past the end", EntryTable(1).u32(0).bytes, 0},
      {"the second entry's code cut", cutCode, 1},
      {"more entries than bytes", EntryTable(2).entry(0, "a", "b").code("").bytes, 1},
      {"nothing", Bytes{}, 0},
  };
  for (const Refused& r : refused) {
    // Starts from an empty list, so that the count below shows what this call alone read.
    entries.clear();
    EXPECT_FALSE(rive::parseShaderEntriesWithCode(r.bytes.data(), r.bytes.size(), &entries)) << r.what;
    EXPECT_EQ(entries.size(), r.kept) << r.what << ": the entries read so far stay";
  }
  // The entry itself is complete, but the shared code claims nine bytes and none follow.
  const Bytes sharedCut = EntryTable(1).entry(2, "cs", "main").u32(9).bytes;
  EXPECT_FALSE(rive::parseShaderEntriesSharedCode(sharedCut.data(), sharedCut.size(), &entries, &code, &codeLength));
}

TEST(ShaderSections, TheReflectionBlobOfAModulesEntriesReadsBack) {
  rive::ore::EntryPoint vs, fs;
  vs.stage = 0;
  vs.name = "vs";
  vs.usedBindings = {0x0102};
  vs.hasOwnPairs = true;
  fs.stage = 1;
  fs.name = "fs";
  fs.usedBindings = {0x0001, 0x0002};
  fs.pairs = {{0, 1, 0, 2}};
  fs.hasOwnPairs = true;
  std::vector<rive::ParsedShaderEntry> entries(2);
  // The builder pairs these entries with the reflection by name, "vs" with "vs", and writes the
  // entry point name into the blob. Code plays no part in it, so the code pointers stay null.
  entries[0] = {0, "vs", "vs_main", nullptr, 0};
  entries[1] = {1, "fs", "fs_main", nullptr, 0};
  const Bytes blob = rive::buildShaderBindingLayouts({vs, fs}, entries, 0, 2);
  // Each record under its entry point; keys high byte first; then the words.
  const Bytes expected = {2,   0,   7,   0,   'v', 's', '_', 'm', 'a', 'i', 'n', 1, 1, 2, 1, 7, 0, 'f',
                          's', '_', 'm', 'a', 'i', 'n', 2,   0,   1,   0,   2,   2, 0, 1, 0, 1, 0, 2};
  // The 36 bytes are the record count 2, then 13 bytes for vs (stage, two length bytes with the
  // low one first, seven letters, binding count 1, and 0x0102 as 1, 2), then 15 bytes for fs with
  // its two keys. The last seven are the words part: 2 records, no word for vs, one for fs, and
  // that word as 0, 1, 0, 2.
  EXPECT_EQ(blob, expected);
  std::vector<rive::ore::EntryPoint> read;
  ASSERT_TRUE(rive::ore::parseShaderReflectionBlob(blob.data(), blob.size(), &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].name, "fs_main");
  EXPECT_EQ(read[0].usedBindings, std::vector<uint16_t>{0x0102});

  // The words part is all or nothing: with the flag off for fs alone, the blob ends after 1 + 13 +
  // 15 = 29 bytes, although vs still has its flag set.
  fs.hasOwnPairs = false;
  const Bytes withoutWords = rive::buildShaderBindingLayouts({vs, fs}, entries, 0, 2);
  EXPECT_EQ(withoutWords, Bytes(expected.begin(), expected.begin() + 29)) << "one record lacks words: no words part";
  // The last two arguments are the first entry and the number of entries, so the leading record
  // count becomes 1.
  EXPECT_EQ(rive::buildShaderBindingLayouts({vs, fs}, entries, 1, 1).front(), 1) << "the second entry alone";
  // One entry whose name matches no reflection empties the whole blob, even though vs still
  // matches.
  entries[1].name = "other";
  EXPECT_TRUE(rive::buildShaderBindingLayouts({vs, fs}, entries, 0, 2).empty()) << "an entry without reflection";
}

TEST(ShaderSections, TheWalkMakesAModulePerEntryOnDirect3DAndOneSharedElsewhere) {
  const Bytes perEntry = EntryTable(3)
                             .entry(0, "vs", "vs_main")
                             .code("float4 vs_main")
                             .entry(1, "fs", "fs_main")
                             .code("float4 fs_main")
                             .entry(2, "cs", "cs_main")
                             .code("void cs_main")
                             .bytes;
  const Bytes sharedCode =
      EntryTable(3).entry(0, "vs", "vs_main").entry(1, "fs", "fs_main").entry(2, "cs", "cs_main").code("SPIRV").bytes;
  // Reflection names entries by their name; the module's blob names the entry point.
  const Bytes reflection = {1, 1, 2, 0, 'f', 's', 1, 0, 3};
  std::string data(perEntry.begin(), perEntry.end());
  data.append(sharedCode.begin(), sharedCode.end());
  // Key 3 covers the table with code per entry and key 2 the table with shared code. They lie end
  // to end in the data, so the second offset is the size of the first table.
  const Bytes body = Bundle(2, 2)
                         .entry(3, 0, uint32_t(perEntry.size()))
                         .entry(2, uint32_t(perEntry.size()), uint32_t(sharedCode.size()))
                         .section(1, {1, 0, 3, 1, 2})
                         .section(2, reflection)
                         .data(data)
                         .bytes;
  rive::ShaderAsset asset;
  ASSERT_TRUE(asset.decode(rive::Span<const uint8_t>(AssetSigner::contents(body)), nullptr));

  struct Made {
    std::string source, entryPoint;
    uint8_t stage;
    size_t first, count, tableSize, reflectionSize;
  };
  std::vector<Made> made;
  // Copies the text or code and the entry point into strings, so the checks below do not depend on
  // how long the description's pointers stay valid. It handles both a source and a code
  // description, and a null entry point.
  auto collect = [&](const rive::ore::ShaderModuleDesc& d, size_t first, size_t count,
                     const std::vector<rive::ParsedShaderEntry>&) {
    made.push_back({d.source ? std::string(d.source, d.sourceSize) : std::string(d.code, d.code + d.codeSize),
                    d.entryPoint ? d.entryPoint : "", uint8_t(d.stage), first, count, d.bindingTableSize,
                    d.reflectionSize});
    return true;
  };
  ASSERT_TRUE(rive::forEachShaderEntry(3, asset, collect));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[1].source, "float4 fs_main");
  EXPECT_EQ(made[1].entryPoint, "fs_main");
  EXPECT_EQ(made[1].stage, 2) << "entry stage plus one";
  EXPECT_EQ(made[1].tableSize, 4u);
  // The blob is built anew for the module with the entry point name: 1 record count + 1 stage + 2
  // length bytes + 7 for "fs_main" + 1 binding count + 2 key bytes = 14. The bundle's own record,
  // which says "fs", takes nine.
  EXPECT_EQ(made[1].reflectionSize, 14u) << "fs has reflection";
  EXPECT_EQ(made[0].reflectionSize, 0u) << "vs has none: the module goes without layouts";

  made.clear();
  ASSERT_TRUE(rive::forEachShaderEntry(2, asset, collect));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].source, "SPIRV");
  EXPECT_EQ(made[0].count, 3u) << "one shared module for the three entries";
  // The shared module serves entries of three stages, so it carries 0 instead of an entry stage
  // plus one.
  EXPECT_EQ(made[0].stage, 0);

  EXPECT_FALSE(rive::forEachShaderEntry(5, asset, collect)) << "no section for the kind";
  made.clear();
  // The callback accepts the first entry and refuses the second, so the third is never offered.
  // The walk still returns true: a refusal is not reported as a failure, unlike a kind that has no
  // section, so a caller has to record refusals itself.
  int calls = 0;
  EXPECT_TRUE(
      rive::forEachShaderEntry(3, asset, [&](const auto&, size_t, size_t, const auto&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2) << "a refused module stops the walk";
}

// Writes files in memory, imports them and looks at which assets come out verified. A test adds
// records with asset, passes the writer to import and reads the result through Imported, whose
// index counts the file's assets in order, images included. The key that signatures are checked
// against is shared state outside the fixture, so keyScope has to be in place before an import
// runs.
class SignedAssets : public ::testing::Test {
 protected:
  struct Imported {
    rive::rcp<rive::File> file;
    std::string errors;
    rive::ScriptAsset* script(size_t i) const { return file->assets()[i]->as<rive::ScriptAsset>(); }
    rive::ShaderAsset* shader(size_t i) const { return file->assets()[i]->as<rive::ShaderAsset>(); }
  };
  static Imported import(const Writer& writer, bool requireVerified = false) {
    rivetest::NullFactory factory;
    Imported out;
    // Refused shaders are reported as text on stderr, so the capture spans the whole import and
    // the tests can compare the messages.
    testing::internal::CaptureStderr();
    rive::ImportResult result;
    out.file = rive::File::import(rive::Span<const uint8_t>(writer.bytes()), &factory, &result, nullptr, nullptr,
                                  requireVerified);
    out.errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, rive::ImportResult::success);
    return out;
  }
  // An asset record and its contents record, with the file signature when given.
  static void asset(Writer& w, uint16_t type, const std::string& name, const Bytes& contents,
                    const Bytes& fileSignature = {}) {
    w.object(type).stringProp(203, name).end();
    // The contents record comes directly after its asset. The file signature is one more property
    // of the contents record, not of the asset record.
    w.object(106).bytesProp(212, contents);
    if (!fileSignature.empty()) w.bytesProp(911, fileSignature);
    w.end();
  }

  // Members are built in the order of declaration, so signer has to stand before keyScope, which
  // takes it.
  AssetSigner signer{3};
  rivetest::SignerKeyScope keyScope{signer};
  // The script prints when it is run, so stdout tells a test whether the import executed it.
  const Bytes first = bytesOf(rive::compileLuau("print('first ran') return function() return {} end"));
  const Bytes second = bytesOf(rive::compileLuau("local M = {} return M"));
  const Bytes bundle = Bundle(1, 0).entry(0, 0, 2).data("ok").bytes;
};

TEST_F(SignedAssets, OneSignatureCoversEveryBodyAndAnyChangedByteRefusesThemAll) {
  // Which body gets one byte changed after signing (-1: none), and whether
  // only a byte outside the bodies changes.
  struct Case {
    const char* what;
    int changedBody;
    bool changeOutsideBodies;
    bool verified;
  };
  const Case cases[] = {
      {"intact", -1, false, true},
      {"first script changed", 0, false, false},
      {"second script changed", 1, false, false},
      {"shader changed", 2, false, false},
      {"flag bits and a script's own signature changed", -1, true, true},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> bodies = {first, second, bundle};
    // One signature is made over the three bodies in file order. It is taken before the change
    // below, so it describes the intact bytes in each case.
    const Bytes signature = signer.sign(bodies);
    // Flips the lowest bit of the last byte. In the bundle that byte is the "k" of its data and
    // not part of its structure, which is why the changed shader still parses.
    if (c.changedBody >= 0) bodies[c.changedBody].back() ^= 0x01;
    Bytes firstContents = AssetSigner::contents(bodies[0]);
    // These contents carry 64 bytes of 0x5a as the script's own signature, and then the first byte
    // becomes 0xff. Bit 7 stays set, so the body still starts at byte 65 and the bytes covered by
    // the file signature are the same.
    if (c.changeOutsideBodies) {
      firstContents = AssetSigner::contents(bodies[0], Bytes(64, 0x5a));
      firstContents[0] = 0xff;
    }
    Writer w;
    w.object(23).end();
    asset(w, 529, "first", firstContents);
    asset(w, 529, "second", AssetSigner::contents(bodies[1]));
    // Only this last contents record carries the file signature, and it has to reach back over the
    // two scripts as well as the bundle.
    asset(w, 970, "bundle", AssetSigner::contents(bodies[2]), signature);
    const auto imported = import(w);
    ASSERT_TRUE(imported.file) << c.what;
    EXPECT_EQ(imported.script(0)->isVerified(), c.verified) << c.what;
    EXPECT_EQ(imported.script(1)->isVerified(), c.verified) << c.what;
    EXPECT_EQ(imported.shader(2)->verified(), c.verified) << c.what;
    // The engine's imports use the bundle either way.
    EXPECT_TRUE(imported.shader(2)->parsed()) << c.what;
  }
}

TEST_F(SignedAssets, ASignatureOfAnotherLengthLeavesTheBodiesForTheNext) {
  const Bytes signature = signer.sign(std::vector<Bytes>{first, second});
  Writer w;
  w.object(23).end();
  // With 63 bytes instead of 64 this signature is passed over and does not close the run. Had it
  // closed the run, the signature on the second script, which was made over both bodies, would
  // have been checked against the second body alone and would not match.
  asset(w, 529, "first", AssetSigner::contents(first), Bytes(63, 1));
  asset(w, 105, "picture", {1, 2, 3});  // an image neither joins nor breaks the run
  asset(w, 529, "second", AssetSigner::contents(second), signature);
  const auto imported = import(w);
  ASSERT_TRUE(imported.file);
  EXPECT_TRUE(imported.script(0)->isVerified());
  // The index is 2 because the picture takes index 1.
  EXPECT_TRUE(imported.script(2)->isVerified());
}

TEST_F(SignedAssets, WithoutAFileSignatureOnlyABundlesOwnSignatureVerifies) {
  const Bytes otherBundle = Bundle(0, 0).bytes;
  // A real signature over this very bundle with one bit flipped: its length and its place in the
  // contents are right, so only the signature check can refuse it.
  Bytes badSignature = signer.sign(otherBundle);
  badSignature[10] ^= 0x01;
  Writer w;
  w.object(23).end();
  asset(w, 529, "script", AssetSigner::contents(first));
  // Here the signature is the second argument of contents and sits inside the bundle's own header.
  // The file signature would be the last argument of asset, which this test leaves out.
  asset(w, 970, "signed", AssetSigner::contents(bundle, signer.sign(bundle)));
  asset(w, 970, "forged", AssetSigner::contents(otherBundle, badSignature));
  asset(w, 970, "plain", AssetSigner::contents(otherBundle));
  const auto imported = import(w, /*requireVerified=*/true);
  ASSERT_TRUE(imported.file);
  EXPECT_FALSE(imported.script(0)->isVerified());
  EXPECT_TRUE(imported.shader(1)->verified());
  EXPECT_TRUE(imported.shader(1)->parsed());
  EXPECT_EQ(entryText(*imported.shader(1), 0), "ok");
  // Gated: kept, not parsed, reported once each at the end of the import.
  for (size_t i : {2u, 3u}) {
    EXPECT_FALSE(imported.shader(i)->verified());
    EXPECT_FALSE(imported.shader(i)->parsed());
    // A gated bundle keeps its bytes, because a file signature met later in the import may still
    // verify them and let them be parsed.
    EXPECT_FALSE(imported.shader(i)->body().empty());
  }
  // The captured text is compared whole, so it also shows that neither the verified bundle nor the
  // unverified script is reported.
  EXPECT_EQ(imported.errors,
            "Shader 'forged' is unavailable: its signature did not verify.\n"
            "Shader 'plain' is unavailable: its signature did not verify.\n");
}

TEST_F(SignedAssets, AGatedBundleParsesOnceTheFileSignatureVerifiesIt) {
  Writer w;
  w.object(23).end();
  // The contents hold no signature of their own, so the bundle is gated at first. The file
  // signature on the same record then covers its body, and that verification has to trigger the
  // parsing that was held back.
  asset(w, 970, "bundle", AssetSigner::contents(bundle), signer.sign(bundle));
  const auto imported = import(w, /*requireVerified=*/true);
  ASSERT_TRUE(imported.file);
  EXPECT_TRUE(imported.shader(0)->verified());
  EXPECT_TRUE(imported.shader(0)->parsed());
  EXPECT_EQ(entryText(*imported.shader(0), 0), "ok");
  // Messages wait for the end of the import; one written while the bundle was still gated would
  // show up here.
  EXPECT_EQ(imported.errors, "");
}

TEST_F(SignedAssets, TheImportRunsOnlyVerifiedScriptsOnAHostOfItsOwn) {
  struct Case {
    const char* what;
    bool signed_;
    bool requireVerified;
    bool scripts;
    bool host;
    bool ran;
  };
  // host says whether the import made a scripting VM, and ran whether the script executed. An
  // unsigned script still gets a VM when verification is optional but does not run in it; when
  // verification is required there is no VM either.
  const Case cases[] = {
      {"signed", true, false, true, true, true},
      {"signed, verified assets required", true, true, true, true, true},
      // Kept for the engine, which may register it itself.
      {"unsigned", false, false, true, true, false},
      {"unsigned, verified assets required", false, true, true, false, false},
      {"no scripts", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    Writer w;
    w.object(23).end();
    if (c.scripts) {
      // A stored generator reference means nothing to a new host.
      w.object(529).stringProp(203, "first").uintProp(893, 5).end();
      w.object(106).bytesProp(212, AssetSigner::contents(first));
      if (c.signed_) w.bytesProp(911, signer.sign(first));
      w.end();
    }
    // The script's print goes to stdout, so the capture spans the import. It is collected before
    // the first ASSERT, since a return with the capture still active would make the next one fail.
    testing::internal::CaptureStdout();
    const auto imported = import(w, c.requireVerified);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(imported.file) << c.what;
    EXPECT_EQ(imported.file->scriptingVM() != nullptr, c.host) << c.what;
    EXPECT_EQ(printed, c.ran ? "first ran\n" : "") << c.what;
    // Without scripts the file has no asset 0 to look up.
    if (!c.scripts) continue;
    const uint32_t generator = imported.script(0)->generatorRef();
    // A script that ran holds a nonzero reference. One that did not run keeps the 5 stored in its
    // record when verification is optional, and has it reset to 0 when verification is required.
    if (c.ran) {
      EXPECT_NE(generator, 0u) << c.what;
    } else {
      EXPECT_EQ(generator, c.requireVerified ? 0u : 5u) << c.what;
    }
  }
}

TEST_F(SignedAssets, TheBuildsKeyRefusesOurTestSigner) {
  // The key has to change before the import, because signatures are checked during it. The
  // signature is well formed and made over the right body, so the key is all that separates this
  // case from those that verify.
  rive::setAssetSigningKey(keyScope.buildKey());
  Writer w;
  w.object(23).end();
  asset(w, 529, "script", AssetSigner::contents(first), signer.sign(first));
  const auto imported = import(w);
  ASSERT_TRUE(imported.file);
  EXPECT_FALSE(imported.script(0)->isVerified());
}
}  // namespace
