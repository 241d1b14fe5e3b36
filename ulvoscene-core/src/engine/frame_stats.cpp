/*
 * Keeps a record of CPU and GPU time for each recent frame without making the CPU wait for the
 * GPU. A frame runs from beginFrame, which opens timestamp queries in the next slot, to endFrame,
 * which writes the record and closes the queries. The GPU result usually comes later, so collect
 * polls the pending slots at both ends of a frame and fills the time into the record of the frame
 * that the slot remembers. Slots and records are two separate rings, joined by the frame number.
 */
#include "frame_stats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ulvo {

void FrameStats::beginFrame(ID3D11Device* device, ID3D11DeviceContext* context, bool enabled) {
  // Cleared before any early return, so that endFrame does not close queries that were never
  // opened.
  m_currentSlot = -1;
  if (!device || !context || !enabled || m_disabled) return;
  // Runs before a slot is reused, to give its old result a last chance to be read.
  collect(context);
  const uint32_t index = m_nextSlot;
  Slot& slot = m_slots[index];
  if (!slot.disjointQuery) {
    D3D11_QUERY_DESC disjointDesc{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
    D3D11_QUERY_DESC stampDesc{D3D11_QUERY_TIMESTAMP, 0};
    if (FAILED(device->CreateQuery(&disjointDesc, slot.disjointQuery.ReleaseAndGetAddressOf())) ||
        FAILED(device->CreateQuery(&stampDesc, slot.beginQuery.ReleaseAndGetAddressOf())) ||
        FAILED(device->CreateQuery(&stampDesc, slot.endQuery.ReleaseAndGetAddressOf()))) {
      // Drops any queries already made, so no half-filled slot remains, and turns GPU timing off
      // for later frames. CPU records go on.
      slot = Slot{};
      m_disabled = true;
      return;
    }
  }
  // The ring has come round before this slot's result arrived; that frame keeps its unknown GPU
  // time.
  if (slot.pending) ++lost;
  slot.pending = false;
  slot.frameNumber = m_frameCounter;
  // Both timestamps must lie inside the disjoint query, which says whether their clock can be
  // relied on. A timestamp query has no Begin; End takes the stamp.
  context->Begin(slot.disjointQuery.Get());
  context->End(slot.beginQuery.Get());
  m_currentSlot = static_cast<int32_t>(index);
  m_nextSlot = (index + 1) % kSlots;
}

void FrameStats::endFrame(ID3D11DeviceContext* context, float cpuMs, uint32_t width, uint32_t height,
                          uint32_t compilations, uint32_t droppedDraws) {
  // A GPU time of -1 means not measured yet.
  m_records[m_frameCounter % kRecords] = {m_frameCounter, m_advanceMs, cpuMs,        -1.0f,
                                          width,          height,      compilations, droppedDraws};
  m_advanceMs = 0.0f;
  if (m_currentSlot >= 0 && context) {
    Slot& slot = m_slots[m_currentSlot];
    context->End(slot.endQuery.Get());
    context->End(slot.disjointQuery.Get());
    slot.pending = true;
    // The polling in collect does not flush, so the queries have to be submitted here for their
    // results to arrive.
    context->Flush();
  }
  ++m_frameCounter;
  m_currentSlot = -1;
  if (m_frameCounter % 120 == 0 && std::getenv("ULVO_FRAMESTATS_LOG"))
    std::fprintf(stderr, "framestats: %u frames, gpu measured %u, not ready %u, disjoint %u, lost %u\n", m_frameCounter,
                 measured, notReady, disjoint, lost);
  if (context && !m_disabled) collect(context);
}

void FrameStats::collect(ID3D11DeviceContext* context) {
  for (Slot& slot : m_slots) {
    if (!slot.pending) continue;
    D3D11_QUERY_DATA_TIMESTAMP_DISJOINT timing{};
    if (context->GetData(slot.disjointQuery.Get(), &timing, sizeof timing, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK) {
      // The slot stays pending and is asked again next time, so one slow frame can be counted here
      // more than once.
      ++notReady;
      continue;
    }
    UINT64 begin = 0, end = 0;
    if (context->GetData(slot.beginQuery.Get(), &begin, sizeof begin, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK ||
        context->GetData(slot.endQuery.Get(), &end, sizeof end, D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK)
      continue;
    slot.pending = false;
    if (timing.Disjoint || timing.Frequency == 0 || end < begin) {
      ++disjoint;
      continue;
    }
    ++measured;
    // Ticks become milliseconds: 50,000 ticks at 10,000,000 per second are 5 ms.
    if (UlvoSceneFrameRecord* record = recordOf(slot.frameNumber))
      record->gpuMs = static_cast<float>(double(end - begin) * 1000.0 / double(timing.Frequency));
  }
}

// Gives null for a frame that has not ended or whose record has been overwritten.
UlvoSceneFrameRecord* FrameStats::recordOf(uint32_t frameNumber) {
  if (frameNumber >= m_frameCounter || m_frameCounter - frameNumber > kRecords) return nullptr;
  UlvoSceneFrameRecord& record = m_records[frameNumber % kRecords];
  return record.frameNumber == frameNumber ? &record : nullptr;
}

void FrameStats::addGpuTime(uint32_t frameNumber, float ms) {
  if (UlvoSceneFrameRecord* record = recordOf(frameNumber))
    record->gpuMs = record->gpuMs < 0.0f ? ms : record->gpuMs + ms;
}

uint32_t FrameStats::copyRecent(UlvoSceneFrameRecord* destination, uint32_t count) const {
  if (!destination || count == 0) return 0;
  const uint32_t available = std::min(m_frameCounter, kRecords);
  const uint32_t copied = std::min(available, count);
  // Copies the newest records, oldest first: after 10 frames, a count of 3 gives frames 7, 8 and
  // 9. The 64-bit sum cannot wrap.
  for (uint32_t i = 0; i < copied; ++i) destination[i] = m_records[(uint64_t(i) + m_frameCounter - copied) % kRecords];
  return copied;
}

void FrameStats::reset() {
  // Numbering restarts at 0, so a late result from before the reset would otherwise land in a new
  // frame with the same number.
  for (Slot& slot : m_slots) slot.pending = false;
  m_currentSlot = -1;
  m_frameCounter = 0;
  m_advanceMs = 0.0f;
}

}  // namespace ulvo
