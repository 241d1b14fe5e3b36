// rive::CoreSchema: every question about type and property keys, answered from
// tables generated from the published schema plus this system's additions:
// field types, owners, parents, the type test, the object factory and access
// to properties by key.
#pragma once
#include <cstdint>
#include <string>

namespace rive {
class Core;

class CoreSchema {
 public:
  // 0 uint, 1 string (and bytes), 2 double, 3 color, 4 bool; -1 for none.
  static int propertyFieldType(int propertyKey);
  // The declaring type key, or 0.
  static uint16_t propertyOwnerType(int propertyKey);
  // Whether `baseKey` is a proper ancestor of `typeKey`.
  static bool typeDerivesFrom(uint16_t typeKey, uint16_t baseKey);
  static uint16_t parentType(uint16_t typeKey);
  // A new object owned by the caller; null for unknown and abstract types.
  static Core* createObject(int typeKey);
  // The class name of a known type key, else null.
  static const char* typeName(int typeKey);

  static bool objectHasProperty(const Core* object, int propertyKey);
  static bool isIdProperty(int propertyKey);
  // The zigzag-coded signed keys, set with setIntProperty only.
  static bool isSignedProperty(int propertyKey);

  static void setBoolProperty(Core* object, int propertyKey, bool value);
  static void setDoubleProperty(Core* object, int propertyKey, float value);
  static void setUintProperty(Core* object, int propertyKey, uint32_t value);
  static void setIdProperty(Core* object, int propertyKey, uint32_t value);
  static void setIntProperty(Core* object, int propertyKey, int32_t value);
  static void setStringProperty(Core* object, int propertyKey, std::string value);
  static void setColorProperty(Core* object, int propertyKey, uint32_t value);
  static bool getBoolProperty(const Core* object, int propertyKey);
  static float getDoubleProperty(const Core* object, int propertyKey);
  static uint32_t getUintProperty(const Core* object, int propertyKey);
  static std::string getStringProperty(const Core* object, int propertyKey);
  static uint32_t getColorProperty(const Core* object, int propertyKey);

  // One byte per key from 4 to fieldTypeTableLast; 0xFF for none.
  static const uint8_t fieldTypeTable[];
  static const int fieldTypeTableLast;
  // Parent type key per type key 0 to typeCount - 1; 0 for roots and gaps.
  static const uint16_t typeParentTable[];
  static const int typeCount;

 private:
  static void setColorChannel(Core* object, int propertyKey, uint32_t value);
  static uint32_t colorChannel(const Core* object, int propertyKey);
};
}  // namespace rive
