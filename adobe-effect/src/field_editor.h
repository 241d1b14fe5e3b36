// The field editor and the plug-in's dialogs. The editor's logic (layout, rows,
// "Template's own", collecting typed values) is plain code over a small window
// model; the window system behind it is a FieldsDialogHost. On Windows that is
// Win32; this build has no window system, so the default host makes no window
// (the editor returns false, dialogs cancel) and tests install a scripted one.
#pragma once

#include "formats.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Control {
  enum Kind { Static, CheckBox, Edit, DropDown, Button, PushButton };
  Control(int id_, Kind kind_, Rect rect_, std::wstring text_ = {})
      : id(id_), kind(kind_), rect(rect_), text(std::move(text_)) {}
  int id = -1;
  Kind kind = Static;
  Rect rect;
  std::wstring text;
  bool checked = false;
  bool enabled = true;
  std::vector<std::wstring> items;  // drop-down entries
  int selection = -1;
};

class FieldsWindow;

class FieldsDialogHost {
 public:
  virtual ~FieldsDialogHost() = default;
  virtual unsigned dpi() { return 96; }
  // Shows the window modally and delivers the user's actions to it until it is
  // done; false when no window could be made.
  virtual bool runModal(FieldsWindow& window) = 0;
  virtual void showMessage(void* owner, const std::wstring& text) = 0;
  // The colour dialog: the chosen 0x00RRGGBB, or none when cancelled.
  virtual std::optional<uint32_t> chooseColour(void* owner, uint32_t initialRgb, std::array<uint32_t, 16>& custom) = 0;
  // The open-file dialog; empty when cancelled.
  virtual std::wstring chooseFile(void* owner, const std::wstring& filter, const std::wstring& initial) = 0;
};

// Installs the window system (null: the default, which makes no windows).
void SetFieldsDialogHost(std::shared_ptr<FieldsDialogHost> host);
FieldsDialogHost& CurrentDialogHost();

struct FieldRow {
  TemplateField field;
  int own = -1;  // control index of "Template's own", -1 none
  int editor = -1;
  int button = -1;
};

// The editor window's state and its window procedure.
class FieldsWindow {
 public:
  FieldsWindow(void* owner, const TemplateBindings& bindings, FieldValues& values);
  std::wstring title;
  int clientWidth = 0, clientHeight = 0;
  std::vector<Control> controls;
  std::vector<FieldRow> rows;
  bool done = false;
  bool accepted = false;
  int focus = -1;  // control index with the keyboard focus

  void build(const std::string& templateName, const std::vector<std::string>& notices, unsigned dpi);
  // The window procedure's commands: 1 OK, 2 Cancel, 1000 + 4i (+1, +2) row controls.
  void command(int id);
  void close() { done = true; }
  Control* byId(int id);

 private:
  bool collectFieldEdits();
  void setRowOwn(FieldRow& row, bool own);
  void* owner_;
  const TemplateBindings& bindings_;
  FieldValues& values_;
};

bool ShowFieldsWindow(void* owner, const std::string& templateName, const TemplateBindings& bindings,
                      const FieldValues& stored, const std::vector<std::string>& notices, FieldValues& working);
std::string ChooseTemplateFile(void* owner, const std::string& currentPath);
void ShowMessage(void* owner, const std::string& text);
bool ParseColour(const std::string& text, uint32_t& colour);

}  // namespace ulvo::adobe
