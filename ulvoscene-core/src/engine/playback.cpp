// Selection (artboard, animation, state machine), free-running and host-held
// playback, seeking, and the questions about timelines: durations, work
// areas, loop kinds and the spans of an animation in which nothing moves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "rive/animation/interpolating_keyframe.hpp"
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/keyframe_types.hpp"
#include "rive/generated/mesh_vertex.hpp"
#include "rive/shapes/image.hpp"
#include "rive/shapes/mesh.hpp"
#include "scene_engine.h"
#include "work_queue.h"

namespace ulvo {

namespace {

// Seconds from the host: a NaN, or a double beyond a float's range, would put
// the scene's clocks out of any finite time for good; they advance by nothing.
float hostSeconds(double seconds) {
  // Finiteness is tested after narrowing, because 1e39 is finite as a double but not as a float.
  const float s = static_cast<float>(seconds);
  return std::isfinite(s) ? s : 0.0f;
}

}  // namespace

// The artboard that the running instance was made from, or the artboard itself if it has no
// source. Animations, state machines and the view model id are looked up on it.
const rive::Artboard* SceneEngine::sourceArtboard() const {
  if (!artboard) return nullptr;
  return artboard->source() ? artboard->source() : artboard.get();
}

const rive::LinearAnimation* SceneEngine::animationAt(uint32_t index) const {
  const rive::Artboard* board = sourceArtboard();
  return board && index < board->animationCount() ? board->animation(index) : nullptr;
}

// Needs a loaded file. An index past the last artboard falls back to the default one, and the
// result can still be null. Callers drop the old animation beforehand, since it points into the
// artboard replaced here.
void SceneEngine::makeArtboardInstance() {
  // A machine runs on the artboard it was made for.
  stateMachine.reset();
  artboard =
      activeArtboardIndex < file->artboardCount() ? file->artboardAt(activeArtboardIndex) : file->artboardDefault();
  resolveTextSqueezes();
}

// Rebuilds the animation instance for the active index. With keepTime the old time is clamped to
// the new length: 4 s carried into a 2.5 s animation becomes 2.5 s. Playing stops only when there
// is neither an animation nor a chosen state machine.
void SceneEngine::selectAnimation(bool keepTime) {
  const float remembered = animation ? animation->time() : 0.0f;
  animation.reset();
  const rive::LinearAnimation* chosen =
      activeAnimationIndex >= 0 ? animationAt(static_cast<uint32_t>(activeAnimationIndex)) : nullptr;
  if (chosen) {
    animation = std::make_unique<rive::LinearAnimationInstance>(chosen, artboard.get());
    if (keepTime) animation->time(std::clamp(remembered, 0.0f, durationOf(*chosen)));
  } else if (activeStateMachineIndex == -1) {
    playing = false;
  }
}

// Makes a fresh machine in its initial state, or leaves none when the index is negative or out of
// range. The view model is bound here only if a machine was made; callers that need it bound
// otherwise do so themselves.
void SceneEngine::selectStateMachine() {
  stateMachine.reset();
  settled = false;
  const rive::Artboard* board = sourceArtboard();
  if (!board || activeStateMachineIndex < 0 || size_t(activeStateMachineIndex) >= board->stateMachineCount()) return;
  stateMachine = std::make_unique<rive::StateMachineInstance>(
      board->stateMachine(static_cast<size_t>(activeStateMachineIndex)), artboard.get());
  resetMachineReports();
  bindViewModelInstance();
}

// Picks the first animation when nothing is selected, but only on an artboard without state
// machines; where there are some, the choice stays with the host.
void SceneEngine::autoSelectAnimation() {
  const rive::Artboard* board = sourceArtboard();
  if (animation || hasStateMachineInstance() || !board) return;
  if (board->stateMachineCount() == 0 && board->animationCount() > 0) {
    activeAnimationIndex = 0;
    selectAnimation(false);
  }
}

// The animation and the machine run on the artboard, so they are released before it.
void SceneEngine::dropArtboardInstance() {
  animation.reset();
  boundViewModelIndex = -1;
  boundInstanceIndex = -1;
  stateMachine.reset();
  artboard.reset();
  // The hashes are keyed by object address. A mesh of the next instance could get an old address
  // and be taken for unchanged.
  meshVertexHashes.clear();
  // The views keep their textures and draw the new instances afresh.
  for (auto& [index, view] : artboardViews) view.dropInstances();
}

// Work with a sequence number from workQueuedBefore on is kept, which lets a load spare what the
// new file's scripts queued during import. The file goes last, after the instances made from it.
void SceneEngine::dropInstances(uint64_t workQueuedBefore) {
  // The dropped tasks hear of it first, while the document and its instances
  // they may work for still exist.
  rive::cancelOwnerWork(workOwner, workQueuedBefore);
  dropTriggerWatchers();
  viewModelInstance = nullptr;
  dropArtboardInstance();
  onion.dropInstances();
  file = nullptr;
}

// Builds the artboard anew from the file already loaded, paused at time zero. Returns 0 on success
// and 1 without a file or an artboard.
int32_t SceneEngine::resetArtboard() {
  injectedLossAt(2);
  if (!file) return 1;
  dropTriggerWatchers();
  viewModelInstance = nullptr;
  dropArtboardInstance();
  makeArtboardInstance();
  if (!artboard) return 1;
  keptViewsPending = prewarmViews;
  prewarmViews = false;
  audioPlaying.store(false);
  rebuildArtboardAudio(true);
  playing = false;
  selectAnimation(false);
  if (animation) animation->time(0.0f);
  playing = false;
  selectStateMachine();
  // selectStateMachine has already bound the view model if it made a machine; binding again would
  // repeat the work.
  if (!hasStateMachineInstance()) bindViewModelInstance();
  artboard->advance(0.0f);
  return 0;
}

// The step has many early returns; wrapping it makes the text squeezes follow whichever one it
// takes.
int32_t SceneEngine::advance(double seconds) {
  const int32_t result = advanceStep(seconds);
  applyTextSqueezes(false);
  return result;
}

int32_t SceneEngine::advanceHeld(double seekSeconds, double stepSeconds) {
  const int32_t result = advanceHeldStep(seekSeconds, stepSeconds);
  applyTextSqueezes(false);
  return result;
}

// Returns 1 while the host should keep advancing. In playback mode 1 the host's seconds are used
// as they are, without regard to speed or the playing flag; otherwise only a playing scene moves,
// by seconds times speed.
int32_t SceneEngine::advanceStep(double seconds) {
  const float s = hostSeconds(seconds);
  // Comes before the mode and playing checks, so queued work goes on while the scene is paused.
  if (artboard) rive::pumpWorkAs(workOwner, 32);
  if (playbackMode == 1) {
    if (!artboard) return 0;
    if (stateMachine) {
      const bool more = stateMachine->advanceAndApply(s);
      settled = !more;
      collectStateChanges();
      return more ? 1 : 0;
    }
    autoSelectAnimation();
    const bool more = animation ? animation->advanceAndApply(s) : artboard->advance(s);
    return more ? 1 : 0;
  }
  if (playing) {
    if (stateMachine) {
      settled = !stateMachine->advanceAndApply(s * speed);
      collectStateChanges();
      // A machine that has settled still reports 1 and stays playing, unlike an animation, which
      // ends.
      return 1;
    }
    if (!animation) return 0;
    const bool keep = animation->advance(s * speed);
    // Applied before the artboard advances, so nested artboards play with
    // the values the animation gives them at this time.
    animation->apply(1.0f);
    artboard->advance(s * speed);
    // The flag is cleared only after the final values were applied, so the end pose is shown.
    if (!keep) playing = false;
    return playing ? 1 : 0;
  }
  // Paused: scripted layers would keep animating here; the scene runtime has
  // no scripted drawables that advance yet.
  return 0;
}

// Seeks the animation to an absolute time, while the step moves only the artboard. A negative seek
// leaves the time alone, and 7 s into a 5 s animation shows 5 s. Returns -1 when this way of
// playing doesn't apply: no artboard, another playback mode, a state machine, or no animation to
// select.
int32_t SceneEngine::advanceHeldStep(double seekSeconds, double stepSeconds) {
  if (!artboard || playbackMode != 1 || hasStateMachineInstance()) return -1;
  rive::pumpWorkAs(workOwner, 32);
  autoSelectAnimation();
  if (!animation) return -1;
  // A NaN seek is no seek (the comparison fails); a huge one shows the end.
  if (seekSeconds >= 0.0)
    animation->time(static_cast<float>(std::min<double>(durationOf(*animation->animation()), seekSeconds)));
  animation->apply(1.0f);
  return artboard->advance(hostSeconds(stepSeconds)) ? 1 : 0;
}

void SceneEngine::play() {
  audioPlaying.store(true);
  if (hasStateMachineInstance()) {
    playing = true;
  } else if (animation) {
    const rive::LinearAnimation& a = *animation->animation();
    // A one-shot animation resting at its end would stop again at once, so it restarts from zero.
    // The tolerance absorbs float rounding: 2.99995 s of 3 s counts as the end.
    if (a.loopValue() == 0 && animation->time() >= durationOf(a) - 0.0001f) animation->time(0.0f);
    playing = true;
  }
}

void SceneEngine::stop() {
  playing = false;
  audioPlaying.store(false);
  if (animation) animation->time(0.0f);
  // A machine has no time to rewind, so it is replaced by a new one.
  if (hasStateMachineInstance()) selectStateMachine();
  rebuildArtboardAudio(false);
}

void SceneEngine::seek(double seconds) {
  if (!animation) return;
  const double duration = durationOf(*animation->animation());
  // NaN is handled apart because clamp would let it through; infinities end up at the start or the
  // end.
  const double target = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, duration);
  animation->time(static_cast<float>(target));
  reapplyForDraw();
  rebuildArtboardAudio(false);
}

// Brings the artboard up to date for a draw without moving time: a paused machine is settled, an
// animation is applied at its current time.
void SceneEngine::reapplyForDraw() {
  if (!artboard) return;
  if (stateMachine) {
    // A playing or held machine was applied by its own advance.
    if (!playing && playbackMode != 1) settleMachine();
  } else {
    if (animation) animation->apply(1.0f);
    artboard->advance(0.0f);
  }
  refreshChangedMeshes();
}

// Finds meshes whose vertices moved since the last call by hashing the positions per mesh, and
// marks them dirty. A mesh seen for the first time has no stored hash and counts as changed.
void SceneEngine::refreshChangedMeshes() {
  if (!artboard) return;
  constexpr uint16_t kMeshVertex = 108, kMesh = 109, kImage = 100;
  std::map<const rive::Core*, uint64_t> hashes;
  for (const rive::Core* object : artboard->objects()) {
    if (!object || !object->isTypeOf(kMeshVertex)) continue;
    auto* vertex = static_cast<const rive::MeshVertex*>(object);
    const rive::Core* mesh = vertex->parent();
    if (!mesh || !mesh->isTypeOf(kMesh)) continue;
    // The first vertex of a mesh seeds its hash; later ones continue from the value stored so far.
    auto [slot, added] = hashes.try_emplace(mesh, 0x14650FB0739D0383ull);
    for (float value : {vertex->x(), vertex->y()}) {
      uint32_t word;
      // The hash works on the bits of the float, so any change of the stored value shows, however
      // small.
      std::memcpy(&word, &value, sizeof word);
      slot->second = (slot->second ^ word) * 0x100000001B3ull;
    }
  }
  for (auto& [mesh, hash] : hashes) {
    auto known = meshVertexHashes.find(mesh);
    if (known != meshVertexHashes.end() && known->second == hash) continue;
    auto* changed = const_cast<rive::Mesh*>(static_cast<const rive::Mesh*>(mesh));
    if (changed->parent() && changed->parent()->isTypeOf(kImage)) changed->markDirty();
    meshVertexHashes[mesh] = hash;
  }
}

// While playing or in mode 1 the next advance refreshes the scene anyway, so only a paused one
// needs work here.
void SceneEngine::requestRedraw() {
  if (playing || playbackMode == 1 || !artboard) return;
  if (stateMachine) {
    settleMachine();
  } else {
    artboard->advance(0.0f);
  }
}

// Collects the intervals in which some keyed property changes, then returns the gaps between them
// as start and end seconds. The result is the full number of gaps, even beyond capacity, or -1 for
// an unknown index. Null pairs only asks for the count. Capacity counts pairs, so the buffer holds
// twice as many floats.
int32_t SceneEngine::stillSpans(uint32_t index, float* pairs, uint32_t capacity) {
  const rive::LinearAnimation* a = animationAt(index);
  if (!a) return -1;
  const float rate = rateOf(*a);
  auto differ = [](const rive::KeyFrame* x, const rive::KeyFrame* y, uint32_t key) {
    constexpr uint16_t kInterpolating = 170, kDouble = 30, kColor = 37, kInt = 1067, kUint = 450;
    // Interpolation type 0 holds the value until the next key, so nothing moves in between.
    if (x->isTypeOf(kInterpolating) && static_cast<const rive::InterpolatingKeyFrame*>(x)->interpolationType() == 0)
      return false;
    if (x->isTypeOf(kDouble) && y->isTypeOf(kDouble)) {
      float u = static_cast<const rive::KeyFrameDouble*>(x)->value();
      float v = static_cast<const rive::KeyFrameDouble*>(y)->value();
      // NaN is tested explicitly and counts as movement.
      return u != v || std::isnan(u) || std::isnan(v);
    }
    if (x->typeKey() == kColor && y->typeKey() == kColor)
      return static_cast<const rive::KeyFrameColor*>(x)->value() != static_cast<const rive::KeyFrameColor*>(y)->value();
    if (x->typeKey() == kInt && y->typeKey() == kInt)
      return static_cast<const rive::KeyFrameInt*>(x)->value() != static_cast<const rive::KeyFrameInt*>(y)->value();
    if (x->typeKey() == kUint && y->typeKey() == kUint) {
      static constexpr uint32_t kMovingUintKeys[] = {118, 136, 210, 218, 450, 452};
      // A change of a uint property outside this list is treated as still.
      return static_cast<const rive::KeyFrameUint*>(x)->value() != static_cast<const rive::KeyFrameUint*>(y)->value() &&
             std::find(std::begin(kMovingUintKeys), std::end(kMovingUintKeys), key) != std::end(kMovingUintKeys);
    }
    // Key pairs of differing or other types don't count as movement.
    return false;
  };
  std::vector<std::pair<float, float>> moving;
  for (const rive::KeyedObject* object : a->keyedObjects()) {
    if (!object) continue;
    for (const rive::KeyedProperty* property : object->keyedProperties()) {
      if (!property) continue;
      const auto& frames = property->keyFrames();
      for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const rive::KeyFrame* x = frames[i];
        const rive::KeyFrame* y = frames[i + 1];
        if (!x || !y) continue;
        // At 60 frames per second, keys at frames 30 and 90 give 0.5 to 1.5 s. Two keys on the
        // same frame span no time and are skipped.
        const float from = float(x->frame()) / rate, to = float(y->frame()) / rate;
        if (from < to && differ(x, y, property->propertyKey())) moving.emplace_back(from, to);
      }
    }
  }
  // The sweep below relies on the intervals being ordered by start.
  std::sort(moving.begin(), moving.end());
  std::vector<std::pair<float, float>> still;
  float cursor = 0.0f;
  for (auto [start, end] : moving) {
    if (cursor < start) still.emplace_back(cursor, start);
    // Intervals may overlap or nest: after 1 to 5, an interval 2 to 3 must not pull the cursor
    // back. With 1 to 2, 1.5 to 3 and 4 to 5 in a 6 s animation, the still spans are 0 to 1, 3 to
    // 4 and 5 to 6.
    cursor = std::max(cursor, end);
  }
  const float duration = durationOf(*a);
  if (cursor < duration) still.emplace_back(cursor, duration);
  if (pairs) {
    const size_t n = std::min<size_t>(still.size(), capacity);
    for (size_t i = 0; i < n; ++i) {
      pairs[2 * i] = still[i].first;
      pairs[2 * i + 1] = still[i].second;
    }
  }
  return static_cast<int32_t>(still.size());
}

}  // namespace ulvo
