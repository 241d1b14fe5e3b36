// Counts the generated schema's tables and switches (the real ones, as the
// runtime answers them) and prints them beside the stated totals.
#include "rive/core.hpp"
#include "rive/core_schema.hpp"
#include <cstdio>
#include <memory>

using rive::CoreSchema;

int main() {
  int typed = 0, owned = 0, parents = 0, creatable = 0;
  int boolSetters = 0, doubleSetters = 0, uintSetters = 0, idSetters = 0, intSetters = 0, stringSetters = 0;
  // The counter is an int because a 16-bit one would wrap before reaching 65536 and never end the
  // loop.
  for (int key = 0; key < 65536; key++) {
    const int fieldType = CoreSchema::propertyFieldType(key);
    const bool hasOwner = CoreSchema::propertyOwnerType(key) != 0;
    // A negative field type means the key has none. This count and the next come before the skip
    // below, so they cover all 65536 keys.
    typed += fieldType >= 0;
    owned += hasOwner;
    // These four keys are counted by field type even when they have no owner.
    const bool channel = key == 118 || key == 136 || key == 210 || key == 218;
    if (!hasOwner && !channel) continue;
    switch (fieldType) {
      case 0:
        if (CoreSchema::isSignedProperty(key))
          intSetters++;
        else
          uintSetters++;
        // Id keys are counted on top of the signed or unsigned count, so the id row overlaps those
        // rows and the setter rows must not be summed.
        idSetters += CoreSchema::isIdProperty(key);
        break;
      case 1:
        stringSetters++;
        break;
      case 2:
        doubleSetters++;
        break;
      case 4:
        boolSetters++;
        break;
    }
  }
  for (int key = 0; key < CoreSchema::typeCount; key++) parents += CoreSchema::typeParentTable[key] != 0;
  // Each object is created only to see whether the result is null, and is freed at the end of its
  // pass.
  for (int key = 1; key < 65536; key++) {
    std::unique_ptr<rive::Core> object(CoreSchema::createObject(key));
    creatable += object != nullptr;
  }
  struct Row {
    const char* name;
    int ours, stated;
  } rows[] = {
      {"property keys with a field type", typed, 674},
      {"property keys with an owner", owned, 662},
      {"types with a parent", parents, 333},
      {"creatable types", creatable, 299},
      {"bool setters", boolSetters, 82},
      {"double setters", doubleSetters, 250},
      {"uint setters (colour channels included)", uintSetters, 291},
      {"id setters", idSetters, 89},
      {"int setters (signed keys)", intSetters, 3},
      {"string setters", stringSetters, 28},
  };
  std::printf("%-42s %6s %7s %5s\n", "schema total", "ours", "stated", "gap");
  // The gap is stated minus counted: 660 against 662 prints 2, and a negative gap means more were
  // found than stated. The exit code is 0 either way.
  for (const Row& row : rows) std::printf("%-42s %6d %7d %5d\n", row.name, row.ours, row.stated, row.stated - row.ours);
  return 0;
}
