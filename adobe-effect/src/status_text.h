// What the user reads on the layer: the headline of a failed frame, the notes
// of a drawn one; the design size (with the portrait artboard rules) and
// whether the template changed since it was chosen.
#pragma once

#include "frame_service.h"

namespace ulvo::adobe {

struct DesignSizeResult {
  uint32_t artboard = 0;
  float width = 0, height = 0;
  bool portrait = false;
  float baseWidth = 0, baseHeight = 0;
};

std::string StatusText(int32_t status);
std::vector<std::string> FrameNotes(const FrameAnswer& answer, double framesPerSecond);
DesignSizeResult DesignSize(int32_t choice, double customWidth, double customHeight, const TemplateBindings& bindings,
                            uint32_t outputWidth, uint32_t outputHeight, bool portraitRefused);
bool TemplateChanged(const TemplateRef& ref, const Template& loaded);

}  // namespace ulvo::adobe
