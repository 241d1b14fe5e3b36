// libFuzzer target: the ore replay over damaged streams. The first two bytes
// give the length of the blobs that follow; the rest is the command stream.
// It is replayed twice over the same tables, as frames follow each other, onto
// a logging device that refuses the makes labelled "refuse"; the census walks
// the same bytes.
#include <algorithm>
#include <cstdint>

#include "../tests/deferred/ore_fakes.h"
#include "census.h"
#include "ore_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace deferred_testing;
  if (size < 2) return 0;
  const size_t blobLength = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
  const rive::Span<const uint8_t> blobs(data + 2, blobLength);
  const rive::Span<const uint8_t> commands(data + 2 + blobLength, size - 2 - blobLength);

  OreLog log;
  LogOreContext live(&log);
  std::vector<rive::rcp<rive::ore::Resource>> foreign = {live.makeBuffer({rive::ore::BufferUsage::uniform, 256})};
  rive::cmd::OreResolvers resolvers;
  resolvers.foreign = &foreign;
  rive::cmd::OreReplayTables tables;
  for (int frame = 0; frame < 2; ++frame) {
    rive::cmd::replayOreCommands(&live, commands, blobs, tables, resolvers);
    log.lines.clear();
  }
  rive::cmd::DeferredFramePlan plan;
  plan.oreCommands.assign(commands.begin(), commands.end());
  rive::cmd::LogRecordedOre(plan);
  return 0;
}
