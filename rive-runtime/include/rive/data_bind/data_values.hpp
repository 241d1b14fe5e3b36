// Data values: what a data bind carries between its source (a view-model
// value), its converter and its target, tagged with the data kind that the
// bind and its converters agree on. Plain heap objects owned by their maker.
#pragma once
#include "rive/refcnt.hpp"
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rive {
class BlobAsset;
class DataEnum;
class Font;
class RenderImage;
class ViewModelInstance;
class ViewModelInstanceListItem;

enum class DataKind : uint8_t {
  none = 0,
  string = 1,
  number = 2,
  boolean = 3,
  color = 4,
  list = 5,
  enumType = 6,
  trigger = 7,
  viewModel = 8,
  integer = 9,
  symbolListIndex = 10,
  assetImage = 11,
  artboard = 12,
  assetFont = 13,
  assetBlob = 14,
  // A converter's output kinds only: the kind of its input, or any kind.
  input = 99,
  any = 100,
};

class DataValue {
 public:
  virtual ~DataValue() = default;
  virtual bool isKind(DataKind) const { return false; }
  virtual bool equals(const DataValue&) const { return false; }
  // Blends this value towards `to` by `f` into `into` (numbers and colours).
  virtual void interpolate(const DataValue& /*to*/, DataValue& /*into*/, float /*f*/) const {}
  virtual void copyInto(DataValue& /*other*/) const {}
  // The kind a bind would move this value as.
  virtual DataKind kind() const { return DataKind::none; }
};

class DataValueString : public DataValue {
 public:
  explicit DataValueString(std::string v = {}) : value(std::move(v)) {}
  bool isKind(DataKind k) const override { return k == DataKind::string; }
  DataKind kind() const override { return DataKind::string; }
  std::string value;
};

class DataValueNumber : public DataValue {
 public:
  explicit DataValueNumber(float v = 0.0f) : value(v) {}
  bool isKind(DataKind k) const override { return k == DataKind::number; }
  DataKind kind() const override { return DataKind::number; }
  // A NaN is never equal, so it always counts as a change.
  bool equals(const DataValue& o) const override {
    return o.isKind(DataKind::number) && static_cast<const DataValueNumber&>(o).value == value;
  }
  void interpolate(const DataValue& to, DataValue& into, float f) const override {
    if (!to.isKind(DataKind::number) || !into.isKind(DataKind::number)) return;
    const float b = static_cast<const DataValueNumber&>(to).value;
    static_cast<DataValueNumber&>(into).value = value + (b - value) * f;
  }
  void copyInto(DataValue& o) const override {
    if (o.isKind(DataKind::number)) static_cast<DataValueNumber&>(o).value = value;
  }
  float value;
};

class DataValueBoolean : public DataValue {
 public:
  explicit DataValueBoolean(bool v = false) : value(v) {}
  bool isKind(DataKind k) const override { return k == DataKind::boolean; }
  DataKind kind() const override { return DataKind::boolean; }
  bool value;
};

// Colours are 0xAARRGGBB; blending mixes each channel.
class DataValueColor : public DataValue {
 public:
  explicit DataValueColor(uint32_t v = 0xFF000000) : value(v) {}
  bool isKind(DataKind k) const override { return k == DataKind::color; }
  DataKind kind() const override { return DataKind::color; }
  bool equals(const DataValue& o) const override {
    return o.isKind(DataKind::color) && static_cast<const DataValueColor&>(o).value == value;
  }
  void interpolate(const DataValue& to, DataValue& into, float f) const override;
  void copyInto(DataValue& o) const override {
    if (o.isKind(DataKind::color)) static_cast<DataValueColor&>(o).value = value;
  }
  uint32_t value;
};

class DataValueList : public DataValue {
 public:
  DataValueList();
  ~DataValueList() override;
  bool isKind(DataKind k) const override { return k == DataKind::list; }
  DataKind kind() const override { return DataKind::list; }
  std::vector<rcp<ViewModelInstanceListItem>> items;
};

// Refers to an instance without owning it.
class DataValueViewModel : public DataValue {
 public:
  explicit DataValueViewModel(ViewModelInstance* v = nullptr) : value(v) {}
  bool isKind(DataKind k) const override { return k == DataKind::viewModel; }
  DataKind kind() const override { return DataKind::viewModel; }
  ViewModelInstance* value;
};

// The integer family: integers, triggers, enums, artboards and asset ids.
class DataValueInteger : public DataValue {
 public:
  explicit DataValueInteger(uint32_t v = 0) : value(v) {}
  bool isKind(DataKind k) const override { return k == DataKind::integer; }
  DataKind kind() const override { return DataKind::integer; }
  uint32_t value;
};

// The value is the fire count.
class DataValueTrigger : public DataValueInteger {
 public:
  using DataValueInteger::DataValueInteger;
  bool isKind(DataKind k) const override { return k == DataKind::trigger || k == DataKind::integer; }
  DataKind kind() const override { return DataKind::trigger; }
};

class DataValueEnum : public DataValueInteger {
 public:
  DataValueEnum(uint32_t v = 0, const DataEnum* e = nullptr) : DataValueInteger(v), dataEnum(e) {}
  bool isKind(DataKind k) const override { return k == DataKind::enumType || k == DataKind::integer; }
  DataKind kind() const override { return DataKind::enumType; }
  const DataEnum* dataEnum;
};

// Not of the integer family, although it holds one.
class DataValueSymbolListIndex : public DataValueInteger {
 public:
  using DataValueInteger::DataValueInteger;
  bool isKind(DataKind k) const override { return k == DataKind::symbolListIndex; }
  DataKind kind() const override { return DataKind::symbolListIndex; }
};

class DataValueArtboard : public DataValueInteger {
 public:
  explicit DataValueArtboard(uint32_t v = 0xFFFFFFFF) : DataValueInteger(v) {}
  bool isKind(DataKind k) const override { return k == DataKind::artboard || k == DataKind::integer; }
  DataKind kind() const override { return DataKind::artboard; }
};

// The asset values: the asset index (0xFFFFFFFF when none) and what the
// value carries directly. Their payloads are released with them.
class DataValueAssetImage : public DataValueInteger {
 public:
  DataValueAssetImage(uint32_t id = 0xFFFFFFFF);
  ~DataValueAssetImage() override;
  bool isKind(DataKind k) const override { return k == DataKind::assetImage || k == DataKind::integer; }
  DataKind kind() const override { return DataKind::assetImage; }
  rcp<RenderImage> image;
};

class DataValueAssetFont : public DataValueInteger {
 public:
  DataValueAssetFont(uint32_t id = 0xFFFFFFFF);
  ~DataValueAssetFont() override;
  bool isKind(DataKind k) const override { return k == DataKind::assetFont || k == DataKind::integer; }
  DataKind kind() const override { return DataKind::assetFont; }
  rcp<Font> font;
};

class DataValueAssetBlob : public DataValueInteger {
 public:
  DataValueAssetBlob(uint32_t id = 0xFFFFFFFF);
  ~DataValueAssetBlob() override;
  bool isKind(DataKind k) const override { return k == DataKind::assetBlob || k == DataKind::integer; }
  DataKind kind() const override { return DataKind::assetBlob; }
  rcp<BlobAsset> blob;
};

// A value of a kind, at its default; null for kinds without a value class.
std::unique_ptr<DataValue> makeDataValue(DataKind kind);
// Copies a value into `out` (lists share their items), which is made again
// only when it holds another kind; null for a value of no kind.
void copyDataValue(const DataValue& value, std::unique_ptr<DataValue>& out);
// Same kind and payload; a NaN number is never the same, and lists are
// always taken for changed.
bool sameDataValue(const DataValue& a, const DataValue& b);
}  // namespace rive
