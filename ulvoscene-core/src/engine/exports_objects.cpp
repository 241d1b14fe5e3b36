// Artboard objects by index: their count, a fixed record of each one, and
// the colour and number setters that edit them without a view model.
#include <cmath>
#include <cstring>

#include "export_frame.h"
#include "rive/artboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/drawable.hpp"
#include "rive/transform_component.hpp"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

// Reads and edits the objects of the current artboard by their index. A read zeroes a record,
// fills the fields that fit the object's type and copies it out; a write checks the property key
// against the object, converts the value to the property's type, then advances the artboard by
// zero seconds so the change takes effect without moving time. The record's layout is shared with
// callers outside this library, so its size and these offsets must not shift.
static_assert(sizeof(UlvoSceneObjectRecord) == 224, "the object record is 224 bytes");
static_assert(offsetof(UlvoSceneObjectRecord, colorArgb) == 80, "colour at 80");
static_assert(offsetof(UlvoSceneObjectRecord, activeComponentId) == 148, "active component at 148");
static_assert(offsetof(UlvoSceneObjectRecord, gradient1107) == 220, "last gradient field at 220");

namespace {
// Kinds of objects the record knows, by core type key.
enum Kind : uint16_t {
  kArtboard = 1,
  kStraightVertex = 5,
  kCubicDetached = 6,
  kRectangle = 7,
  kDrawable = 13,
  kPathVertex = 14,
  kParametricPath = 15,
  kSolidColor = 18,
  kGradientStop = 19,
  kLinearGradient = 22,
  kStroke = 24,
  kCubicAsymmetric = 34,
  kCubicMirrored = 35,
  kTransformComponent = 38,
  kTrimPath = 47,
  kPolygon = 51,
  kStar = 52,
  kWorldTransformComponent = 91,
  kImage = 100,
  kMeshVertex = 108,
  kText = 134,
  kSolo = 147,
  kLayoutComponent = 409,
  kDashPath = 506,
  kDash = 507,
  kFeather = 533,
  kTextStyle = 573,
};

// The artboard owns the object, so the pointer is for use within the call. Null covers a missing
// artboard, an index past the end and an empty slot in the list, and callers must check for it.
rive::Core* objectAt(SceneEngine* engine, uint32_t index) {
  if (!engine->artboard || index >= engine->artboard->objectCount()) return nullptr;
  return engine->artboard->objects()[index];
}

// Expects a zeroed record and writes just the fields that apply, so 0 also stands for a field the
// object does not have. The branches are not exclusive, and their order matters where two write
// the same field.
void fillRecord(rive::Core* o, UlvoSceneObjectRecord& r) {
  using S = rive::CoreSchema;
  // True for base types as well: a rectangle passes as a rectangle, a parametric path and a
  // transform component, and so collects the fields of all three.
  auto is = [&](uint16_t kind) { return o->isTypeOf(kind); };
  auto d = [&](int key) { return S::getDoubleProperty(o, key); };
  auto u = [&](int key) { return S::getUintProperty(o, key); };
  r.coreType = o->typeKey();
  if (is(kWorldTransformComponent)) {
    if (is(kTransformComponent)) {
      const rive::Mat2D& m = static_cast<rive::TransformComponent*>(o)->worldTransform();
      r.worldXx = m.xx(), r.worldXy = m.xy(), r.worldYx = m.yx(), r.worldYy = m.yy();
      r.worldTx = m.tx(), r.worldTy = m.ty();
    }
    // Opacity belongs to the wider world transform kind, so it is read even for objects that have
    // no matrix of their own to report.
    r.opacity = d(18);
  }
  if (is(kTransformComponent)) {
    const auto* t = static_cast<rive::TransformComponent*>(o);
    r.x = t->localX(), r.y = t->localY();
    r.rotation = d(15), r.scaleX = d(16), r.scaleY = d(17);
  }
  if (is(kParametricPath)) {
    r.width = d(20), r.height = d(21), r.originX = d(123), r.originY = d(124);
    if (is(kRectangle)) r.cornerRadius = d(31);
    if (is(kPolygon)) r.points = u(125);
    if (is(kStar)) r.innerRadius = d(127);
  }
  if (is(kSolidColor)) r.colorArgb = S::getColorProperty(o, 37);
  if (is(kGradientStop)) r.colorArgb = S::getColorProperty(o, 38), r.stopPosition = d(39);
  if (is(kLinearGradient)) {
    r.gradientStartX = d(42), r.gradientStartY = d(33), r.gradientEndX = d(34), r.gradientEndY = d(35);
    r.gradientOpacity = d(46);
    r.gradient1103 = d(1103), r.gradient1104 = d(1104), r.gradient1105 = d(1105);
    r.gradient1106 = d(1106), r.gradient1107 = d(1107);
  }
  if (is(kStroke)) r.thickness = d(47);
  if (is(kTrimPath)) r.trimStart = d(114), r.trimEnd = d(115), r.trimOffset = d(116);
  if (is(kDashPath)) r.dashPathOffset = d(690);
  if (is(kFeather)) r.feather749 = d(749), r.feather750 = d(750), r.feather751 = d(751);
  if (is(kDash)) r.dashLength = d(692);
  if (is(kTextStyle)) r.fontSize = d(274), r.letterSpacing = d(390), r.lineHeight = d(370);
  // This must follow the transform branch, whose x and y it sets back to 0. Artboards also count
  // as layouts and are left out, so they keep the values given above.
  if (is(kLayoutComponent) && !is(kArtboard)) {
    // No layout pass runs here, so a layout's bounds are its own size.
    r.x = 0, r.y = 0, r.width = d(7), r.height = d(8), r.originX = 0, r.originY = 0;
  }
  if (is(kText)) {
    // Texts are not shaped here: their laid-out bounds are empty.
    r.width = 0, r.height = 0, r.originX = d(366), r.originY = d(367);
  }
  if (is(kDrawable)) r.hidden = static_cast<rive::Drawable*>(o)->isHidden() ? 1 : 0;
  if (is(kSolo)) r.activeComponentId = u(296);
  if (is(kImage)) {
    r.image974 = u(974), r.image1076 = u(1076), r.image1077 = u(1077), r.image1078 = u(1078);
    r.image975 = d(975), r.image976 = d(976);
  }
  if (is(kPathVertex)) {
    r.x = d(24), r.y = d(25);
    if (is(kStraightVertex)) r.cornerRadius = d(26);
    // Mirrored handles share one distance, so both fields get the same number. Detached handles
    // have separate rotations and distances, while asymmetric ones share the rotation alone.
    if (is(kCubicMirrored)) r.rotation = d(82), r.inDistance = r.outDistance = d(83);
    if (is(kCubicDetached)) r.inRotation = d(84), r.inDistance = d(85), r.outRotation = d(86), r.outDistance = d(87);
    if (is(kCubicAsymmetric)) r.rotation = d(79), r.inDistance = d(80), r.outDistance = d(81);
  }
  if (is(kMeshVertex)) r.x = d(24), r.y = d(25);
}

// A number as an unsigned property: rounded half away from zero, 0 at or
// below zero. NaN and values past the range are refused rather than turned
// into an arbitrary integer.
bool toUint(float value, uint32_t& out) {
  if (std::isnan(value)) return false;
  // Rounding comes before the range test: 2.5 becomes 3 and -0.4 becomes 0. A float cannot hold
  // 4294967295 exactly and turns it into 4294967296, which is refused; the largest float that
  // passes is 4294967040.
  const double rounded = std::round(static_cast<double>(value));
  if (rounded > 4294967295.0) return false;
  out = rounded <= 0.0 ? 0u : static_cast<uint32_t>(rounded);
  return true;
}

// The signed keys: grid columns (16-bit) and the integer keyframe (32-bit).
bool toSigned(int key, float value, int32_t& out) {
  if (std::isnan(value)) return false;
  const double rounded = std::round(static_cast<double>(value));
  // Key 1068 gets the full 32-bit range and any other key the 16-bit one. There 32767.4 rounds to
  // 32767 and passes, while 32767.5 rounds to 32768 and is refused.
  const double lo = key == 1068 ? -2147483648.0 : -32768.0, hi = key == 1068 ? 2147483647.0 : 32767.0;
  if (rounded < lo || rounded > hi) return false;
  out = static_cast<int32_t>(rounded);
  return true;
}
}  // namespace

namespace ulvo {
int32_t setObjectColor(SceneEngine* engine, uint32_t index, uint32_t key, uint32_t argb) {
  rive::Core* object = objectAt(engine, index);
  // The key is limited before the cast to int, as 4294967295 would otherwise become -1. The
  // property functions below rely on the object having the property.
  if (object == nullptr || key > 0xFFFF || !rive::CoreSchema::objectHasProperty(object, static_cast<int>(key)))
    return 0;
  // A key that holds no colour is refused, not accepted as written.
  if (rive::CoreSchema::propertyFieldType(static_cast<int>(key)) != 3) return 0;
  // An equal colour is not written again, but the advance below still runs and the answer is still
  // 1.
  if (rive::CoreSchema::getColorProperty(object, static_cast<int>(key)) != argb)
    rive::CoreSchema::setColorProperty(object, static_cast<int>(key), argb);
  engine->injectedLossAt(5);
  engine->artboard->advance(0.0f);
  return 1;
}

int32_t setObjectNumber(SceneEngine* engine, uint32_t index, uint32_t key, float value) {
  rive::Core* object = objectAt(engine, index);
  if (object == nullptr || key > 0xFFFF || !rive::CoreSchema::objectHasProperty(object, static_cast<int>(key)))
    return 0;
  const int k = static_cast<int>(key);
  // The field type decides the conversion: 2 takes the float as it is, 4 treats anything other
  // than zero as true, and 0 is a whole number that may be refused. Colours and other types fall
  // to the default and answer 0, so a colour has to go through setObjectColor.
  switch (rive::CoreSchema::propertyFieldType(k)) {
    case 2:
      rive::CoreSchema::setDoubleProperty(object, k, value);
      break;
    case 4:
      rive::CoreSchema::setBoolProperty(object, k, value != 0.0f);
      break;
    case 0:
      if (rive::CoreSchema::isSignedProperty(k)) {
        int32_t signedValue = 0;
        // A refused number returns before the property is touched and before the artboard is
        // advanced.
        if (!toSigned(k, value, signedValue)) return 0;
        rive::CoreSchema::setIntProperty(object, k, signedValue);
      } else {
        uint32_t unsignedValue = 0;
        if (!toUint(value, unsignedValue)) return 0;
        rive::CoreSchema::setUintProperty(object, k, unsignedValue);
      }
      break;
    default:
      return 0;
  }
  engine->injectedLossAt(4);
  engine->artboard->advance(0.0f);
  return 1;
}
}  // namespace ulvo

extern "C" {

ULVOSCENE_API uint32_t UlvoScene_GetObjectCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetObjectCount>(
      engine, [](SceneEngine* e) { return e->artboard ? static_cast<uint32_t>(e->artboard->objectCount()) : 0u; });
}

ULVOSCENE_API int32_t UlvoScene_GetObjectState(UlvoSceneEngine* engine, uint32_t index, UlvoSceneObjectRecord* out) {
  return ulvo::exportFrame<ExportId::GetObjectState>(engine, [&](SceneEngine* e) {
    rive::Core* object = out != nullptr ? objectAt(e, index) : nullptr;
    if (object == nullptr) return 0;
    UlvoSceneObjectRecord record;
    // Clearing the whole struct also zeroes its padding, so no stray stack bytes reach the caller.
    // The output is written after filling is complete, and stays untouched when the answer is 0.
    std::memset(&record, 0, sizeof(record));
    fillRecord(object, record);
    *out = record;
    return 1;
  });
}

ULVOSCENE_API int32_t UlvoScene_SetObjectColor(UlvoSceneEngine* engine, uint32_t index, uint32_t propertyKey,
                                               uint32_t argb) {
  return ulvo::exportFrame<ExportId::SetObjectColor>(
      engine, [&](SceneEngine* e) { return ulvo::setObjectColor(e, index, propertyKey, argb); });
}

ULVOSCENE_API int32_t UlvoScene_SetObjectNumber(UlvoSceneEngine* engine, uint32_t index, uint32_t propertyKey,
                                                float value) {
  return ulvo::exportFrame<ExportId::SetObjectNumber>(
      engine, [&](SceneEngine* e) { return ulvo::setObjectNumber(e, index, propertyKey, value); });
}

ULVOSCENE_API int32_t UlvoScene_SetObjectNumberWritesUint(void) {
  return ulvo::exportFrameNoEngine<ExportId::SetObjectNumberWritesUint>([] { return 1; });
}

}  // extern "C"
