/*
 * Imports a scene through the Rive runtime and copies its names and sizes into plain structs that
 * outlive the imported file. Artboards, animations and state machines keep the runtime's order, so
 * a position in these lists serves as its index.
 */
#include "scene_names.h"

#include "rive/animation/linear_animation.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/factory.hpp"
#include "rive/file.hpp"

bool readSceneNames(const std::vector<uint8_t>& bytes, std::vector<ArtboardNames>& out) {
  rive::Factory inert;  // names only: nothing is drawn
  rive::ImportResult result = rive::ImportResult::malformed;
  rive::rcp<rive::File> file =
      rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &inert, &result);
  // Returning before the clear leaves the caller's list as it was on failure.
  if (!file || result != rive::ImportResult::success) return false;
  out.clear();
  for (const rive::Artboard* board : file->artboards()) {
    ArtboardNames names{board->name(), board->width(), board->height(), {}, {}};
    for (size_t i = 0; i < board->animationCount(); ++i) names.animations.push_back(board->animation(i)->name());
    for (size_t i = 0; i < board->stateMachineCount(); ++i)
      names.stateMachines.push_back(board->stateMachine(i)->name());
    out.push_back(std::move(names));
  }
  return true;
}

std::string quotedList(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "and", the earlier ones with commas, so two names give 'a' and
    // 'b'.
    if (i) text += i + 1 == names.size() ? " and " : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}
