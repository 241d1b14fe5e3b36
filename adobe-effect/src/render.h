// The two frame commands: FrameSetup (the output size under Premiere Pro, where a
// graphic fills the sequence frame) and Render (ask the frame service, then
// composite or copy the frame, or draw a status strip with the reason).
#pragma once

#include "host_adapter.h"

#include <string>

namespace ulvo::adobe {

struct SequenceFacts {
  bool ok = false;
  int32_t width = 0, height = 0;
  int32_t aspectNum = 1, aspectDen = 1;
};

struct AskedFrame {
  bool changed = false;
  int32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
};

SequenceFacts ReadSequenceFacts(const Host& host);
AskedFrame ComputeAskedFrame(const Host& host, const SequenceFacts& facts);
PF_Err FrameSetup(const Host& host);
PF_Err Render(const Host& host);
void DrawStatusStrip(bool composite, const World& input, const World& output, const std::string& text);
void PassThrough(const World& input, const World& output, bool composite);

}  // namespace ulvo::adobe
