// The loadable scene over the fake engine: the default fake scene (one
// artboard, one 2-second timeline at 60 fps, no state machine).
#include "fake_engine.h"
#include "support.h"

namespace ulvove_test {

std::vector<uint8_t> loadableScene() { return {'R', 'I', 'V', 'E', 7, 0}; }
bool overFakeEngine() { return true; }

}  // namespace ulvove_test
