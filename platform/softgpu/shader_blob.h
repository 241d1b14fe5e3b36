// The compiled-shader blob of the soft GPU: SPIR-V plus the reflection that the
// Direct3D stand-in needs (stage, register bindings, input/output semantics).
//
// The container has the outer shape of a DXBC container ("DXBC", a 16-byte
// digest, version 1, total size at byte 24, chunk count and chunk offsets), so a
// shader cache that checks DXBC files stores ours unchanged. Its chunks are our
// own: "USGR" (reflection) and "SPIR" (the SPIR-V words). A real DXBC container
// lacks them and is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace softgpu {

enum class Stage : uint32_t { Vertex = 0, Pixel = 1, Compute = 2 };

// Direct3D register classes. Our compiler maps register N of class C in space S
// to descriptor set S, binding kBindingBase[C] + N. UCounter is no register of
// Direct3D's: it is the hidden counter of UAV register N (append, consume and
// counter buffers), which glslang makes a buffer of its own.
enum class RegisterClass : uint8_t { B = 0, T = 1, S = 2, U = 3, UCounter = 4 };
constexpr uint32_t kBindingBase[5] = {0, 256, 512, 768, 1024};
constexpr uint32_t kRegistersPerClass = 256;

enum class ResourceKind : uint8_t {
  ConstantBuffer,
  Sampler,
  Texture,        // sampled image (SRV)
  TexelBuffer,    // Buffer<T> (SRV) or RWBuffer<T> (UAV)
  StorageImage,   // RWTexture* (UAV)
  StorageBuffer,  // structured or byte-address buffer (SRV when read-only, else UAV)
};

struct ResourceBinding {
  RegisterClass cls = RegisterClass::B;
  uint32_t reg = 0;
  uint32_t space = 0;
  ResourceKind kind = ResourceKind::ConstantBuffer;
  uint32_t count = 1;  // array size (1 for a single resource)
  std::string name;
};

enum class ComponentType : uint8_t { Float = 0, Sint = 1, Uint = 2 };

// One input or output of a stage. builtin is the SPIR-V BuiltIn value, or
// kNoBuiltin for a user varying with a location.
constexpr uint32_t kNoBuiltin = 0xFFFFFFFFu;
struct SignatureElement {
  std::string semantic;  // upper case, without the trailing index
  uint32_t index = 0;
  uint32_t location = 0;
  uint32_t builtin = kNoBuiltin;
  uint8_t components = 4;
  ComponentType type = ComponentType::Float;
};

struct Reflection {
  Stage stage = Stage::Vertex;
  uint32_t localSize[3] = {1, 1, 1};
  std::vector<ResourceBinding> resources;
  std::vector<SignatureElement> inputs;
  std::vector<SignatureElement> outputs;
};

// Reads the reflection straight from SPIR-V that our compiler produced (bindings
// in the layout above, semantics from HlslSemanticGOOGLE decorations).
bool reflectSpirv(const uint32_t* words, size_t count, Reflection& out, std::string* error);

std::vector<uint8_t> writeShaderBlob(const Reflection& reflection, const std::vector<uint32_t>& spirv);

// Parses a blob; false (with a reason) for anything that is not a whole blob of ours.
bool readShaderBlob(const void* data, size_t size, Reflection& reflection, std::vector<uint32_t>& spirv,
                    std::string* error);

}  // namespace softgpu
