// The loadable scene over the real engine: a small sample file made by the
// Rive editor (a looping loading animation, no state machine).
#include "support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ulvove_test {

std::vector<uint8_t> loadableScene() {
  const char* shared = std::getenv("ULVO_SHARED_DIR");
  std::string path = std::string(shared ? shared : ULVO_SHARED_DIR) + "/rive-format/samples/wled_loading_2021_notoc.riv";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool overFakeEngine() { return false; }

} // namespace ulvove_test
