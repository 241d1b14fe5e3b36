// rive::Feather: softens the edge of the paint it belongs to.
#pragma once
#include "rive/generated/feather_base.hpp"

namespace rive {
class Feather : public FeatherBase {
 protected:
  void strengthChanged() override { addDirt(ComponentDirt::Paint); }
};
}  // namespace rive
