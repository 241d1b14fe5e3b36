// Life-cycle status of scene objects while a file is imported and initialised.
#pragma once

namespace rive {
enum class StatusCode : unsigned char {
  Ok = 0,
  MissingObject = 1,
  InvalidObject = 2,
  FailedInversion = 3,
};
}  // namespace rive
