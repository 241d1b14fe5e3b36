// Script inputs: custom properties of a scripted object whose values reach
// the object's script instance as fields named after the inputs. Each input
// hands its value over when the instance is made (before its init) and again
// whenever the value changes, then asks its object for an update. Data binds
// give inputs their values whatever key they name: the input takes the bound
// value of its own kind and ignores the others.
#pragma once
#include <cstdint>
#include <string>

#include "rive/generated/script_input_artboard_base.hpp"
#include "rive/generated/script_input_boolean_base.hpp"
#include "rive/generated/script_input_color_base.hpp"
#include "rive/generated/script_input_number_base.hpp"
#include "rive/generated/script_input_string_base.hpp"
#include "rive/generated/script_input_trigger_base.hpp"
#include "rive/generated/script_input_view_model_property_base.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace rive {
class ContainerComponent;
class DataValue;
class File;
class ScriptBackend;
class ScriptedObject;

class ScriptInput {
 public:
  virtual ~ScriptInput() = default;
  ScriptedObject* scriptOwner() const { return m_owner; }
  void scriptOwner(ScriptedObject* owner) { m_owner = owner; }
  // Hands the value to the owner's script instance; nothing without one.
  void send();
  // A data bind's value (of the file `file`).
  virtual void bindValue(const DataValue& value, const File* file) = 0;

 protected:
  virtual void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) = 0;
  virtual const std::string& inputName() const = 0;
  // The value moved: the script gets it and its object an update.
  void changed();
  // Joins the scripted object the input's parent is (artboard instances
  // clone inputs without their owners' lists).
  static void joinParent(Core* input, ContainerComponent* parent);

 private:
  ScriptedObject* m_owner = nullptr;
};

// The script-input part of `object`, or null.
ScriptInput* scriptInputOf(Core* object);

// What every kind shares: it joins the scripted object it is a child of once
// its parent is resolved (the import has already joined inputs written out
// of place), and its name is the field's.
template <typename Base>
class ScriptInputKind : public Base, public ScriptInput {
 public:
  StatusCode onAddedDirty(CoreContext* context) override {
    const StatusCode code = Base::onAddedDirty(context);
    if (code == StatusCode::Ok) joinParent(this, this->parent());
    return code;
  }

 protected:
  const std::string& inputName() const override { return this->name(); }
};

class ScriptInputNumber : public ScriptInputKind<ScriptInputNumberBase> {
 public:
  void bindValue(const DataValue& value, const File* file) override;

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;
  void propertyValueChanged() override { changed(); }
};

class ScriptInputBoolean : public ScriptInputKind<ScriptInputBooleanBase> {
 public:
  void bindValue(const DataValue& value, const File* file) override;

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;
  void propertyValueChanged() override { changed(); }
};

class ScriptInputString : public ScriptInputKind<ScriptInputStringBase> {
 public:
  void bindValue(const DataValue& value, const File* file) override;

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;
  void propertyValueChanged() override { changed(); }
};

// No value key in files: a colour input has only what a bind gives it.
class ScriptInputColor : public ScriptInputKind<ScriptInputColorBase> {
 public:
  void bindValue(const DataValue& value, const File* file) override;
  uint32_t colorValue() const { return m_color; }

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;

 private:
  uint32_t m_color = 0xFF000000;
};

// Calls the script's method of the input's name when a bound trigger
// fires; the count a bind first meets is only recorded.
class ScriptInputTrigger : public ScriptInputKind<ScriptInputTriggerBase> {
 public:
  void bindValue(const DataValue& value, const File* file) override;

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;

 private:
  uint32_t m_count = 0;
  bool m_hasCount = false;
};

// The script gets a fresh instance of the bound artboard.
class ScriptInputArtboard : public ScriptInputKind<ScriptInputArtboardBase>,
                            public ArtboardReferencer,
                            public FileReferencer {
 public:
  void bindValue(const DataValue& value, const File* file) override;

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;
};

// The script gets a `ViewModel` of the view-model instance bound to it.
class ScriptInputViewModelProperty : public ScriptInputKind<ScriptInputViewModelPropertyBase> {
 public:
  void bindValue(const DataValue& value, const File* file) override;
  ViewModelInstance* boundInstance() const { return m_value.referenceViewModelInstance(); }

 protected:
  void sendTo(ScriptBackend& backend, uint32_t instance, const char* name) override;

 private:
  // Holds the bound instance in the form the backends take.
  ViewModelInstanceViewModel m_value;
};
}  // namespace rive
