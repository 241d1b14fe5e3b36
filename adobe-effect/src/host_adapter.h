// The one place that reads and writes the effect interface's structures. The
// rest of the plug-in asks this adapter for host facts, parameter values,
// handles, suites and the output.
#pragma once

#include "effect_interface.h"

#include <cstdint>
#include <string>

namespace ulvo::adobe {

// An 8-bit world: four bytes per pixel in the order alpha, red, green, blue.
struct World {
  uint8_t* data = nullptr;
  int64_t rowBytes = 0;
  int32_t width = 0, height = 0;
  bool hasPixels() const { return data && width > 0 && height > 0; }
  uint8_t* row(int32_t y) const { return data + rowBytes * y; }
};

struct Rational {
  int32_t num = 1;
  uint32_t den = 1;
};

class Host {
 public:
  Host(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output)
      : in_(in), out_(out), params_(params), output_(output) {}

  // In-data facts.
  uint32_t appId() const;
  bool isPremiere() const { return appId() == 0x50724D72u; }  // 'PrMr'
  int32_t currentTime() const;
  int32_t timeStep() const;
  int32_t localTimeStep() const;
  int32_t totalTime() const;
  uint32_t timeScale() const;
  int32_t field() const;
  int32_t layerWidth() const;
  int32_t layerHeight() const;
  Rational downsampleX() const;
  Rational downsampleY() const;
  Rational pixelAspect() const;
  int32_t outputOriginX() const;
  int32_t outputOriginY() const;
  bool hasBasicSuite() const;

  // Host calls.
  bool aborted() const;  // the host asked to stop
  PF_Err checkoutParam(int32_t index, int32_t time, int32_t step, uint32_t scale, PF_ParamDef& out) const;
  PF_Err checkinParam(PF_ParamDef& def) const;
  PF_Err addParam(PF_ParamDef& def) const;
  PF_Handle newHandle(uint64_t size) const;
  void* lockHandle(PF_Handle h) const;
  void unlockHandle(PF_Handle h) const;
  void disposeHandle(PF_Handle h) const;
  uint64_t handleSize(PF_Handle h) const;
  void* mainWindow() const;
  const void* acquireSuite(const char* name, int32_t version) const;
  void releaseSuite(const char* name, int32_t version) const;
  PF_ProgPtr effectRef() const;
  void writeAbout(const char* name, int major, int minor, const char* sentence) const;

  // Out data.
  void setVersionAndFlags(uint32_t version, int32_t flags, int32_t flags2) const;
  void addOutFlags(int32_t flags) const;
  void setOutputSize(int32_t width, int32_t height, int16_t originH, int16_t originV) const;
  void setNumParams(int32_t count) const;

  // Parameters handed to the command (index 0 is the input layer).
  PF_ParamDef* param(int32_t index) const;
  int32_t popupValue(int32_t index) const;
  double sliderValue(int32_t index) const;
  bool checkbox(int32_t index) const;
  PF_Handle arbValue(int32_t index) const;
  void setArbValue(int32_t index, PF_Handle h) const;
  void setSliderValue(int32_t index, double value) const;
  void markChanged(int32_t index) const;
  World input() const;
  World output() const;

  // Values of a definition that the host checked out or handed in.
  static int32_t popupValueOf(const PF_ParamDef& def);
  static double sliderValueOf(const PF_ParamDef& def);

 private:
  PF_InData* in_;
  PF_OutData* out_;
  PF_ParamDef** params_;
  PF_LayerDef* output_;
};

// Parameter definitions as ParamsSetup adds them.
PF_ParamDef MakeArbitraryParam(const char* name, int16_t id, PF_Handle dephault, int32_t flags, int32_t uiFlags);
PF_ParamDef MakeButtonParam(const char* name, const char* label, int32_t flags);
PF_ParamDef MakePopupParam(const char* name, const char* entries, int16_t count, int16_t dephault, int32_t flags);
PF_ParamDef MakeFloatSlider(const char* name, float validMin, float validMax, float sliderMin, float sliderMax,
                            float dephault, int16_t precision, int16_t displayFlags, int32_t flags);
PF_ParamDef MakeCheckbox(const char* name, bool dephault, int32_t flags);

// UI changes of a copied definition.
int32_t UiFlagsOf(const PF_ParamDef& def);
void SetUiFlags(PF_ParamDef& def, int32_t flags);
const char* PopupTextOf(const PF_ParamDef& def);
int16_t PopupCountOf(const PF_ParamDef& def);
void SetPopupMenu(PF_ParamDef& def, const char* text, int16_t count);

}  // namespace ulvo::adobe
