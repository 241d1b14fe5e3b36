/*
 * Lays out the template's fields as rows of controls, applies the user's commands to them and
 * turns the result back into typed field values. ShowFieldsWindow builds the window over a working
 * copy, and the installed host then runs it and feeds it command ids. OK checks the rows and
 * replaces the values only if they all pass; otherwise the window stays open. Rows refer to their
 * controls by index, and the ids given out in build are decoded again in command.
 */
#include "field_editor.h"

#include "text_util.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <mutex>

namespace ulvo::adobe {

namespace {

// No window system in this build: no window, dialogs cancel, messages go to stderr.
class NoWindows final : public FieldsDialogHost {
 public:
  bool runModal(FieldsWindow&) override { return false; }
  void showMessage(void*, const std::wstring& text) override {
    std::fprintf(stderr, "Ulvo Graphic: %s\n", Utf16ToUtf8(text).c_str());
  }
  std::optional<uint32_t> chooseColour(void*, uint32_t, std::array<uint32_t, 16>&) override { return std::nullopt; }
  std::wstring chooseFile(void*, const std::wstring&, const std::wstring&) override { return {}; }
};

// Guards the installed pointer only, not the calls made on the host.
std::mutex hostMutex;
std::shared_ptr<FieldsDialogHost>& installedHost() {
  static std::shared_ptr<FieldsDialogHost> host = std::make_shared<NoWindows>();
  return host;
}

// The colour dialog's custom colours live for the process.
std::array<uint32_t, 16> customColours{};

// Adding 48, half of 96, rounds to the nearest pixel: 18 at 120 dpi is 22.5 and becomes 23. The
// product is formed in 64 bits so it cannot overflow an int.
int scaled(int length, unsigned dpi) { return static_cast<int>((int64_t(length) * dpi + 48) / 96); }

std::wstring numberText(double v) {
  char buffer[40];
  // Seventeen significant digits bring the same double back when the text is parsed, at the cost
  // of 0.1 showing as 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return Utf8ToUtf16(buffer);
}

std::wstring colourText(uint32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%08X", c);
  return Utf8ToUtf16(buffer);
}

}  // namespace

void SetFieldsDialogHost(std::shared_ptr<FieldsDialogHost> host) {
  std::lock_guard lock(hostMutex);
  // Null is replaced by a new NoWindows, so CurrentDialogHost has an object to dereference.
  installedHost() = host ? std::move(host) : std::make_shared<NoWindows>();
}

FieldsDialogHost& CurrentDialogHost() {
  std::lock_guard lock(hostMutex);
  // The reference does not keep the host alive, so a host must not be replaced while one of its
  // dialogs is running.
  return *installedHost();
}

// Drops whitespace anywhere and one leading #, then wants six or eight hex digits. Six digits get
// full alpha: "#12 34 56" gives 0xFF123456. On failure colour is left as it was.
bool ParseColour(const std::string& text, uint32_t& colour) {
  std::string s;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) s += c;
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() != 6 && s.size() != 8) return false;
  // Only hexadecimal digits: a sign or "0x" inside the digits is refused.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  uint32_t value = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
  colour = s.size() == 6 ? (0xFF000000u | value) : value;
  return true;
}

// Bindings and values are held by reference and must outlive the window; an accepted OK writes
// into the caller's values.
FieldsWindow::FieldsWindow(void* owner, const TemplateBindings& bindings, FieldValues& values)
    : owner_(owner), bindings_(bindings), values_(values) {}

// The pointer goes stale when controls grows. Labels share the id -1, so only ids given to
// interactive controls identify one control.
Control* FieldsWindow::byId(int id) {
  for (Control& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

void FieldsWindow::setRowOwn(FieldRow& row, bool own) {
  if (row.own >= 0) controls[row.own].checked = own;
  if (row.editor >= 0) controls[row.editor].enabled = !own;
  if (row.button >= 0) controls[row.button].enabled = !own;
}

void FieldsWindow::build(const std::string& templateName, const std::vector<std::string>& notices, unsigned dpi) {
  std::vector<std::string> lines = notices;
  std::string kept;
  for (const auto& [path, value] : values_) {
    // Values for fields the template lacks are only announced. They stay in values_, and
    // collectFieldEdits starts from a copy of it, so they survive an OK.
    if (FindField(bindings_, path)) continue;
    kept += (kept.empty() ? "" : ", ") + path;
  }
  if (!kept.empty()) lines.push_back("Kept, not in this template: " + kept);
  const int M = scaled(12, dpi), R = scaled(28, dpi), S = scaled(170, dpi), U = scaled(330, dpi), B = scaled(80, dpi),
            T = scaled(130, dpi), C = scaled(24, dpi), L = scaled(18, dpi), H = M / 2;
  const int W = 4 * M + S + U + B + T;
  clientWidth = W;
  size_t fieldCount = bindings_.fields.size();
  // Counts at least one row, to leave room for the "no fields" line, and a fourth margin when
  // notices need a gap below them.
  clientHeight = scaled(30, dpi) + L * static_cast<int>(lines.size()) +
                 R * static_cast<int>(std::max<size_t>(1, fieldCount)) + (lines.empty() ? 3 : 4) * M;
  title = Utf8ToUtf16("Ulvo fields: " + templateName);
  // Returns an index because a pointer would break as soon as the vector reallocates.
  auto add = [this](Control c) {
    controls.push_back(std::move(c));
    return static_cast<int>(controls.size() - 1);
  };
  int y = M;
  for (const std::string& line : lines) {
    add({-1, Control::Static, {M, y, W - 2 * M, L}, Utf8ToUtf16(line)});
    y += L;
  }
  if (!lines.empty()) y += M;
  if (fieldCount == 0) add({-1, Control::Static, {M, y, W - 2 * M, scaled(20, dpi)}, L"This template has no fields."});
  for (size_t i = 0; i < fieldCount; ++i) {
    const TemplateField& field = bindings_.fields[i];
    // Each field reserves four ids: field 2 has 1008 for "Template's own", 1009 for the editor and
    // 1010 for the button. The command method reverses this with / 4 and % 4.
    int base = 1000 + 4 * static_cast<int>(i);
    FieldRow row;
    row.field = field;
    add({-1, Control::Static, {M, y, S, C}, Utf8ToUtf16(field.name)});
    auto stored = values_.find(field.name);
    // A stored value whose type no longer matches the field is ignored: the row shows the default
    // with "Template's own" ticked, so an OK erases the stored value.
    bool hasStored = stored != values_.end() && field.type == FieldTypeName(stored->second.type);
    const int editorX = 2 * M + S;
    bool editable = true;
    if (field.type == "boolean") {
      Control box{base + 1, Control::CheckBox, {editorX, y, U, C}};
      box.checked = hasStored ? stored->second.flag : field.defaultText == "true";
      row.editor = add(box);
    } else if (field.type == "enum") {
      Control list{base + 1, Control::DropDown, {editorX, y, U, scaled(200, dpi)}};
      const std::string& wanted = hasStored ? stored->second.text : field.defaultText;
      for (size_t k = 0; k < field.options.size(); ++k) {
        list.items.push_back(Utf8ToUtf16(field.options[k]));
        // If no option equals the wanted text, the selection stays -1, which collectFieldEdits
        // treats like "Template's own".
        if (field.options[k] == wanted) list.selection = static_cast<int>(k);
      }
      row.editor = add(list);
    } else if (field.type == "string" || field.type == "number" || field.type == "color" || field.type == "image") {
      bool hasButton = field.type == "color" || field.type == "image";
      // Without a button the editor also takes the button's gap and width, so both layouts end at
      // the same x.
      Control edit{base + 1, Control::Edit, {editorX, y, hasButton ? U : U + H + B, C}};
      if (hasStored) {
        const FieldValue& v = stored->second;
        edit.text = v.type == FieldNumber  ? numberText(v.number)
                    : v.type == FieldColor ? colourText(v.colour)
                                           : Utf8ToUtf16(v.text);
      } else {
        edit.text = Utf8ToUtf16(field.defaultText);
      }
      row.editor = add(edit);
      if (hasButton)
        row.button = add({base + 2,
                          Control::Button,
                          {editorX + H + U, y, B, C},
                          field.type == "color" ? L"\u2026" : L"Browse\u2026"});
    } else {
      // An unsupported type still gets a row, because command takes the row index from the field
      // index. Its own stays -1, so collecting skips it and a stored value is kept.
      add({-1, Control::Static, {editorX, y, U, C}, Utf8ToUtf16("(" + field.type + ": not editable here yet)")});
      editable = false;
    }
    if (editable) {
      row.own = add({base, Control::CheckBox, {editorX + H + U + B + H, y, T, C}, L"Template's own"});
      rows.push_back(row);
      setRowOwn(rows.back(), !hasStored);
    } else {
      rows.push_back(row);
    }
    y += R;
  }
  add({1, Control::PushButton, {W - 2 * 90 - H - M, y + M, 90, 30}, L"OK"});
  add({2, Control::PushButton, {W - M - 90, y + M, 90, 30}, L"Cancel"});
}

void FieldsWindow::command(int id) {
  if (id == 1) {
    // When a value is refused, done stays false and the user can correct it.
    if (collectFieldEdits()) done = accepted = true;
    return;
  }
  if (id == 2) {
    done = true;
    return;
  }
  // Must come before the subtraction, since a negative result would turn into a huge index.
  if (id < 1000) return;
  size_t index = static_cast<size_t>((id - 1000) / 4);
  if (index >= rows.size()) return;
  FieldRow& row = rows[index];
  int part = (id - 1000) % 4;
  if (part == 0 && row.own >= 0) {
    // The host must have updated the checkbox's checked state before it sends the command; this
    // only reads it.
    setRowOwn(row, controls[row.own].checked);
  } else if (part == 2 && row.button >= 0 && row.editor >= 0) {
    Control& edit = controls[row.editor];
    FieldsDialogHost& host = CurrentDialogHost();
    if (row.field.type == "color") {
      uint32_t colour = 0xFF000000u;
      // Text that is not a colour opens the dialog on opaque black.
      if (!ParseColour(Utf16ToUtf8(edit.text), colour)) colour = 0xFF000000u;
      // The dialog handles only RGB, so alpha comes from the old text: #80112233 with 445566
      // picked becomes #80445566. A cancel changes nothing.
      if (std::optional<uint32_t> rgb = host.chooseColour(this, colour & 0xFFFFFF, customColours))
        edit.text = colourText((colour & 0xFF000000u) | (*rgb & 0xFFFFFF));
    } else if (row.field.type == "image") {
      std::wstring path = host.chooseFile(
          this, L"Pictures (*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff)|*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff", edit.text);
      if (!path.empty()) edit.text = path;
    }
  }
}

bool FieldsWindow::collectFieldEdits() {
  // Edits go into a copy, so a bad value in a later row leaves values_ untouched.
  FieldValues copy = values_;
  for (FieldRow& row : rows) {
    if (row.own < 0) continue;
    const std::string& path = row.field.name;
    if (controls[row.own].checked) {
      // A value that is absent means the template's own applies, so ticking the box removes the
      // entry.
      copy.erase(path);
      continue;
    }
    const Control& editor = controls[row.editor];
    std::string text = Utf16ToUtf8(editor.text);
    std::string failure;
    FieldValue value;
    const std::string& type = row.field.type;
    if (type == "string") {
      value.type = FieldString;
      value.text = text;
    } else if (type == "number") {
      char* end = nullptr;
      double number = std::strtod(text.c_str(), &end);
      bool ok = end != text.c_str() && std::isfinite(number);
      // Only spaces and tabs may follow the number: "12 " passes, "12 px" fails. Empty text and
      // infinities were already refused above.
      for (const char* p = end; ok && p && *p; ++p)
        if (*p != ' ' && *p != '\t') ok = false;
      if (!ok) failure = path + ": \"" + text + "\" is not a number";
      value.type = FieldNumber;
      value.number = number;
    } else if (type == "boolean") {
      value.type = FieldBoolean;
      value.flag = editor.checked;
    } else if (type == "color") {
      value.type = FieldColor;
      if (!ParseColour(text, value.colour)) failure = path + ": write a colour as #RRGGBB or #AARRGGBB";
    } else if (type == "enum") {
      if (editor.selection < 0 || static_cast<size_t>(editor.selection) >= row.field.options.size()) {
        copy.erase(path);
        continue;
      }
      value.type = FieldEnum;
      value.text = row.field.options[static_cast<size_t>(editor.selection)];
    } else if (type == "image") {
      // An empty path counts as no choice and falls back to the template's own picture.
      if (text.empty()) {
        copy.erase(path);
        continue;
      }
      value.type = FieldImage;
      value.text = text;
    }
    if (!failure.empty()) {
      CurrentDialogHost().showMessage(this, Utf8ToUtf16(failure));
      // Points at the editor of the first bad row; the rows after it are not checked in this pass.
      focus = row.editor;
      return false;
    }
    copy[path] = value;
  }
  values_ = std::move(copy);
  return true;
}

bool ShowFieldsWindow(void* owner, const std::string& templateName, const TemplateBindings& bindings,
                      const FieldValues& stored, const std::vector<std::string>& notices, FieldValues& working) {
  working = stored;
  FieldsDialogHost& host = CurrentDialogHost();
  FieldsWindow window(owner, bindings, working);
  window.build(templateName, notices, host.dpi());
  bool shown = host.runModal(window);
  // A true result from runModal only means that the window was shown; accepted tells OK from
  // Cancel. In the other cases working is set back to stored.
  if (!shown || !window.accepted) {
    working = stored;
    return false;
  }
  return true;
}

std::string ChooseTemplateFile(void* owner, const std::string& currentPath) {
  std::wstring initial = Utf8ToUtf16(currentPath);
  // A path of 1040 or more UTF-16 units is not passed on, and the dialog opens without an initial
  // file.
  if (initial.size() >= 1040) initial.clear();
  return Utf16ToUtf8(CurrentDialogHost().chooseFile(
      owner, L"Ulvo graphic (*.ulvoplay)|*.ulvoplay|Rive file with a field file (*.riv)|*.riv", initial));
}

void ShowMessage(void* owner, const std::string& text) { CurrentDialogHost().showMessage(owner, Utf8ToUtf16(text)); }

}  // namespace ulvo::adobe
