/*
 * Defines the effect's parameters, stores template and field choices in them as text, and keeps
 * menus and status in step with the chosen template. NewArbHandle and ReadArbText are the single
 * pair that writes and reads the stored text, and the host's callbacks for such values are built
 * on them. Template and values come from the stored parameters first and from a library pick
 * second; UserChangedParam turns a pick or a dialog's result into stored parameters.
 * UpdateParamsUi then reads the same sources to refresh what the user sees. Menu texts are
 * interned because the host is given bare pointers.
 */
#include "params.h"

#include "field_editor.h"
#include "plugin_log.h"
#include "plugin_state.h"
#include "status_text.h"
#include "text_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace ulvo::adobe {

namespace {

// Opens both the handles and the flattened data. With other bytes here, text stored earlier would
// read as empty.
constexpr char kMagic[4] = {'U', 'G', 'T', '1'};
constexpr int32_t kStatic = PF_ParamFlag_CANNOT_TIME_VARY;
constexpr int32_t kSupervisedStatic = PF_ParamFlag_SUPERVISE | PF_ParamFlag_CANNOT_TIME_VARY;

// The popup texts handed to the host must outlive the call: each lives once in a set.
struct InternedTexts {
  std::mutex mutex;
  // Set nodes do not move and nothing is erased, so a returned pointer stays valid until static
  // data is destroyed, and equal texts share one pointer. The set grows by one for each distinct
  // text.
  std::set<std::string> texts;
  const char* intern(const std::string& text) {
    std::lock_guard lock(mutex);
    return texts.insert(text).first->c_str();
  }
};
InternedTexts& triggerMenus() {
  static InternedTexts t;
  return t;
}
InternedTexts& valueMenus() {
  static InternedTexts t;
  return t;
}
InternedTexts& statusTexts() {
  static InternedTexts t;
  return t;
}

std::string menuEntry(const std::string& name, int number) {
  std::string entry = Utf8ToAnsi(name);
  // '|' separates popup entries, so a name such as "a|b" would become two and shift all later
  // numbers. It is shown as "a/b".
  for (char& c : entry)
    if (c == '|') c = '/';
  // A nameless entry shows its number, so that the menu has no blank line.
  return entry.empty() ? std::to_string(number) : entry;
}

struct PickEntry {
  TemplateRef ref;
  FieldValues values;
};
std::mutex& pickCacheMutex() {
  static std::mutex m;
  return m;
}
// Guarded by pickCacheMutex. An entry stays for the life of the process, so a hand-over file that
// changes later under the same number is not seen through this cache.
std::map<uint32_t, PickEntry>& pickCache() {
  static std::map<uint32_t, PickEntry> c;
  return c;
}

std::shared_ptr<const Template> loadCurrent(const TemplateRef& ref) {
  PluginState* state = CurrentPluginState();
  if (!state || ref.path.empty()) return nullptr;
  return LoadTemplate(state->loader, ref.path).loaded;
}

// Copy of the definition at `index` with the change, sent through PF_UpdateParamUI.
class UiUpdater {
 public:
  UiUpdater(const Host& host, const PF_ParamUtilsSuite3* suite) : host_(host), suite_(suite) {}
  // The first failure sticks: afterwards update and tryUpdate send nothing and return it.
  // UpdateParamsUi can therefore run through its steps and report one error at the end.
  PF_Err error = PF_Err_NONE;

  PF_Err update(int32_t index, const PF_ParamDef& copy) {
    if (error != PF_Err_NONE) return error;
    PF_Err e = suite_->PF_UpdateParamUI(host_.effectRef(), index, &copy);
    if (e != PF_Err_NONE) error = e;
    return e;
  }
  // Like update, but a refusal is returned without becoming the command's error.
  PF_Err tryUpdate(int32_t index, const PF_ParamDef& copy) {
    if (error != PF_Err_NONE) return error;
    return suite_->PF_UpdateParamUI(host_.effectRef(), index, &copy);
  }
  void setEnabled(int32_t index, bool enabled) {
    PF_ParamDef copy = *host_.param(index);
    int32_t flags = UiFlagsOf(copy);
    bool disabled = (flags & PF_PUI_DISABLED) != 0;
    // The two are equal when the control already has the wanted state, and then the host is not
    // called.
    if (disabled == !enabled) return;
    SetUiFlags(copy, enabled ? flags & ~PF_PUI_DISABLED : flags | PF_PUI_DISABLED);
    update(index, copy);
  }

 private:
  const Host& host_;
  const PF_ParamUtilsSuite3* suite_;
};

// Offers a popup menu; false when the host refused it.
bool offerMenu(const Host& host, UiUpdater& ui, int32_t index, const char* text, int16_t count, bool& called) {
  called = false;
  const PF_ParamDef& current = *host.param(index);
  const char* shown = PopupTextOf(current);
  // Compares the text itself, since the host may hold it at another address. An unchanged menu
  // counts as accepted, and called stays false, so nothing is logged for it.
  if (shown && std::strcmp(shown, text) == 0 && PopupCountOf(current) == count) return true;
  PF_ParamDef copy = current;
  SetPopupMenu(copy, text, count);
  called = true;
  return ui.tryUpdate(index, copy) == PF_Err_NONE;
}

}  // namespace

uint32_t PickNumber(double x) {
  // The negated range also sends NaN to 0. 41.7 becomes 42, while 0.9 lies below the range and
  // gives 0, which means no pick. The upper bound is 2^24, just above the slider's maximum of
  // 16000000.
  if (!(x >= 1 && x < 16777216)) return 0;
  return static_cast<uint32_t>(x + 0.5);
}

PF_Handle NewArbHandle(const Host& host, const std::string& text) {
  // The layout is four mark bytes, a four-byte length and the text without a terminator: "ab"
  // takes 10 bytes.
  PF_Handle h = host.newHandle(text.size() + 8);
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(host.lockHandle(h));
  if (!p) {
    // A handle without its header would read as the empty text: refuse it instead.
    host.disposeHandle(h);
    return nullptr;
  }
  std::memcpy(p, kMagic, 4);
  uint32_t n = static_cast<uint32_t>(text.size());
  // The length is written lowest byte first, whatever the machine's byte order: 300 becomes 2C 01
  // 00 00.
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(p + 8, text.data(), text.size());
  host.unlockHandle(h);
  return h;
}

std::string ReadArbText(const Host& host, PF_Handle h) {
  if (!h) return {};
  uint64_t size = host.handleSize(h);
  // Anything under eight bytes cannot hold the header. This test also keeps size - 8 below from
  // wrapping round to a huge number.
  if (size <= 7) return {};
  auto* p = static_cast<const uint8_t*>(host.lockHandle(h));
  if (!p) return {};
  std::string text;
  uint32_t n = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
  // The stored length decides, not the size of the handle, so a larger handle reads correctly. A
  // wrong mark or a length beyond the handle leaves the text empty.
  if (std::memcmp(p, kMagic, 4) == 0 && n <= size - 8) text.assign(reinterpret_cast<const char*>(p + 8), n);
  host.unlockHandle(h);
  return text;
}

PF_Err SetArbParam(const Host& host, int32_t index, const std::string& text) {
  PF_Handle h = NewArbHandle(host, text);
  // Nothing has been touched yet, so the parameter keeps its old value when memory runs out.
  if (!h) return PF_Err_OUT_OF_MEMORY;
  host.setArbValue(index, h);
  host.markChanged(index);
  return PF_Err_NONE;
}

PF_Err ParamsSetup(const Host& host) {
  // The order here is the host's order, with index 0 taken by the input layer: "Template file" is
  // 1 and "Trigger" is 14. The kParam constants, ValueFieldParam and ValueSliderParam must follow
  // it, so inserting a line shifts everything after it.
  std::vector<PF_ParamDef> defs;
  PF_Handle templateDefault = NewArbHandle(host, "");
  PF_Handle valuesDefault = templateDefault ? NewArbHandle(host, "") : nullptr;
  if (!templateDefault || !valuesDefault) {
    // The second handle is tried only after the first succeeded, so on this path the first is the
    // only one that can need disposal.
    if (templateDefault) host.disposeHandle(templateDefault);
    return PF_Err_OUT_OF_MEMORY;
  }
  defs.push_back(MakeArbitraryParam("Template file", 1, templateDefault, kStatic, PF_PUI_NO_ECW_UI));
  defs.push_back(MakeButtonParam("Template", "Choose...", PF_ParamFlag_SUPERVISE));
  defs.push_back(MakeArbitraryParam("Field values", 3, valuesDefault, kStatic, PF_PUI_NO_ECW_UI));
  defs.push_back(MakeButtonParam("Fields", "Edit fields...", PF_ParamFlag_SUPERVISE));
  defs.push_back(MakePopupParam("Hold", "Automatic|At point|Off", 3, 1, kSupervisedStatic));
  defs.push_back(MakeFloatSlider("Hold point (s)", 0, 3600, 0, 30, 0, 2, 0, kStatic));
  defs.push_back(MakeCheckbox("Out at clip end", true, kStatic));
  defs.push_back(MakeFloatSlider("Out lead (s)", 0, 600, 0, 10, 1, 2, 0, kStatic));
  defs.push_back(MakeCheckbox("In at clip start", true, kStatic));
  defs.push_back(MakePopupParam("Design size", "From template|1920 x 1080|3840 x 2160|1280 x 720|Custom", 5, 1,
                                kSupervisedStatic));
  defs.push_back(MakeFloatSlider("Design width", 16, 16384, 16, 8192, 1920, 0, PF_ValueDisplayFlag_PIXEL, kStatic));
  defs.push_back(MakeFloatSlider("Design height", 16, 16384, 16, 8192, 1080, 0, PF_ValueDisplayFlag_PIXEL, kStatic));
  defs.push_back(MakeCheckbox("Composite on input", true, kStatic));
  static const char kNumbered[] = "None|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16";
  // With no flags, the trigger can be keyframed, as can the value sliders below; ReadTriggerMarks
  // and ReadValueTracks depend on that. The kStatic settings hold one value for the whole clip.
  defs.push_back(MakePopupParam("Trigger", kNumbered, 17, 1, 0));
  // Supervised, so that a new number reaches UserChangedParam, which turns it into a stored
  // template. UpdateParamsUi hides the slider.
  defs.push_back(MakeFloatSlider("Library pick", 0, 16000000, 0, 16000000, 0, 0, 0, kSupervisedStatic));
  // A popup with a single entry serves as a line of text; it is disabled because there is nothing
  // to choose.
  PF_ParamDef status = MakePopupParam("Status", "Choose a template", 1, 1, kStatic);
  SetUiFlags(status, PF_PUI_DISABLED);
  defs.push_back(status);
  static const char kValueFields[] = "Off|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16";
  for (int k = 1; k <= 6; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "Value %d field", k);
    defs.push_back(MakePopupParam(name, kValueFields, 17, 1, kSupervisedStatic));
    std::snprintf(name, sizeof name, "Value %d", k);
    defs.push_back(MakeFloatSlider(name, -100000, 100000, -2000, 4000, 0, 2, 0, 0));
  }
  for (PF_ParamDef& def : defs)
    if (PF_Err e = host.addParam(def); e != PF_Err_NONE) return e;
  // The count includes the input layer: the 28 definitions above make 29.
  host.setNumParams(kParamCount);
  return PF_Err_NONE;
}

// Answers the host's requests on the two stored-text parameters. Copies are rebuilt from the text
// that ReadArbText returns, not byte by byte, so a damaged source yields a well-formed empty
// value. Requests that create a value hand the host a new handle or report that memory ran out.
PF_Err ArbitraryCallback(const Host& host, PF_ArbParamsExtra* extra) {
  if (!extra) return PF_Err_NONE;
  auto& u = extra->u;
  switch (extra->which_function) {
    case PF_Arbitrary_NEW_FUNC: {
      PF_Handle h = NewArbHandle(host, "");
      if (!h) return PF_Err_OUT_OF_MEMORY;
      *u.new_func_params.arbPH = h;
      return PF_Err_NONE;
    }
    case PF_Arbitrary_DISPOSE_FUNC:
      if (u.dispose_func_params.arbH) host.disposeHandle(u.dispose_func_params.arbH);
      return PF_Err_NONE;
    case PF_Arbitrary_COPY_FUNC: {
      PF_Handle h = NewArbHandle(host, ReadArbText(host, u.copy_func_params.src_arbH));
      if (!h) return PF_Err_OUT_OF_MEMORY;
      *u.copy_func_params.dst_arbPH = h;
      return PF_Err_NONE;
    }
    // Size and flatten both start from ReadArbText and so agree on the length: five bytes of text
    // need 13.
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      *u.flat_size_func_params.flat_data_sizePLu =
          static_cast<A_u_long>(ReadArbText(host, u.flat_size_func_params.arbH).size() + 8);
      return PF_Err_NONE;
    case PF_Arbitrary_FLATTEN_FUNC: {
      std::string text = ReadArbText(host, u.flatten_func_params.arbH);
      // Tested before the first write, so a buffer that is too small is left untouched.
      if (u.flatten_func_params.buf_sizeLu < text.size() + 8) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      auto* out = static_cast<uint8_t*>(u.flatten_func_params.flat_dataPV);
      std::memcpy(out, kMagic, 4);
      uint32_t n = static_cast<uint32_t>(text.size());
      for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
      std::memcpy(out + 8, text.data(), text.size());
      return PF_Err_NONE;
    }
    case PF_Arbitrary_UNFLATTEN_FUNC: {
      const auto* in = static_cast<const uint8_t*>(u.unflatten_func_params.flat_dataPV);
      A_u_long size = u.unflatten_func_params.buf_sizeLu;
      std::string text;
      // The flat form has the same layout as a handle. Data that is missing, too short, wrongly
      // marked or too long for its buffer gives an empty text, and the host still receives a valid
      // handle.
      if (in && size >= 8 && std::memcmp(in, kMagic, 4) == 0) {
        uint32_t n = uint32_t(in[4]) | uint32_t(in[5]) << 8 | uint32_t(in[6]) << 16 | uint32_t(in[7]) << 24;
        if (n <= size - 8) text.assign(reinterpret_cast<const char*>(in + 8), n);
      }
      PF_Handle h = NewArbHandle(host, text);
      if (!h) return PF_Err_OUT_OF_MEMORY;
      *u.unflatten_func_params.arbPH = h;
      return PF_Err_NONE;
    }
    case PF_Arbitrary_INTERP_FUNC: {
      // Text has no value halfway between two keys, so the left one holds.
      PF_Handle h = NewArbHandle(host, ReadArbText(host, u.interp_func_params.left_arbH));
      if (!h) return PF_Err_OUT_OF_MEMORY;
      *u.interp_func_params.interpPH = h;
      return PF_Err_NONE;
    }
    // Compares the texts, not the handles or their bytes: a null handle equals one that stores the
    // empty text.
    case PF_Arbitrary_COMPARE_FUNC:
      *u.compare_func_params.compareP =
          ReadArbText(host, u.compare_func_params.a_arbH) == ReadArbText(host, u.compare_func_params.b_arbH)
              ? PF_ArbCompare_EQUAL
              : PF_ArbCompare_NOT_EQUAL;
      return PF_Err_NONE;
    case PF_Arbitrary_PRINT_SIZE_FUNC:
      *u.print_size_func_params.print_sizePLu =
          static_cast<A_u_long>(ReadArbText(host, u.print_size_func_params.arbH).size() + 1);
      return PF_Err_NONE;
    case PF_Arbitrary_PRINT_FUNC: {
      A_u_long size = u.print_func_params.print_sizeLu;
      if (size == 0 || !u.print_func_params.print_bufferPC) return PF_Err_NONE;
      std::string text = ReadArbText(host, u.print_func_params.arbH);
      // One byte is kept for the terminator: a buffer of 5 shows the first four characters of a
      // longer text.
      size_t n = std::min<size_t>(text.size(), size - 1);
      std::memcpy(u.print_func_params.print_bufferPC, text.data(), n);
      u.print_func_params.print_bufferPC[n] = 0;
      return PF_Err_NONE;
    }
    case PF_Arbitrary_SCAN_FUNC: {
      // The scanned bytes are the bare text without mark or length, the same form that the print
      // request produces.
      std::string text(u.scan_func_params.bufPC ? u.scan_func_params.bufPC : "",
                       u.scan_func_params.bufPC ? u.scan_func_params.bytes_to_scanLu : 0);
      PF_Handle h = NewArbHandle(host, text);
      if (!h) return PF_Err_OUT_OF_MEMORY;
      *u.scan_func_params.arbPH = h;
      return PF_Err_NONE;
    }
  }
  return PF_Err_NONE;
}

std::string ReadPickHandOver(uint32_t pick) {
  std::optional<std::string> base = LocalAppDataFolder();
  if (!base || pick == 0) return {};
  std::string path = *base + "Ulvo/picks/" + std::to_string(pick) + ".json";
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  std::string text;
  char chunk[4096];
  // The size is tested before each chunk, so reading stops with the chunk that reaches 1 MiB,
  // after 256 full chunks. The rest of a longer file is left out.
  while (text.size() < 1048576) {
    size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n == 0) break;
    text.append(chunk, n);
  }
  std::fclose(file);
  // Drops the three bytes of a UTF-8 byte order mark. JSON starts with an ASCII character, so the
  // first byte is enough to tell the two apart.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF) text.erase(0, 3);
  return text;
}

std::pair<TemplateRef, FieldValues> ResolveLibraryPick(const Host& host) {
  uint32_t pick = PickNumber(host.sliderValue(kParamLibraryPick));
  if (pick == 0) return {};
  {
    // The lock ends with this block, so no thread waits while another reads the file. Two threads
    // may then both read the same pick, and the later one replaces the entry.
    std::lock_guard lock(pickCacheMutex());
    if (auto it = pickCache().find(pick); it != pickCache().end()) return {it->second.ref, it->second.values};
  }
  std::string text = ReadPickHandOver(pick);
  TemplateRef ref;
  std::string error;
  // A failure is not cached, so a hand-over file that arrives later is found by the next call.
  if (text.empty() || !ReadTemplateFile(text, ref, error) || ref.path.empty()) return {};
  FieldValues values;
  JsonValue root;
  if (ParseJson(text, root, error)) {
    // The fields are optional. They are written back to text because ReadFieldValues takes text,
    // and if they cannot be read the pick still supplies its template, with no values.
    if (const JsonValue* fields = root.member("fields"); fields && fields->isObject())
      if (!ReadFieldValues(WriteJson(*fields), values, error)) values.clear();
  }
  std::lock_guard lock(pickCacheMutex());
  pickCache()[pick] = {ref, values};
  return {ref, values};
}

TemplateRef CurrentTemplateRef(const Host& host) {
  TemplateRef ref;
  std::string error;
  if (!ReadTemplateFile(ReadArbText(host, host.arbValue(kParamTemplateFile)), ref, error)) ref = TemplateRef();
  // A stored template wins over a library pick; the pick counts only while nothing is stored.
  if (!ref.path.empty()) return ref;
  TemplateRef picked = ResolveLibraryPick(host).first;
  return picked.path.empty() ? TemplateRef() : picked;
}

FieldValues CurrentFieldValues(const Host& host) {
  FieldValues values;
  std::string error;
  if (!ReadFieldValues(ReadArbText(host, host.arbValue(kParamFieldValues)), values, error)) values.clear();
  // Stored values win outright and are not merged with those of the pick.
  if (!values.empty()) return values;
  TemplateRef stored;
  if (!ReadTemplateFile(ReadArbText(host, host.arbValue(kParamTemplateFile)), stored, error)) stored = TemplateRef();
  // A stored template means the pick is no longer the source, so its values would belong to
  // another graphic. The empty set is returned, leaving the template's own defaults.
  if (!stored.path.empty()) return values;
  auto [ref, pickValues] = ResolveLibraryPick(host);
  return ref.path.empty() ? values : pickValues;
}

const char* TriggerMenuText(const Template& t, bool full, int16_t& count) {
  std::vector<TriggerMenuItem> items = TriggerMenuItems(t.bindings);
  // The short menu has one entry per trigger, up to 16, and the full one always has 16. None comes
  // on top in both, so the full menu counts 17.
  size_t d = full ? 16 : std::min<size_t>(items.size(), 16);
  std::string text = "None";
  for (size_t b = 1; b <= d; ++b) {
    text += "|";
    // A trigger that cannot be keyed, or a number past the last one, still takes its place as "-".
    // The numbers of the others therefore stay put: a keyable Show and an unkeyable Hide give
    // "None|Show|-".
    if (b <= items.size() && items[b - 1].keyable)
      text += menuEntry(items[b - 1].name, static_cast<int>(b));
    else
      text += "-";
  }
  count = static_cast<int16_t>(d + 1);
  return triggerMenus().intern(text);
}

int16_t ValueMenuCount(const Template& t, bool full) {
  if (full) return 17;
  // Off comes first, so five fields give 6 entries; fields beyond the sixteenth are not offered.
  return static_cast<int16_t>(std::min<size_t>(ValueFieldNames(t.bindings).size(), 16) + 1);
}

const char* ValueMenuText(const Template& t, bool full) {
  std::vector<std::string> names = ValueFieldNames(t.bindings);
  int16_t count = ValueMenuCount(t, full);
  std::string text = "Off";
  for (int c = 1; c < count; ++c) {
    text += "|";
    // Entry c after Off is names[c - 1], so popup value 2 means names[0], which is how
    // ReadValueTracks reads it.
    text += static_cast<size_t>(c) <= names.size() ? menuEntry(names[c - 1], c) : "-";
  }
  return valueMenus().intern(text);
}

std::string TriggerNumbersText(const Template& t) {
  std::vector<TriggerMenuItem> items = TriggerMenuItems(t.bindings);
  if (items.empty()) return {};
  std::string text = "Trigger numbers:";
  // Counts like the trigger menu and stops at 16 too, so a number in this text is the number to
  // key. It can give a line such as "Trigger numbers: 1 Show, 2 Hide".
  for (size_t k = 1; k <= items.size() && k <= 16; ++k) {
    text += k == 1 ? " " : ", ";
    text += std::to_string(k) + " " + items[k - 1].name;
    if (!items[k - 1].keyable) text += " (plays as the In or Out, not a keyframe)";
  }
  return text;
}

const char* InternMenuText(const std::string& utf8) {
  std::string text = Utf8ToAnsi(utf8);
  for (char& c : text)
    if (c == '|') c = '/';
  // Counts bytes: 87 of them plus the three dots make exactly 90.
  if (text.size() > 90) text = text.substr(0, 87) + "...";
  if (text.empty()) text = "-";
  return statusTexts().intern(text);
}

PF_Err UpdateParamsUi(const Host& host) {
  const auto* suite =
      static_cast<const PF_ParamUtilsSuite3*>(host.acquireSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3));
  // From here to releaseSuite there is no early return. Errors gather in ui.error, so the suite is
  // given back on failure too; a new step has to keep to this.
  if (!suite) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  UiUpdater ui(host, suite);
  // Entry 2 of Hold is "At point", the one choice that uses the hold point.
  ui.setEnabled(kParamHoldPoint, host.popupValue(kParamHold) == 2);
  PluginState* state = CurrentPluginState();
  TemplateRef ref = CurrentTemplateRef(host);
  if (state) {
    // Used while no template can be resolved. A pick number that is still set means a graphic was
    // picked but its hand-over file could not be used.
    std::string status = PickNumber(host.sliderValue(kParamLibraryPick)) != 0
                             ? "Open the Ulvo Graphics panel to restore this graphic"
                             : "Choose a template";
    if (!ref.path.empty()) {
      std::string name = FileNameOfPath(ref.path);
      name = name.substr(0, name.find('.'));
      std::string tail = "Ready";
      {
        // The notices are shared through the plug-in state, so the lock is held while the first
        // one is copied out.
        std::lock_guard lock(state->stateLock);
        if (auto it = state->notices.find(ref.path); it != state->notices.end() && !it->second.empty())
          tail = it->second.front();
      }
      status = name + ": " + tail;
    }
    const char* text = InternMenuText(status);
    const PF_ParamDef& current = *host.param(kParamStatus);
    const char* shown = PopupTextOf(current);
    // Sent only when the text differs or the control has become enabled, which spares the host a
    // call on each refresh.
    if (!shown || std::strcmp(shown, text) != 0 || !(UiFlagsOf(current) & PF_PUI_DISABLED)) {
      PF_ParamDef copy = current;
      SetPopupMenu(copy, text, 1);
      SetUiFlags(copy, UiFlagsOf(copy) | PF_PUI_DISABLED);
      ui.update(kParamStatus, copy);
    }
  }
  // Once the slider is hidden, later refreshes skip this step.
  if (ui.error == PF_Err_NONE && !(UiFlagsOf(*host.param(kParamLibraryPick)) & PF_PUI_INVISIBLE)) {
    PF_ParamDef copy = *host.param(kParamLibraryPick);
    SetUiFlags(copy, UiFlagsOf(copy) | PF_PUI_INVISIBLE);
    ui.update(kParamLibraryPick, copy);
  }
  // Entry 5 is "Custom"; with the other sizes the width and height fields have no use.
  bool custom = host.popupValue(kParamDesignSize) == 5;
  ui.setEnabled(kParamDesignWidth, custom);
  ui.setEnabled(kParamDesignHeight, custom);
  if (ui.error == PF_Err_NONE && state && !ref.path.empty()) {
    if (std::shared_ptr<const Template> t = LoadTemplate(state->loader, ref.path).loaded) {
      int16_t shortCount = static_cast<int16_t>(std::min<size_t>(TriggerMenuItems(t->bindings).size(), 16) + 1);
      // A chosen number must keep an entry in the menu. With three triggers the short menu has 4
      // entries, so a stored value of 9 calls for the full one.
      bool full = host.popupValue(kParamTrigger) > shortCount;
      // A refused short menu is not yet an error: the second round offers the full 17 entries, the
      // count the parameter was created with. If that is refused as well, the command fails.
      for (int attempt = 0; attempt < 2; ++attempt, full = true) {
        int16_t count = 0;
        const char* text = TriggerMenuText(*t, full, count);
        bool called = false;
        bool accepted = offerMenu(host, ui, kParamTrigger, text, count, called);
        if (called)
          LogDebug("trigger menu: " + std::to_string(count) + " items, " + (accepted ? "accepted" : "refused"));
        if (accepted) break;
        if (full) {
          ui.error = PF_Err_INTERNAL_STRUCT_DAMAGED;
          break;
        }
      }
      for (int k = 1; k <= 6 && ui.error == PF_Err_NONE; ++k) {
        int32_t index = ValueFieldParam(k);
        // The same rule for each value field: two fields give 3 entries, so a stored choice of 5
        // keeps the full menu.
        bool fullValues = host.popupValue(index) > ValueMenuCount(*t, false);
        for (int attempt = 0; attempt < 2; ++attempt, fullValues = true) {
          const char* text = ValueMenuText(*t, fullValues);
          bool called = false;
          if (offerMenu(host, ui, index, text, ValueMenuCount(*t, fullValues), called)) break;
          if (fullValues) {
            ui.error = PF_Err_INTERNAL_STRUCT_DAMAGED;
            break;
          }
        }
      }
    }
  }
  // A slider is usable only while its field menu is on something other than Off.
  for (int k = 1; k <= 6; ++k) ui.setEnabled(ValueSliderParam(k), host.popupValue(ValueFieldParam(k)) >= 2);
  host.releaseSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  return ui.error;
}

static PF_Err TakeLibraryPick(const Host& host, const char* word) {
  uint32_t pick = PickNumber(host.sliderValue(kParamLibraryPick));
  if (pick == 0) return PF_Err_NONE;
  std::string prefix = "library pick " + std::to_string(pick) + " (" + word + "): ";
  TemplateRef ref;
  std::string error, text = ReadPickHandOver(pick);
  // Without a usable hand-over file the pick number stays in the slider, so the status text can
  // point to the panel and a later call can still resolve it.
  if (text.empty() || !ReadTemplateFile(text, ref, error) || ref.path.empty()) {
    LogDebug(prefix + "no hand-over file");
    return PF_Err_NONE;
  }
  if (std::shared_ptr<const Template> t = loadCurrent(ref)) {
    // When the template loads now, its current hashes replace those in the hand-over file;
    // otherwise the handed-over ones stay.
    ref.sha256 = t->sha256;
    ref.sidecarSha256 = t->sidecarSha256;
  }
  // A time that came with the hand-over file is kept.
  if (ref.pickedAt == 0) ref.pickedAt = NowMilliseconds();
  // The template is stored before the number is cleared. If storing fails, the pick is still there
  // and the effect does not lose its source.
  if (PF_Err e = SetArbParam(host, kParamTemplateFile, WriteTemplateFile(ref)); e != PF_Err_NONE) return e;
  host.setSliderValue(kParamLibraryPick, 0);
  host.markChanged(kParamLibraryPick);
  LogDebug(prefix + "stored in the effect");
  host.addOutFlags(PF_OutFlag_FORCE_RERENDER | PF_OutFlag_REFRESH_UI);
  return PF_Err_NONE;
}

PF_Err UserChangedParam(const Host& host, int32_t index) {
  PluginState* state = CurrentPluginState();
  if (!state) return PF_Err_NONE;
  void* owner = host.mainWindow();
  constexpr int32_t kRerender = PF_OutFlag_FORCE_RERENDER | PF_OutFlag_REFRESH_UI;
  if (index == kParamLibraryPick) return TakeLibraryPick(host, "changed");
  if (index == kParamTemplate) {
    std::string path = ChooseTemplateFile(owner, CurrentTemplateRef(host).path);
    // An empty path means that no file was chosen, so the stored template stays.
    if (path.empty()) return PF_Err_NONE;
    TemplateLoadResult loaded = LoadTemplate(state->loader, path);
    // A template that does not load is reported in a message and not stored; the command itself
    // succeeds, so the host shows no error of its own.
    if (loaded.status != 0) {
      ShowMessage(owner, LoadStatusMessage(loaded.status, path));
      return PF_Err_NONE;
    }
    // The hashes of the template as loaded now are kept beside its path; the fields branch passes
    // them to TemplateChanged.
    TemplateRef ref{path, loaded.loaded->sha256, loaded.loaded->sidecarSha256, NowMilliseconds()};
    PF_Err e = SetArbParam(host, kParamTemplateFile, WriteTemplateFile(ref));
    if (e == PF_Err_NONE) host.addOutFlags(kRerender);
    return e;
  }
  if (index == kParamFields) {
    TemplateRef ref = CurrentTemplateRef(host);
    if (ref.path.empty()) {
      ShowMessage(owner, "Choose a template first");
      return PF_Err_NONE;
    }
    TemplateLoadResult loaded = LoadTemplate(state->loader, ref.path);
    if (loaded.status != 0) {
      ShowMessage(owner, LoadStatusMessage(loaded.status, ref.path));
      return PF_Err_NONE;
    }
    std::vector<std::string> notices;
    if (std::string numbers = TriggerNumbersText(*loaded.loaded); !numbers.empty()) notices.push_back(numbers);
    if (TemplateChanged(ref, *loaded.loaded)) notices.push_back("The template changed since it was chosen");
    {
      // The notices are copied and the lock is released before the window opens, so threads that
      // need the state do not wait for the user.
      std::lock_guard lock(state->stateLock);
      if (auto it = state->notices.find(ref.path); it != state->notices.end())
        notices.insert(notices.end(), it->second.begin(), it->second.end());
    }
    FieldValues stored = CurrentFieldValues(host), working = stored;
    if (ShowFieldsWindow(owner, FileNameOfPath(ref.path), loaded.loaded->bindings, stored, notices, working)) {
      std::string edited = WriteFieldValues(working);
      // Compares the written forms, so closing the window without a real change stores nothing and
      // causes no new rendering.
      if (edited != WriteFieldValues(stored)) {
        PF_Err e = SetArbParam(host, kParamFieldValues, edited);
        if (e != PF_Err_NONE) return e;
        host.addOutFlags(PF_OutFlag_FORCE_RERENDER);
      }
    }
    return PF_Err_NONE;
  }
  for (int k = 1; k <= 6; ++k) {
    if (index != ValueFieldParam(k)) continue;
    int32_t choice = host.popupValue(index);
    // A slider at 0 is taken as not yet set and receives a starting value; any other value is the
    // user's and stays.
    if (choice >= 2 && host.sliderValue(ValueSliderParam(k)) == 0) {
      if (std::shared_ptr<const Template> t = loadCurrent(CurrentTemplateRef(host))) {
        std::vector<std::string> names = ValueFieldNames(t->bindings);
        // Choice 3 needs at least two names and means names[1]. A "-" entry past the last field
        // gets no starting value.
        if (static_cast<size_t>(choice - 1) <= names.size()) {
          const std::string& name = names[choice - 2];
          double value = 0;
          FieldValues stored = CurrentFieldValues(host);
          // The number the user stored for this field comes first, and the template's default is
          // used only without one.
          if (auto it = stored.find(name); it != stored.end() && it->second.type == FieldNumber) {
            value = it->second.number;
          } else if (const TemplateField* field = FindField(t->bindings, name); field && field->hasDefault) {
            char* end = nullptr;
            double parsed = std::strtod(field->defaultText.c_str(), &end);
            // A default that does not start with a number, or that is infinite or NaN, leaves the
            // value at 0.
            if (end != field->defaultText.c_str() && std::isfinite(parsed)) value = parsed;
          }
          // The slider already stands at 0, so marking it as changed would gain nothing.
          if (value != 0) {
            host.setSliderValue(ValueSliderParam(k), value);
            host.markChanged(ValueSliderParam(k));
          }
        }
      }
    }
    host.addOutFlags(kRerender);
    return PF_Err_NONE;
  }
  // The remaining supervised parameters, Hold and Design size, need no stored change, just a new
  // frame and refreshed controls.
  host.addOutFlags(kRerender);
  return PF_Err_NONE;
}

}  // namespace ulvo::adobe
