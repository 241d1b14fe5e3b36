// The file's data converters: the shared clone-per-bind machinery, groups,
// operations, range mapping, interpolation and triggers.
#include "rive/animation/keyframe_interpolator.hpp"
#include "rive/data_bind/converters/data_converter_interpolator.hpp"
#include "rive/data_bind/converters/data_converter_operation.hpp"
#include "rive/data_bind/converters/data_converter_range_mapper.hpp"
#include "rive/data_bind/converters/data_converter_trigger.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_converter.hpp"
#include "rive/data_bind/data_converter_group.hpp"
#include "rive/data_bind/data_converter_group_item.hpp"
#include "rive/file.hpp"
#include <algorithm>
#include <cmath>

namespace rive {
DataConverter::~DataConverter() = default;

DataValue* DataConverter::convert(DataValue* input, DataBind*) { return input; }
DataValue* DataConverter::reverseConvert(DataValue* input, DataBind*) { return input; }
bool DataConverter::advance(float) { return false; }

// Translates the target of an inner bind from the source converter to its clone. A target other
// than the converter itself gives null here.
Core* DataConverter::innerTargetFor(const Core* sourceTarget, DataConverter& clone) const {
  return sourceTarget == this ? &clone : nullptr;
}

// Builds the private copy that one bind uses; the caller owns it. The result is null if cloning
// fails or yields something other than a converter.
std::unique_ptr<DataConverter> DataConverter::instanceFor(const File* file, int depth) const {
  Core* cloned = clone();
  if (cloned == nullptr) return nullptr;
  if (!cloned->is<DataConverter>()) {
    delete cloned;
    return nullptr;
  }
  std::unique_ptr<DataConverter> copy(static_cast<DataConverter*>(cloned));
  for (const DataBind* inner : m_innerBinds) {
    std::unique_ptr<DataBind> bind(inner->cloneBind());
    if (bind == nullptr) continue;
    // Without the new target, the cloned bind would not drive the copy's own properties.
    bind->target(innerTargetFor(inner->target(), *copy));
    bind->bindToTarget();
    // One list is for walking the binds, the other owns them; both must hold the same bind.
    copy->m_innerBinds.push_back(bind.get());
    copy->m_ownedInnerBinds.push_back(std::move(bind));
  }
  copy->resolveConverters(file, depth);
  return copy;
}

// The outer bind is remembered so that later changes inside the converter can mark it dirty.
void DataConverter::bindFromContext(const DataContext* context, DataBind* bind) {
  m_bind = bind;
  for (DataBind* inner : m_innerBinds) inner->bind(context);
}

void DataConverter::updateBinds() {
  bool moved = false;
  // The |= does not short-circuit, so each inner bind is updated even after one has reported a
  // change.
  for (DataBind* inner : m_innerBinds) moved |= inner->update();
  // A changed setting alters the result for the same input, so the outer bind has to convert
  // again.
  if (moved && m_bind != nullptr) m_bind->addDirt(ComponentDirt::BindingSource);
}

void DataConverter::unbind() {
  for (DataBind* inner : m_innerBinds) inner->unbind();
  m_bind = nullptr;
}

// Groups.

Core* DataConverterGroup::clone() const {
  auto* copy = new DataConverterGroup();
  copy->copy(*this);
  copy->m_items = m_items;
  return copy;
}

// Makes an own instance of each item's converter, in item order. Without a file the group stays
// empty and passes values through; an id beyond the file's list is skipped.
void DataConverterGroup::resolveConverters(const File* file, int depth) {
  m_converters.clear();
  if (file == nullptr) return;
  for (const DataConverterGroupItem* item : m_items) {
    const uint32_t id = item->converterId();
    if (id >= file->dataConverters().size()) continue;
    const DataConverter* source = file->dataConverters()[id];
    // A group that names itself, or groups nested without end, stop here.
    if (source->is<DataConverterGroup>() && depth + 1 >= maxDepth) continue;
    if (auto converter = source->instanceFor(file, depth + 1)) m_converters.push_back(std::move(converter));
  }
}

// The last converter with a kind of its own decides; those answering DataKind::input keep what
// they are given, so the search goes on to the one before.
DataKind DataConverterGroup::outputKind() const {
  for (auto it = m_converters.rbegin(); it != m_converters.rend(); ++it) {
    const DataKind kind = (*it)->outputKind();
    if (kind != DataKind::input) return kind;
  }
  return DataKind::input;
}

// Each result feeds the next converter, so item order matters.
DataValue* DataConverterGroup::convert(DataValue* input, DataBind* bind) {
  for (auto& converter : m_converters) input = converter->convert(input, bind);
  return input;
}

// The last step is undone first. Add 2 then multiply by 3 turns 4 into 18; going back, 18 / 3 = 6
// and 6 - 2 = 4.
DataValue* DataConverterGroup::reverseConvert(DataValue* input, DataBind* bind) {
  for (auto it = m_converters.rbegin(); it != m_converters.rend(); ++it) input = (*it)->reverseConvert(input, bind);
  return input;
}

bool DataConverterGroup::advance(float elapsedSeconds) {
  bool moving = false;
  // Each converter must receive the elapsed time, even when an earlier one is already moving.
  for (auto& converter : m_converters) moving |= converter->advance(elapsedSeconds);
  return moving;
}

void DataConverterGroup::reset() {
  for (auto& converter : m_converters) converter->reset();
}

void DataConverterGroup::bindFromContext(const DataContext* context, DataBind* bind) {
  DataConverter::bindFromContext(context, bind);
  // The members get the same outer bind, so an animating member can mark it dirty itself.
  for (auto& converter : m_converters) converter->bindFromContext(context, bind);
}

void DataConverterGroup::updateBinds() {
  DataConverter::updateBinds();
  for (auto& converter : m_converters) converter->updateBinds();
}

void DataConverterGroup::unbind() {
  for (auto& converter : m_converters) converter->unbind();
  DataConverter::unbind();
}

// Operations.

float DataConverterOperation::apply(uint32_t operation, float a, float b) {
  switch (operation) {
    case add:
      return a + b;
    case subtract:
      return a - b;
    case multiply:
      return a * b;
    case divide:
      // A zero divisor gives 0 instead of an infinity or NaN.
      return b == 0.0f ? 0.0f : a / b;
    case modulo:
      // The remainder keeps the sign of a: -7 modulo 3 is -1.
      return b == 0.0f ? 0.0f : std::fmod(a, b);
  }
  return a;
}

// The result lives in the converter and is overwritten by the next conversion. Null and values
// other than numbers pass through untouched.
DataValue* DataConverterOperation::convert(DataValue* input, DataBind*) {
  if (input == nullptr || !input->isKind(DataKind::number)) return input;
  m_output.value = apply(operationType(), static_cast<DataValueNumber*>(input)->value, operationValue());
  return &m_output;
}

// Applies the opposite operation with the same operand: 10 divided by 4 is 2.5, and 2.5 times 4 is
// 10 again. Undoing a multiplication by 0 gives 0 through the zero-divisor rule.
DataValue* DataConverterOperation::reverseConvert(DataValue* input, DataBind*) {
  if (input == nullptr || !input->isKind(DataKind::number)) return input;
  const float v = static_cast<DataValueNumber*>(input)->value;
  switch (operationType()) {
    case add:
      m_output.value = apply(subtract, v, operationValue());
      break;
    case subtract:
      m_output.value = apply(add, v, operationValue());
      break;
    case multiply:
      m_output.value = apply(divide, v, operationValue());
      break;
    case divide:
      m_output.value = apply(multiply, v, operationValue());
      break;
    // A remainder cannot be undone.
    default:
      m_output.value = v;
      break;
  }
  return &m_output;
}

// Range mapping.

void DataConverterRangeMapper::bindFromContext(const DataContext* context, DataBind* bind) {
  DataConverter::bindFromContext(context, bind);
  m_interpolator.bind(context);
}

void DataConverterRangeMapper::resolveConverters(const File* file, int) {
  // No file or an id out of range leaves no shared interpolator; map then goes by
  // interpolationType.
  m_interpolator.shared(file != nullptr && interpolatorId() < file->keyframeInterpolators().size()
                            ? file->keyframeInterpolators()[interpolatorId()]
                            : nullptr);
}

// Maps v from the range a to b onto c to d. With 0 to 10 onto 100 to 200 and no curve, 5 gives t =
// 0.5 and 150; with reverse set, 2 gives t = 0.8 and 180.
float DataConverterRangeMapper::map(float v, float a, float b, float c, float d) const {
  if (c == d) return c;
  const uint32_t f = flags();
  if ((f & clampLower) != 0 && v < a)
    v = a;
  else if ((f & clampUpper) != 0 && v > b)
    v = b;
  // Tested after the clamps, so a value clamped to an end is inside the range and does not wrap.
  if ((f & wrap) != 0 && (v < a || v > b)) {
    const float m = std::fabs(b - a);
    float r = std::fmod(v, m);
    // fmod keeps the sign of v, so a negative remainder is lifted by one span: in 0 to 10, -3
    // becomes 7.
    if (r < 0.0f) r += m;
    v = std::fabs(r + a);
  }
  float t = (v - a) / (b - a);
  if ((f & reverse) != 0) t = 1.0f - t;
  const KeyFrameInterpolator* interpolator = m_interpolator.get();
  // The curve applies strictly between the ends, which therefore map exactly; values outside the
  // range continue in a straight line. With no interpolator and type 0 the map is a step: d as
  // soon as t is above 0.
  if (interpolator != nullptr && t > 0.0f && t < 1.0f)
    t = interpolator->transform(t);
  else if (interpolator == nullptr && interpolationType() == 0)
    t = t > 0.0f ? 1.0f : 0.0f;
  return (1.0f - t) * c + t * d;
}

DataValue* DataConverterRangeMapper::convert(DataValue* input, DataBind*) {
  // Null or a value that is not a number becomes 0 here, rather than passing through.
  m_output.value =
      input != nullptr && input->isKind(DataKind::number)
          ? map(static_cast<DataValueNumber*>(input)->value, minInput(), maxInput(), minOutput(), maxOutput())
          : 0.0f;
  return &m_output;
}

// Runs the same map with the ranges swapped, flags included. In the reversed linear example, 180
// gives t = 0.8, then 0.2, and so 2.
DataValue* DataConverterRangeMapper::reverseConvert(DataValue* input, DataBind*) {
  m_output.value =
      input != nullptr && input->isKind(DataKind::number)
          ? map(static_cast<DataValueNumber*>(input)->value, minOutput(), maxOutput(), minInput(), maxInput())
          : 0.0f;
  return &m_output;
}

// Interpolation.

void DataConverterInterpolator::bindFromContext(const DataContext* context, DataBind* bind) {
  DataConverter::bindFromContext(context, bind);
  m_interpolator.bind(context);
}

void DataConverterInterpolator::Animation::copyFrom(const Animation& other) {
  elapsed = other.elapsed;
  // Values are copied into the existing storage, so the two animations never share a from or to.
  if (other.from != nullptr && from != nullptr) other.from->copyInto(*from);
  if (other.to != nullptr && to != nullptr) other.to->copyInto(*to);
}

float DataConverterInterpolator::eased(float t) const {
  const KeyFrameInterpolator* interpolator = m_interpolator.get();
  return interpolator != nullptr ? interpolator->transform(t) : t;
}

DataValue* DataConverterInterpolator::convert(DataValue* input, DataBind*) {
  if (input == nullptr) return input;
  // With no duration the input shows at once. m_current follows it, so a duration set later starts
  // from the value last shown.
  if (duration() == 0.0f && m_initialized) {
    input->copyInto(*newest().from);
    input->copyInto(*newest().to);
    input->copyInto(*m_current);
    m_bIsNewest = false;
    m_a.elapsed = m_b.elapsed = 0.0f;
    return input;
  }
  // Storage is made on the first number or colour, in that kind; other kinds pass through and
  // leave the converter unprepared.
  if (!m_initialized) {
    const DataKind kind = input->isKind(DataKind::number)  ? DataKind::number
                          : input->isKind(DataKind::color) ? DataKind::color
                                                           : DataKind::none;
    if (kind == DataKind::none) return input;
    m_output = makeDataValue(kind);
    for (Animation* animation : {&m_a, &m_b}) {
      animation->from = makeDataValue(kind);
      animation->to = makeDataValue(kind);
    }
    m_current = makeDataValue(kind);
    m_initialized = true;
  }
  if (m_output == nullptr || !(input->isKind(DataKind::number) || input->isKind(DataKind::color))) return input;
  // Until two advances with positive time have been counted, inputs are taken over directly, so
  // the first values appear without easing in.
  if (m_advanceCount < 2) {
    input->copyInto(*newest().from);
    input->copyInto(*newest().to);
    input->copyInto(*m_current);
  } else if (!input->equals(*newest().to)) {
    // A new target arriving mid-flight goes to B while the running animation continues as A. If B
    // was already running, it moves into A first and the older one is dropped. When nothing is in
    // flight, A simply restarts.
    Animation* chosen = &m_a;
    if (newest().elapsed != 0.0f && !m_current->equals(*newest().to)) {
      if (m_bIsNewest) m_a.copyFrom(m_b);
      m_bIsNewest = true;
      chosen = &m_b;
    } else {
      m_bIsNewest = false;
    }
    // Starting from the value now shown avoids a jump.
    m_current->copyInto(*chosen->from);
    input->copyInto(*chosen->to);
    chosen->elapsed = 0.0f;
  }
  // Handing out a copy lets later steps write m_current without changing the value already
  // returned.
  m_current->copyInto(*m_output);
  return m_output.get();
}

void DataConverterInterpolator::stepAnimation(Animation& animation, float elapsedSeconds) {
  // Checked before time is added: an animation already at its duration lands on its exact target,
  // and if B was the newest it takes over A's place.
  if (animation.elapsed >= duration()) {
    animation.to->copyInto(*m_current);
    if (m_bIsNewest) {
      m_a.copyFrom(m_b);
      m_b.elapsed = 0.0f;
      m_bIsNewest = false;
    }
    m_a.elapsed = 0.0f;
    return;
  }
  animation.elapsed += elapsedSeconds;
  // The cap keeps a late step from overshooting: at duration 1, 0.9 s plus 0.2 s still gives t =
  // 1.
  const float t = duration() > 0.0f ? std::min(1.0f, animation.elapsed / duration()) : 1.0f;
  animation.from->interpolate(*animation.to, *m_current, eased(t));
}

void DataConverterInterpolator::step(float elapsedSeconds) {
  Animation* stepped = &m_a;
  if (m_bIsNewest) {
    // The older animation keeps running and carries B's start with it.
    const float t = duration() > 0.0f ? std::min(1.0f, m_a.elapsed / duration()) : 1.0f;
    const float e = eased(t);
    // B's start is A's present value, so the two motions blend. With linear easing, A halfway from
    // 0 to 10 gives B a start of 5; B a quarter of the way to 20 then shows 8.75.
    m_a.from->interpolate(*m_a.to, *m_b.from, e);
    if (e != 1.0f) {
      m_a.elapsed += elapsedSeconds;
      stepped = &m_b;
    } else {
      // A has arrived, so B's state becomes A and is stepped as A below, keeping its elapsed time.
      m_a.copyFrom(m_b);
      m_bIsNewest = false;
    }
  }
  stepAnimation(*stepped, elapsedSeconds);
}

bool DataConverterInterpolator::advance(float elapsedSeconds) {
  if (m_advanceCount < 2 && elapsedSeconds > 0.0f) m_advanceCount++;
  // Nothing has been converted yet, so it asks for further advances.
  if (!m_initialized) return true;
  if (m_current->equals(*newest().to) || elapsedSeconds == 0.0f) return false;
  // Taken before the step, which may reset the elapsed time or swap the animations.
  const float before = newest().elapsed;
  step(elapsedSeconds);
  // The new value reaches the target only when the bind converts again, which this dirt asks for.
  if (before < duration() && m_bind != nullptr) m_bind->addDirt(ComponentDirt::BindingSource);
  return duration() > newest().elapsed;
}

// Dropping the storage lets the next input choose its kind anew, and the first inputs are again
// taken without easing.
void DataConverterInterpolator::reset() {
  m_advanceCount = 0;
  for (Animation* animation : {&m_a, &m_b}) {
    animation->from.reset();
    animation->to.reset();
    animation->elapsed = 0.0f;
  }
  m_current.reset();
  m_bIsNewest = false;
  m_initialized = false;
}

// Triggers.

DataValue* DataConverterTrigger::convert(DataValue* input, DataBind*) {
  // A null input returns the count as it stands and keeps the remembered value.
  if (input == nullptr) return &m_output;
  // The first input is only remembered, as there is nothing to compare it with: 5, 5, 7 gives
  // counts of 0, 0, 1.
  if (m_last != nullptr && !sameDataValue(*m_last, *input)) m_output.value++;
  copyDataValue(*input, m_last);
  return &m_output;
}

// Forgetting the last value as well keeps the next input from counting as a change.
void DataConverterTrigger::reset() {
  m_last.reset();
  m_output.value = 0;
}
}  // namespace rive
