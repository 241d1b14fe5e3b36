// Pictures of the scene beside the engine's own frame: onion skins (the
// active artboard at other times, alone or laid over each other) and the
// textures of other artboards of the file (artboard views). Each draws a
// private artboard instance into a texture of its own.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>

#include "d3d12_interop.h"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

namespace ulvo {

// Largest side of an onion picture.
constexpr uint32_t kMaxOnionSide = 8192;

// Members are declared so that they go in the order picture, target,
// texture, view model, animation or machine, artboard.
struct OnionState {
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::unique_ptr<rive::LinearAnimationInstance> animation;
  rive::rcp<rive::ViewModelInstance> viewModel;
  int32_t artboardIndex = -1, animationIndex = -1;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  rive::rcp<rive::gpu::RenderTargetD3D> target;
  SharedPicture picture;
  uint32_t width = 0, height = 0;

  void dropInstances() {
    viewModel = nullptr;
    animation.reset();
    artboard.reset();
    artboardIndex = animationIndex = -1;
  }
};

struct ArtboardView {
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::unique_ptr<rive::StateMachineInstance> machine;
  rive::rcp<rive::ViewModelInstance> viewModel;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  HANDLE sharedHandle = nullptr;
  rive::rcp<rive::gpu::RenderTargetD3D> target;
  SharedPicture picture;
  uint32_t width = 0, height = 0;
  bool drawn = false;

  void dropInstances() {
    viewModel = nullptr;
    machine.reset();
    artboard.reset();
    drawn = false;
  }
};

}  // namespace ulvo
