// rive::Backboard: the first object of every file; file-wide settings.
#pragma once
#include "rive/generated/backboard_base.hpp"

namespace rive {
class File;

class Backboard : public BackboardBase {
 public:
  File* file() const { return m_file; }
  void file(File* value) { m_file = value; }

 private:
  File* m_file = nullptr;
};
}  // namespace rive
