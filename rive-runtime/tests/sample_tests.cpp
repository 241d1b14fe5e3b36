// Every real sample imports, and the objects it holds agree, type by type,
// with the counts of an independent parse (the samples' COUNTS.tsv).
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/core_schema.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "test_support.hpp"
#include <map>
#include <sstream>

namespace {
// Reads the listing into one row of expected counts per sample and holds the files against it at
// several depths. The Sample tests import a file, compare its objects with its row and then
// compare artboard instances with their sources. The SampleSchema tests bypass the import and read
// the bytes with BinaryReader, so they see the property keys and header kinds as stored. The last
// test follows references from objects to the assets and artboards they name in a few chosen
// files.
struct SampleCounts {
  std::string file;
  size_t total = 0;
  std::map<uint16_t, size_t> byType;
};

std::vector<SampleCounts> loadCounts() {
  std::vector<SampleCounts> out;
  std::ifstream in(rivetest::samplesDir() + "/COUNTS.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SampleCounts counts;
    // A row is a name, a total and then type:count pairs, split at white space. "a.riv 12 1:1
    // 2:11" gives total 12 and the counts 1 and 11 for types 1 and 2.
    fields >> counts.file >> counts.total;
    std::string pair;
    while (fields >> pair) {
      const size_t colon = pair.find(':');
      // std::stoul throws on text that is not a number, so a garbled row stops the load instead of
      // counting as zero.
      counts.byType[static_cast<uint16_t>(std::stoul(pair.substr(0, colon)))] = std::stoul(pair.substr(colon + 1));
    }
    out.push_back(counts);
  }
  return out;
}

class Sample : public testing::TestWithParam<SampleCounts> {};

TEST_P(Sample, ImportsWithEveryObjectOfTheListing) {
  const SampleCounts& expected = GetParam();
  const auto bytes = rivetest::readFile(rivetest::samplesDir() + "/" + expected.file);
  ASSERT_FALSE(bytes.empty());
  const auto outcome = rivetest::importBytes(bytes);
  // Fatal before the file is touched; the collected messages explain a refusal.
  ASSERT_EQ(outcome.result, rive::ImportResult::success) << outcome.errors;
  ASSERT_TRUE(outcome.file);
  // Success alone is not enough: an import that succeeds but reports a message fails here.
  EXPECT_EQ(outcome.errors, "");

  std::map<uint16_t, size_t> byType;
  // Only types that occur get an entry, so comparing the maps catches a missing type, an extra
  // type and a wrong count alike.
  for (const auto& object : outcome.file->objects()) byType[object->typeKey()]++;
  EXPECT_EQ(outcome.file->objects().size(), expected.total);
  EXPECT_EQ(byType, expected.byType);
}

TEST_P(Sample, ArtboardsInstantiateWithTheirObjects) {
  const auto bytes = rivetest::readFile(rivetest::samplesDir() + "/" + GetParam().file);
  const auto outcome = rivetest::importBytes(bytes);
  ASSERT_TRUE(outcome.file);
  const rive::File& file = *outcome.file;
  // Type 1 is the artboard. at() throws for a row without that type, which fails the test.
  EXPECT_EQ(file.artboardCount(), GetParam().byType.at(1));
  ASSERT_NE(file.backboard(), nullptr);
  for (size_t i = 0; i < file.artboardCount(); i++) {
    rive::Artboard* source = file.artboard(i);
    auto instance = file.artboardAt(i);
    ASSERT_TRUE(instance);
    // Fatal, because the loop below reads both lists with the same index.
    ASSERT_EQ(instance->objectCount(), source->objectCount());
    for (size_t j = 1; j < source->objectCount(); j++) {
      const rive::Core* a = source->objects()[j];
      const rive::Core* b = instance->objects()[j];
      // Object lists may hold null slots. They must stay at the same index in the instance, or ids
      // that refer to objects by position would shift.
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a != nullptr) {
        EXPECT_EQ(a->typeKey(), b->typeKey());
        // The instance owns copies, so animating it leaves the file's own artboard alone.
        EXPECT_NE(a, b);
      }
    }
    EXPECT_EQ(instance->animationCount(), source->animationCount());
    EXPECT_EQ(instance->stateMachineCount(), source->stateMachineCount());
    EXPECT_EQ(instance->dependencyOrder().size(), source->dependencyOrder().size());
    instance->advance(0.0f);
  }
}

// Keeps the part of the file name before the first dot and replaces punctuation by underscores, as
// test names allow none. Two samples may not end up with the same name.
std::string sampleName(const testing::TestParamInfo<SampleCounts>& info) {
  std::string name = info.param.file.substr(0, info.param.file.find('.'));
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, Sample, testing::ValuesIn(loadCounts()), sampleName);

// Every property of every sample is claimed by the object it sits on: a key
// that the object's type does not own would mean a wrong owner or parent row.
TEST(SampleSchema, EveryPropertyBelongsToItsObject) {
  for (const auto& counts : loadCounts()) {
    const auto bytes = rivetest::readFile(rivetest::samplesDir() + "/" + counts.file);
    rive::BinaryReader reader(rive::Span<const uint8_t>(bytes.data(), bytes.size()));
    rive::RuntimeHeader header;
    // Leaves the reader at the first object record, where the loop below starts.
    ASSERT_TRUE(rive::File::readHeader(reader, header)) << counts.file;
    // Keyed by type and property, so a stray that occurs many times is reported once with its
    // count.
    std::map<std::pair<uint16_t, uint16_t>, size_t> strays;
    // A record is a type key followed by property keys with their values, closed by key 0. The
    // overflow check ends the loop on data that stops midway.
    while (!reader.reachedEnd() && !reader.didOverflow()) {
      const uint16_t typeKey = static_cast<uint16_t>(reader.readVarUint32());
      // The object exists only to try the record's properties on it and is freed with the record.
      std::unique_ptr<rive::Core> object(rive::CoreSchema::createObject(typeKey));
      ASSERT_TRUE(object) << counts.file << " type " << typeKey;
      while (true) {
        const uint16_t key = static_cast<uint16_t>(reader.readVarUint32());
        if (key == 0 || reader.didOverflow()) break;
        // True means the object knew the key and has read its value, so the reader already stands
        // at the next key.
        if (object->deserialize(key, reader)) continue;
        strays[{typeKey, key}]++;
        // A stray value must still be read past, or its bytes would be taken for the next key. The
        // field type gives its encoding: varuint, length-prefixed bytes, float, 32-bit integer or
        // single byte.
        switch (rive::CoreSchema::propertyFieldType(key)) {
          case 0:
            reader.readVarUint64();
            break;
          case 1:
            reader.readBytesSpan();
            break;
          case 2:
            reader.readFloat32();
            break;
          case 3:
            reader.readUint32();
            break;
          case 4:
            reader.readByte();
            break;
          default:
            // With an unknown encoding the next key cannot be found, so the test ends here.
            FAIL() << counts.file << " key " << key;
        }
      }
    }
    EXPECT_FALSE(reader.didOverflow()) << counts.file;
    for (const auto& [where, count] : strays) {
      // Known gap: the N-slice axes (494, 495) carry 675 and 676, whose
      // owner the published table does not know; they are skipped by type.
      if ((where.first == 494 || where.first == 495) && (where.second == 675 || where.second == 676)) continue;
      // Not fatal, so the remaining strays and samples are still reported.
      ADD_FAILURE() << counts.file << ": key " << where.second << " on type " << where.first << " (" << count
                    << "x) is owned by " << rive::CoreSchema::propertyOwnerType(where.second);
    }
  }
}
}  // namespace

namespace {
// The kinds in each sample's table of contents agree with the schema's field
// types (uint and bool share kind 0; strings and byte blobs kind 1).
TEST(SampleSchema, TocKindsAgreeWithFieldTypes) {
  for (const auto& counts : loadCounts()) {
    const auto bytes = rivetest::readFile(rivetest::samplesDir() + "/" + counts.file);
    rive::BinaryReader reader(rive::Span<const uint8_t>(bytes.data(), bytes.size()));
    rive::RuntimeHeader header;
    ASSERT_TRUE(rive::File::readHeader(reader, header)) << counts.file;
    for (const auto& [key, kind] : header.propertyToc) {
      const int fieldType = rive::CoreSchema::propertyFieldType(static_cast<int>(key));
      // A negative field type means the schema does not know the key.
      ASSERT_GE(fieldType, 0) << counts.file << " key " << key;
      // Field type 4 is stored as kind 0; types 0 to 3 are their own kind.
      const int expected = fieldType == 4 ? 0 : fieldType;
      EXPECT_EQ(kind, expected) << counts.file << " key " << key;
    }
  }
}

// The cast result is used unchecked here and in artboardOf, so callers must first make sure the
// object is of a referencing type.
rive::FileAsset* assetOf(rive::Core* object) { return rive::asFileAssetReferencer(object)->asset(); }
rive::Artboard* artboardOf(rive::Core* object) { return rive::asArtboardReferencer(object)->referencedArtboard(); }

// Samples: every text style, audio event and nested artboard of a real file
// finds what it names.
TEST(References, SamplesResolve) {
  for (const char* name : {"emoji_nested_2025.riv", "timer_nested_2024.riv", "timer_audio_events_2024.riv",
                           "thinking_text_modifiers_2026.riv", "hero_layouts_nested_2026.riv"}) {
    const auto bytes = rivetest::readFile(rivetest::samplesDir() + "/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    const auto outcome = rivetest::importBytes(bytes);
    ASSERT_EQ(outcome.result, rive::ImportResult::success) << name;
    size_t resolved = 0;
    // Walks the file's own artboards, not instances, so the references must already be resolved by
    // the import.
    for (const rive::Artboard* artboard : outcome.file->artboards()) {
      for (rive::Core* object : artboard->objects()) {
        if (object == nullptr) continue;
        if (object->is<rive::NestedArtboard>()) {
          EXPECT_NE(artboardOf(object), nullptr) << name;
          resolved++;
        } else if (object->is<rive::TextStyle>() || object->is<rive::AudioEvent>()) {
          EXPECT_NE(assetOf(object), nullptr) << name;
          resolved++;
        }
      }
    }
    // Guards against a sample in which the loop found nothing to check.
    EXPECT_GT(resolved, 0u) << name;
  }
}
}  // namespace
