// The hand-written rules over the generated schema tables.
#include "rive/core_schema.hpp"
#include "rive/core.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/shapes/color_channels.hpp"

namespace rive {
int CoreSchema::propertyFieldType(int propertyKey) {
  if (propertyKey < 4 || propertyKey > fieldTypeTableLast) return -1;
  const uint8_t value = fieldTypeTable[propertyKey - 4];
  return value == 0xFF ? -1 : value;
}

uint16_t CoreSchema::parentType(uint16_t typeKey) { return typeKey < typeCount ? typeParentTable[typeKey] : 0; }

bool CoreSchema::typeDerivesFrom(uint16_t typeKey, uint16_t baseKey) {
  if (typeKey >= typeCount) return false;
  // The parent table has no cycles (the generator refuses them), so this
  // ends; the bound only guards against a damaged table.
  for (int steps = 0; steps < typeCount; steps++) {
    typeKey = typeParentTable[typeKey];
    if (typeKey == 0) return false;
    if (typeKey == baseKey) return true;
    if (typeKey >= typeCount) return false;
  }
  return false;
}

static int channelShift(int propertyKey) {
  switch (propertyKey) {
    case 118:
      return 16;  // red
    case 136:
      return 8;  // green
    case 210:
      return 0;  // blue
    case 218:
      return 24;  // alpha
  }
  return -1;
}

bool CoreSchema::objectHasProperty(const Core* object, int propertyKey) {
  if (channelShift(propertyKey) >= 0) {
    const uint16_t key = object->typeKey();
    return key == 18 || key == 19;
  }
  const uint16_t owner = propertyOwnerType(propertyKey);
  if (owner == 0) return false;
  return object->typeKey() == owner || typeDerivesFrom(object->typeKey(), owner);
}

void CoreSchema::setColorChannel(Core* object, int propertyKey, uint32_t value) {
  const int shift = channelShift(propertyKey);
  if (shift < 0) return;
  ColorChannelsBase* channels = asColorChannels(object);
  if (channels == nullptr) return;
  const uint32_t channel = value > 255 ? 255 : value;
  const uint32_t color = channels->channelsColor();
  const uint32_t updated = (color & ~(0xFFu << shift)) | (channel << shift);
  if (updated == color) return;
  // The colour's own setter runs its hook and notifies the colour key.
  channels->channelsColor(updated);
}

uint32_t CoreSchema::colorChannel(const Core* object, int propertyKey) {
  const int shift = channelShift(propertyKey);
  if (shift < 0) return 0;
  ColorChannelsBase* channels = asColorChannels(const_cast<Core*>(object));
  if (channels == nullptr) return 0;
  return (channels->channelsColor() >> shift) & 0xFF;
}
}  // namespace rive
