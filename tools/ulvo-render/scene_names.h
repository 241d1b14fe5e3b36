// The artboards of a scene file with their sizes and the names of their
// animations and state machines, as the file shows them, for choosing what
// ulvo-render plays and the size it is designed at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArtboardNames {
  std::string name;
  float width = 0, height = 0;
  std::vector<std::string> animations;
  std::vector<std::string> stateMachines;
};

// False when the bytes are not a scene file this runtime reads.
bool readSceneNames(const std::vector<uint8_t>& bytes, std::vector<ArtboardNames>& out);

// 'a', 'b' and 'c' (or "none"), for messages.
std::string quotedList(const std::vector<std::string>& names);
