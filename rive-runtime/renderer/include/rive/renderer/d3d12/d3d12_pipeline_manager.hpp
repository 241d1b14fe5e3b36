// The persistent Direct3D 12 pipeline library: one ID3D12PipelineLibrary per
// device, shared by every user of the device, carried from run to run in two
// files of the shader-cache folder: "d3d12-pipelines.bin" (the driver's
// serialised library) and "d3d12-pipelines.names" (the names stored in it, one
// a line, CR LF). A pipeline is named by a hash of its description and of its
// root signature's content tag, so a later run that asks for the same
// pipeline loads it instead of compiling it. Whatever goes wrong with the
// library falls back to creating the pipeline on the device.
#pragma once

#include <d3d12_standin.h>
#include <wrl/client.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace rive::ulvo {

// The private-data id under which a root signature carries its 8-byte content tag.
inline constexpr GUID kRootSignatureTagGuid = {0x7A3C1E52, 0x4B1D, 0x4F3A, {0x9C, 0x2E, 0x5D, 0x8B, 0x6A, 0x0F, 0x1E, 0x27}};

// "g" or "c" and two 64-bit hash lanes in lower-case hexadecimal (33 characters).
// Descriptions must be zero-filled before they are set up: padding takes part.
std::wstring graphicsPipelineName(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, uint64_t tag);
std::wstring computePipelineName(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, uint64_t tag);

class PipelineLibrary {
 public:
  // The device's library, made (and, the first time in the process, the two
  // files read) when no live one exists.
  static std::shared_ptr<PipelineLibrary> forDevice(ID3D12Device* device);
  ~PipelineLibrary();
  PipelineLibrary(const PipelineLibrary&) = delete;
  PipelineLibrary& operator=(const PipelineLibrary&) = delete;

  // Like CreateGraphicsPipelineState / CreateComputePipelineState.
  HRESULT graphics(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, REFIID riid, void** out);
  HRESULT compute(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, REFIID riid, void** out);
  // Writes the library when it changed (also run by the destructor).
  void save();

  bool on() const { return m_library != nullptr; }
  bool dirty();
  std::unordered_set<std::string> names();

  // Forgets what the process read and the live libraries, and takes the files
  // from `folder` (none: the shader cache's folder) from now on; for tests.
  static void resetProcessStateForTesting(const std::filesystem::path* folder);

 private:
  explicit PipelineLibrary(ID3D12Device* device);
  template <class Desc>
  HRESULT request(const Desc& desc, REFIID riid, void** out);
  void store(const std::wstring& name, IUnknown* object);

  ID3D12Device* m_device;
  Microsoft::WRL::ComPtr<ID3D12PipelineLibrary1> m_library;
  std::shared_ptr<const std::vector<uint8_t>> m_bytes;
  std::filesystem::path m_path;
  std::mutex m_mutex;
  bool m_dirty = false;
  uint64_t m_refusedSize = 0;
  std::unordered_set<std::string> m_names;
};

}  // namespace rive::ulvo
