// Frame statistics of an engine: for each rendered frame the advance time since
// the previous frame, the CPU and GPU time of the render, the output size, the
// shader compilations and the draws a replay dropped. The newest 600 records
// stay in a ring. GPU time comes from Direct3D 11 timestamp queries read up to
// 32 frames later without waiting, or from the Direct3D 12 interop's
// timestamps (addGpuTime).
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>

#include "ulvoscene_core.h"

namespace ulvo {

class FrameStats {
 public:
  static constexpr uint32_t kSlots = 32;
  static constexpr uint32_t kRecords = 600;

  void beginFrame(ID3D11Device* device, ID3D11DeviceContext* context, bool enabled);
  void endFrame(ID3D11DeviceContext* context, float cpuMs, uint32_t width, uint32_t height, uint32_t compilations,
                uint32_t droppedDraws);
  void collect(ID3D11DeviceContext* context);
  void addGpuTime(uint32_t frameNumber, float ms);
  uint32_t copyRecent(UlvoSceneFrameRecord* destination, uint32_t count) const;
  void reset();

  uint32_t frameCounter() const { return m_frameCounter; }
  void addAdvanceMs(float ms) { m_advanceMs += ms; }

  // Read results: measured, not ready, disjoint, lost.
  uint32_t measured = 0, notReady = 0, disjoint = 0, lost = 0;

 private:
  struct Slot {
    Microsoft::WRL::ComPtr<ID3D11Query> disjointQuery, beginQuery, endQuery;
    uint32_t frameNumber = 0;
    bool pending = false;
  };
  // The record of `frameNumber` while the ring still holds it.
  UlvoSceneFrameRecord* recordOf(uint32_t frameNumber);

  Slot m_slots[kSlots];
  uint32_t m_nextSlot = 0;
  int32_t m_currentSlot = -1;
  bool m_disabled = false;
  UlvoSceneFrameRecord m_records[kRecords] = {};
  uint32_t m_frameCounter = 0;
  float m_advanceMs = 0.0f;
};

}  // namespace ulvo
