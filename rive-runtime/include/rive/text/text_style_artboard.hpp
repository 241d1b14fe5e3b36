// Style artboards: artboards whose objects include a text style paint, which
// global and on-demand styles instance for their texts. The analysis decides
// whether one instance can serve every text of a file (nothing in it can
// differ between them) or each style reference needs its own.
#pragma once
#include <cstdint>

namespace rive {
class Artboard;
class DataConverter;
class File;
class TextStylePaint;

struct StyleArtboardFlags {
  // One instance can be shared by all the file's texts.
  bool shareable = false;
  // A bind of the artboard or its default machine is not a plain bind to
  // the artboard's own view model, so it needs the host's data context.
  bool needsDataContext = false;
  // The default machine listens to the pointer on objects outside the
  // artboard: the runs of the texts that use the style.
  bool pointerListeners = false;
  // The default machine has listeners, binds or states to play.
  bool liveStateMachine = false;
};

// All false for a null artboard. The file (may be null) gives the
// converters of the binds and the artboard's view model.
StyleArtboardFlags analyzeStyleArtboard(const Artboard* artboard, const File* file);
// A converter whose output depends only on its input, now.
bool isPureConverter(const DataConverter* converter, const File* file, int depth = 0);
bool hasLiveStateMachine(const Artboard* artboard);
// Listener kinds (a listener's type value) that react to the pointer.
bool isPointerListener(uint32_t type);

// The first text style paint among an artboard's objects, or null: what
// makes an artboard a style artboard.
TextStylePaint* firstTextStylePaint(const Artboard* artboard);
}  // namespace rive
