// The records behind handle kinds that the host makes and the natives read:
// a renderer lent for one draw and the saves the module made on it, paths,
// measures, paints, gradients, images, render buffers and mesh instances, the box that
// holds a view-model instance for the module, a decoded file and a bindable
// artboard.
#pragma once

#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/math/contour_measure.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/text/font.hpp"
#include "rive/transform_component.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include "wasm_lane.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace rive {

class CanvasHost;
class FileAsset;
class Renderer;
class WasmScriptingVM;
struct GamepadInvocation;

// Borrowed (kind renderer): lives on the stack of the operation that lends it.
struct HostRenderer {
  Renderer* renderer = nullptr;
  int32_t saveCount = 0;  // saves that a restore may still close
};

// Owned by its handle (kind path): the module's geometry and the render path
// built from it, rebuilt lazily after edits that only set `rebuild`.
struct HostPath {
  RawPath raw;
  uint32_t fillRule = 2;  // FillRule numbering: nonZero, evenOdd, clockwise
  rcp<RenderPath> renderPath;
  bool rebuild = false;
};

// Owned by its handle (kind measure): a path measure over all contours of
// the module's geometry, a contour iterator over them, or one contour that
// `contour_next` handed out (which outlives its iterator), and the last
// extraction. The contours hold their own points: the geometry is not kept.
struct HostMeasure {
  std::vector<rcp<ContourMeasure>> contours;
  bool iterates = false;
  size_t next = 0;  // the iterator's next contour
  rcp<ContourMeasure> contour;
  RawPath extracted;

  bool isPathMeasure() const { return !iterates && !contour; }
  // The contour's length, the path measure's total, else 0.
  float length() const {
    if (contour) return contour->length();
    float total = 0.0f;
    if (isPathMeasure())
      for (const auto& c : contours) total += c->length();
    return total;
  }
};

// Owned by their handles (kinds paint, gradient, image, render buffer, mesh
// instances): one reference each.
struct HostPaint {
  rcp<RenderPaint> paint;
};
struct HostGradient {
  rcp<RenderShader> shader;
};
// A canvas backing: the factory's canvas host makes it (backed at replay),
// else its live render context; none without either.
rcp<gpu::RenderCanvas> makeCanvasBacking(WasmScriptingVM& vm, uint32_t width, uint32_t height);

struct HostImage {
  explicit HostImage(rcp<RenderImage> picture, rcp<gpu::RenderCanvas> from = nullptr)
      : image(std::move(picture)), canvas(std::move(from)) {}
  rcp<RenderImage> image;
  rcp<gpu::RenderCanvas> canvas;  // keeps a canvas's target alive for its image
};

// Owned by its handle (kind lane): a view of a lane of any kind holding one
// reference to it; dropping the handle stops the lane.
struct HostLane {
  virtual ~HostLane() = default;
  WasmLane* lane = nullptr;
};
template <typename T>
struct HostLaneOf final : HostLane {
  explicit HostLaneOf(rcp<T> held) : ref(std::move(held)) { lane = ref.get(); }
  ~HostLaneOf() override { ref->stop(); }
  rcp<T> ref;
};

// Owned by its handle (kind canvas): an offscreen render canvas, its size
// while it waits for a backing, and the frame open on it.
struct HostCanvas {
  rcp<gpu::RenderCanvas> backing;
  uint32_t pendingWidth = 0, pendingHeight = 0;
  CanvasHost* frameHost = nullptr;  // set while a frame is open
  HostRenderer renderer;
  uint32_t rendererHandle = 0;
};
struct HostRenderBuffer {
  rcp<RenderBuffer> buffer;
  bool updated = false;  // a buffer mapped once takes no second update
};
struct HostMeshInstances {
  rcp<ImageMeshInstances> instances;
};

// Owned by its handle (kind view-model instance): one reference.
struct HostViewModelInstance {
  rcp<ViewModelInstance> instance;
};

// Owned by its handle (kind data context): the view-model instance of a
// data context and of each context above it, nearest first (entries may
// be none). The scene's contexts are not counted, so the handle keeps what
// they named.
struct HostDataContext {
  std::vector<rcp<ViewModelInstance>> chain;
};

// Tells the module of a change of a watched value through its export
// "host_data_value_changed" (state, watch id).
class HostValueDelegate : public ViewModelInstanceValueDelegate {
 public:
  HostValueDelegate(WasmScriptingVM* vm, int32_t id) : vm(vm), id(id) {}
  void valueChanged() override;
  WasmScriptingVM* vm;
  int32_t id;
};

// Owned by its handle (kind property): one value of an instance that the
// handle keeps alive, its watch, and the text string_get last delivered whole.
struct HostProperty {
  rcp<ViewModelInstance> owner;
  ViewModelInstanceValue* value = nullptr;
  std::unique_ptr<HostValueDelegate> watch;
  std::string copy;
  bool copyValid = false;
  ~HostProperty();
};

// Owned by its handle (kind font): a font and the outline of the glyph last
// asked for, so that reading a glyph's verbs and then its points outlines it
// once.
struct FontGlyphCache {
  rcp<Font> font;
  RawPath path;
  uint32_t glyph = 0;
  bool cached = false;
  const RawPath& glyphPath(uint32_t id);
};
// A font handle with an empty cache; 0 for no font or a full table.
int32_t addFontHandle(WasmScriptingVM& vm, rcp<Font> font);

// The first asset of the object context's scene file of that type (or
// derived) and name, byte for byte, that `accept` (when given) takes; null
// when none or no such context.
FileAsset* findContextAsset(WasmScriptingVM* vm, int32_t context, std::string_view name, uint16_t typeKey,
                            bool (*accept)(const FileAsset&) = nullptr);

// Owned by its handle (kind file): one reference to the scene file.
struct HostFile {
  rcp<File> file;
};

// An artboard instance that keeps its file alive, and the view-model
// instance bound to it; either may be none.
struct BindableArtboard {
  rcp<File> file;
  std::unique_ptr<ArtboardInstance> artboard;
};
struct HostBindableArtboard {
  std::shared_ptr<BindableArtboard> bindable;
  rcp<ViewModelInstance> viewModelInstance;
};

// Counted (kind artboard): an artboard instance the module drives, with its
// default state machine and the view-model instance bound to it. Each
// artboard handle, animation and node holds one reference; the natives hold
// one more for the length of a call, so that a release from a callback of
// the module never frees the record under them.
struct HostArtboard {
  std::atomic<int32_t> refs{1};
  std::unique_ptr<ArtboardInstance> artboard;
  std::unique_ptr<StateMachineInstance> machine;  // none when the artboard has none
  rcp<ViewModelInstance> viewModelInstance;

  void ref() { refs.fetch_add(1, std::memory_order_relaxed); }
  void unref() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  ~HostArtboard() { machine.reset(); }  // the machine reads its artboard as it goes
};

// A gamepad record of `length` bytes read back, in the layout the backend's
// gamepad calls write (the button values before the axis values); false when
// it is shorter than its counts ask or of no gamepad kind. A disconnection
// carries only its device id.
bool readGamepadRecord(const uint8_t* record, uint32_t length, GamepadInvocation& out);

// A record for a new instance of `source` (frame origin off, its default
// state machine) bound to `viewModel`, or to a fresh instance made for it
// when that is none; null when the artboard cannot be instantiated.
HostArtboard* makeHostArtboard(const Artboard& source, rcp<ViewModelInstance> viewModel);

// Owned by its handle (kind animation): a linear animation playing on the
// artboard of the record it holds a reference to.
struct HostAnimation {
  HostArtboard* owner = nullptr;
  std::unique_ptr<LinearAnimationInstance> instance;
  ~HostAnimation() {
    instance.reset();
    if (owner) owner->unref();
  }
};

// Kind node: a transform component of an artboard instance, with a
// reference to its record; a node without one belongs to the host.
struct HostNode {
  HostArtboard* owner = nullptr;
  TransformComponent* component = nullptr;
  ~HostNode() {
    if (owner) owner->unref();
  }
};

// The named artboard of the file (its first without a name) with its default
// view-model instance; both empty when there is no such artboard.
HostBindableArtboard instantiateBindableArtboard(const rcp<File>& file, const std::string* name);

}  // namespace rive
