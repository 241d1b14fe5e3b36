/*
 * Turns the host's raw structures into plain values and calls, and writes results back into them.
 * Host only holds the four pointers it was given, so its getters read whatever the structures
 * contain at that moment, and its methods can be const while they change what the pointers lead
 * to. Several host callbacks are tested before use and have a fallback, whereas the parameter
 * setters expect their parameter to exist. The Make functions build definitions on one zeroed
 * base, ready for Host::addParam.
 */
#include "host_adapter.h"

#include <cstdio>
#include <cstring>

namespace ulvo::adobe {

uint32_t Host::appId() const { return static_cast<uint32_t>(in_->appl_id); }
// Times are whole numbers in units of 1/time_scale second: with a scale of 30000, a time of 1001
// is about 0.0334 s.
int32_t Host::currentTime() const { return in_->current_time; }
int32_t Host::timeStep() const { return in_->time_step; }
int32_t Host::localTimeStep() const { return in_->local_time_step; }
int32_t Host::totalTime() const { return in_->total_time; }
uint32_t Host::timeScale() const { return in_->time_scale; }
int32_t Host::field() const { return in_->field; }
int32_t Host::layerWidth() const { return in_->width; }
int32_t Host::layerHeight() const { return in_->height; }
Rational Host::downsampleX() const { return {in_->downsample_x.num, in_->downsample_x.den}; }
Rational Host::downsampleY() const { return {in_->downsample_y.num, in_->downsample_y.den}; }
Rational Host::pixelAspect() const { return {in_->pixel_aspect_ratio.num, in_->pixel_aspect_ratio.den}; }
int32_t Host::outputOriginX() const { return in_->output_origin_x; }
int32_t Host::outputOriginY() const { return in_->output_origin_y; }
bool Host::hasBasicSuite() const { return in_->pica_basicP != nullptr; }

// Any result other than PF_Err_NONE counts as a request to stop. Without a callback nothing can
// ask, so the answer is false.
bool Host::aborted() const { return in_->inter.abort && in_->inter.abort(in_->effect_ref) != PF_Err_NONE; }

// Each successful checkout has to be paired with checkinParam on the same definition, after the
// value has been copied out. A missing callback is returned as an error, so a reading loop ends
// just as it does at a failed checkout.
PF_Err Host::checkoutParam(int32_t index, int32_t time, int32_t step, uint32_t scale, PF_ParamDef& out) const {
  if (!in_->inter.checkout_param) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  return in_->inter.checkout_param(in_->effect_ref, index, time, step, scale, &out);
}

PF_Err Host::checkinParam(PF_ParamDef& def) const {
  return in_->inter.checkin_param ? in_->inter.checkin_param(in_->effect_ref, &def) : PF_Err_NONE;
}

PF_Err Host::addParam(PF_ParamDef& def) const {
  if (!in_->inter.add_param) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // Index -1 appends, so the order of the calls decides the index of each parameter.
  return in_->inter.add_param(in_->effect_ref, -1, &def);
}

PF_Handle Host::newHandle(uint64_t size) const {
  return in_->utils && in_->utils->host_new_handle ? in_->utils->host_new_handle(size) : nullptr;
}
// Precondition here and for the three methods below: in_->utils is set, as it is once newHandle
// has returned a handle. Each lock is to be matched by an unlock.
void* Host::lockHandle(PF_Handle h) const { return in_->utils->host_lock_handle(h); }
void Host::unlockHandle(PF_Handle h) const { in_->utils->host_unlock_handle(h); }
void Host::disposeHandle(PF_Handle h) const { in_->utils->host_dispose_handle(h); }
uint64_t Host::handleSize(PF_Handle h) const { return in_->utils->host_get_handle_size(h); }

void* Host::mainWindow() const {
  void* window = nullptr;
  if (!in_->utils || !in_->utils->get_platform_data) return nullptr;
  if (in_->utils->get_platform_data(in_->effect_ref, PF_PlatData_MAIN_WND, &window) != PF_Err_NONE) return nullptr;
  return window;
}

// Null covers both a host without the basic suite and a refused suite, and then there is nothing
// to give back. A suite that was obtained must go back through releaseSuite with the same name and
// version.
const void* Host::acquireSuite(const char* name, int32_t version) const {
  const void* suite = nullptr;
  if (!in_->pica_basicP || in_->pica_basicP->AcquireSuite(name, version, &suite) != 0) return nullptr;
  return suite;
}

void Host::releaseSuite(const char* name, int32_t version) const {
  if (in_->pica_basicP) in_->pica_basicP->ReleaseSuite(name, version);
}

PF_ProgPtr Host::effectRef() const { return in_->effect_ref; }

void Host::writeAbout(const char* name, int major, int minor, const char* sentence) const {
  // The \r breaks the message into two lines: version 1 and 2 give "name 1.2" and then the
  // sentence.
  if (in_->utils && in_->utils->ansi.sprintf)
    in_->utils->ansi.sprintf(out_->return_msg, "%s %d.%d\r%s", name, major, minor, sentence);
}

void Host::setVersionAndFlags(uint32_t version, int32_t flags, int32_t flags2) const {
  out_->my_version = version;
  // Assigns the flags, whereas addOutFlags adds bits, so calling this after addOutFlags would wipe
  // what was added.
  out_->out_flags = flags;
  out_->out_flags2 = flags2;
}

void Host::addOutFlags(int32_t flags) const { out_->out_flags |= flags; }

void Host::setOutputSize(int32_t width, int32_t height, int16_t originH, int16_t originV) const {
  out_->width = width;
  out_->height = height;
  out_->origin.h = originH;
  out_->origin.v = originV;
}

void Host::setNumParams(int32_t count) const { out_->num_params = count; }

// The array carries no length, so the caller must pass an index that exists. Only a missing array
// gives null.
PF_ParamDef* Host::param(int32_t index) const { return params_ ? params_[index] : nullptr; }
// Popup entries count from 1, so the 0 for a missing parameter matches no entry, and tests such as
// m <= 1 read it as None or Off.
int32_t Host::popupValue(int32_t index) const { return param(index) ? param(index)->u.pd.value : 0; }
double Host::sliderValue(int32_t index) const { return param(index) ? param(index)->u.fs_d.value : 0.0; }
bool Host::checkbox(int32_t index) const { return param(index) && param(index)->u.bd.value != 0; }
PF_Handle Host::arbValue(int32_t index) const { return param(index) ? param(index)->u.arb_d.value : nullptr; }
// This setter and the two below need the parameter to exist. Callers set the value first and then
// run markChanged, which tells the host to take it over.
void Host::setArbValue(int32_t index, PF_Handle h) const { param(index)->u.arb_d.value = h; }
void Host::setSliderValue(int32_t index, double value) const { param(index)->u.fs_d.value = value; }
void Host::markChanged(int32_t index) const { param(index)->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE; }

static World worldOf(PF_LayerDef* layer) {
  World w;
  // A missing layer becomes a World whose hasPixels is false, so callers need no pointer test of
  // their own.
  if (!layer) return w;
  w.data = reinterpret_cast<uint8_t*>(layer->data);
  w.rowBytes = layer->rowbytes;
  w.width = layer->width;
  w.height = layer->height;
  return w;
}

World Host::input() const { return worldOf(param(0) ? &param(0)->u.ld : nullptr); }
World Host::output() const { return worldOf(output_); }

int32_t Host::popupValueOf(const PF_ParamDef& def) { return def.u.pd.value; }
double Host::sliderValueOf(const PF_ParamDef& def) { return def.u.fs_d.value; }

static PF_ParamDef named(const char* name, int32_t type, int32_t flags) {
  PF_ParamDef def;
  // The definition contains a union, so clearing all of it leaves no stray bytes in fields that a
  // parameter type does not set.
  std::memset(&def, 0, sizeof def);
  def.param_type = type;
  // Copies the name and cuts it to the field, so a caller may reuse its buffer, as the loop in
  // ParamsSetup does.
  std::snprintf(def.name, sizeof def.name, "%s", name);
  def.flags = flags;
  return def;
}

PF_ParamDef MakeArbitraryParam(const char* name, int16_t id, PF_Handle dephault, int32_t flags, int32_t uiFlags) {
  PF_ParamDef def = named(name, PF_Param_ARBITRARY_DATA, flags);
  def.ui_flags = uiFlags;
  def.u.arb_d.id = id;
  def.u.arb_d.dephault = dephault;
  return def;
}

PF_ParamDef MakeButtonParam(const char* name, const char* label, int32_t flags) {
  PF_ParamDef def = named(name, PF_Param_BUTTON, flags);
  def.u.button_d.namesptr = label;
  return def;
}

PF_ParamDef MakePopupParam(const char* name, const char* entries, int16_t count, int16_t dephault, int32_t flags) {
  PF_ParamDef def = named(name, PF_Param_POPUP, flags);
  // Only the pointer is stored, so the text must outlive the definition. Entries are split at '|'
  // and have to agree with count: "Automatic|At point|Off" goes with 3.
  def.u.pd.namesptr = entries;
  def.u.pd.num_choices = count;
  def.u.pd.dephault = dephault;
  def.u.pd.value = dephault;
  return def;
}

PF_ParamDef MakeFloatSlider(const char* name, float validMin, float validMax, float sliderMin, float sliderMax,
                            float dephault, int16_t precision, int16_t displayFlags, int32_t flags) {
  PF_ParamDef def = named(name, PF_Param_FLOAT_SLIDER, flags);
  PF_FloatSliderDef& s = def.u.fs_d;
  // The valid range limits what can be typed, the slider range what can be dragged: "Value 1"
  // takes -100000 to 100000 but drags from -2000 to 4000.
  s.valid_min = validMin;
  s.valid_max = validMax;
  s.slider_min = sliderMin;
  s.slider_max = sliderMax;
  s.dephault = dephault;
  s.value = dephault;
  s.precision = precision;
  s.display_flags = displayFlags;
  return def;
}

PF_ParamDef MakeCheckbox(const char* name, bool dephault, int32_t flags) {
  PF_ParamDef def = named(name, PF_Param_CHECKBOX, flags);
  def.u.bd.value = def.u.bd.dephault = dephault ? 1 : 0;
  def.u.bd.nameptr = "";
  return def;
}

int32_t UiFlagsOf(const PF_ParamDef& def) { return def.ui_flags; }
void SetUiFlags(PF_ParamDef& def, int32_t flags) { def.ui_flags = flags; }
const char* PopupTextOf(const PF_ParamDef& def) { return def.u.pd.namesptr; }
int16_t PopupCountOf(const PF_ParamDef& def) { return def.u.pd.num_choices; }
// The chosen value stays as it is, so a caller that shortens a menu must make sure the value still
// has an entry.
void SetPopupMenu(PF_ParamDef& def, const char* text, int16_t count) {
  def.u.pd.namesptr = text;
  def.u.pd.num_choices = count;
}

}  // namespace ulvo::adobe
