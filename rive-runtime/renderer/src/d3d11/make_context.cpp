// The backend's factory, apart from the rest so that code using the backend
// alone does not need the render context.
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/render_context.hpp"

namespace rive::gpu {

std::unique_ptr<RenderContext> RenderContextD3DImpl::MakeContext(Microsoft::WRL::ComPtr<ID3D11Device> device,
                                                                 Microsoft::WRL::ComPtr<ID3D11DeviceContext> context,
                                                                 const D3DBackendOptions& options) {
  D3DBackendCapabilities caps = probeCapabilities(device.Get(), options);
  auto impl = std::make_unique<RenderContextD3DImpl>(std::move(device), std::move(context), caps, options);
  return std::make_unique<RenderContext>(std::move(impl));
}

}  // namespace rive::gpu
