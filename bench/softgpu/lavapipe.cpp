#include "lavapipe.h"

#include <vulkan/vulkan.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>

namespace lavapipe {
namespace {

#define VK_CHECK(call)                                                                \
  do {                                                                                \
    VkResult r_ = (call);                                                             \
    if (r_ != VK_SUCCESS) {                                                           \
      if (error) *error = std::string(#call) + " failed: " + std::to_string(int(r_)); \
      return {};                                                                      \
    }                                                                                 \
  } while (0)

// A Vulkan info structure of that type, every other field zero.
template <typename T>
T vkInfo(VkStructureType type) {
  T info{};
  info.sType = type;
  return info;
}

// Owned Vulkan handles, destroyed in reverse order with the device.
struct Owned {
  VkDevice device = VK_NULL_HANDLE;
  std::vector<std::function<void()>> releases;
  template <typename T, typename F>
  T keep(T handle, F destroy) {
    VkDevice d = device;
    releases.push_back([d, handle, destroy] { destroy(d, handle, nullptr); });
    return handle;
  }
  // vkCreateX with the info into *out, released with vkDestroyX.
  template <typename Create, typename Destroy, typename Info, typename T>
  bool create(Create make, Destroy destroy, const Info& info, T* out, std::string* error) {
    VK_CHECK(make(device, &info, nullptr, out));
    keep(*out, destroy);
    return true;
  }
  ~Owned() {
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
  }
};

VkDescriptorType descriptorType(softgpu::ResourceKind kind) {
  switch (kind) {
    case softgpu::ResourceKind::ConstantBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case softgpu::ResourceKind::Sampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
    case softgpu::ResourceKind::Texture:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case softgpu::ResourceKind::TexelBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case softgpu::ResourceKind::StorageImage:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case softgpu::ResourceKind::StorageBuffer:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  }
  return VK_DESCRIPTOR_TYPE_SAMPLER;
}

uint32_t bindingOf(const softgpu::ResourceBinding& b) { return softgpu::kBindingBase[uint32_t(b.cls)] + b.reg; }

class RecordedJob : public Job {
 public:
  Owned owned;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  // Copies the job's output (the target, or the storage buffer) into `readBack`
  // when there is anything to copy; then the bytes of `readBack` are the output.
  VkCommandBuffer copyOut = VK_NULL_HANDLE;
  VkDeviceMemory readBack = VK_NULL_HANDLE;
  size_t readBackSize = 0;
};

}  // namespace

struct Peer::State {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};

  ~State() {
    if (device != VK_NULL_HANDLE) {
      vkDeviceWaitIdle(device);
      if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
      if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
  }

  // A memory type with all of `flags` among `bits`, or UINT32_MAX.
  uint32_t memoryType(uint32_t bits, VkMemoryPropertyFlags flags) const {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return UINT32_MAX;
  }

  // Memory for a buffer or an image, bound to it.
  template <typename Handle>
  bool bindMemory(Owned& owned, Handle handle, bool hostVisible, VkDeviceMemory* out, std::string* error) {
    VkMemoryRequirements req;
    if constexpr (std::is_same_v<Handle, VkBuffer>)
      vkGetBufferMemoryRequirements(device, handle, &req);
    else
      vkGetImageMemoryRequirements(device, handle, &req);
    VkMemoryAllocateInfo info = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = req.size;
    info.memoryTypeIndex =
        memoryType(req.memoryTypeBits,
                   hostVisible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT : 0);
    if (info.memoryTypeIndex == UINT32_MAX) {
      if (error) *error = "no suitable memory type";
      return false;
    }
    VK_CHECK(vkAllocateMemory(device, &info, nullptr, out));
    owned.keep(*out, vkFreeMemory);
    if constexpr (std::is_same_v<Handle, VkBuffer>)
      VK_CHECK(vkBindBufferMemory(device, handle, *out, 0));
    else
      VK_CHECK(vkBindImageMemory(device, handle, *out, 0));
    return true;
  }

  // A buffer filled with `bytes` (or left zero when null).
  bool buffer(Owned& owned, VkBufferUsageFlags usage, size_t size, const void* bytes, VkBuffer* out, std::string* error,
              VkDeviceMemory* memoryOut = nullptr) {
    VkBufferCreateInfo info = vkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    if (!owned.create(vkCreateBuffer, vkDestroyBuffer, info, out, error)) return {};
    VkDeviceMemory mem;
    if (!bindMemory(owned, *out, true, &mem, error)) return false;
    void* mapped = nullptr;
    VK_CHECK(vkMapMemory(device, mem, 0, size, 0, &mapped));
    if (bytes)
      std::memcpy(mapped, bytes, size);
    else
      std::memset(mapped, 0, size);
    vkUnmapMemory(device, mem);
    if (memoryOut) *memoryOut = mem;
    return true;
  }

  bool image(Owned& owned, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImage* out, VkImageView* view,
             std::string* error) {
    VkImageCreateInfo info = vkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {w, h, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!owned.create(vkCreateImage, vkDestroyImage, info, out, error)) return {};
    VkDeviceMemory mem;
    if (!bindMemory(owned, *out, false, &mem, error)) return false;
    VkImageViewCreateInfo v = vkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    v.image = *out;
    v.viewType = VK_IMAGE_VIEW_TYPE_2D;
    v.format = info.format;
    v.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!owned.create(vkCreateImageView, vkDestroyImageView, v, view, error)) return {};
    return true;
  }

  bool shaderModule(Owned& owned, const Shader& s, VkShaderModule* out, std::string* error) {
    VkShaderModuleCreateInfo info = vkInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = s.spirv.size() * 4;
    info.pCode = s.spirv.data();
    if (!owned.create(vkCreateShaderModule, vkDestroyShaderModule, info, out, error)) return {};
    return true;
  }

  // One descriptor set (set 0) over every resource the shaders name.
  bool descriptors(Owned& owned, const std::vector<const Shader*>& shaders, VkDescriptorSetLayout* layout,
                   VkDescriptorSet* set, std::string* error) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<VkDescriptorPoolSize> sizes;
    for (const Shader* s : shaders) {
      const VkShaderStageFlags stage = s->reflection.stage == softgpu::Stage::Vertex  ? VK_SHADER_STAGE_VERTEX_BIT
                                       : s->reflection.stage == softgpu::Stage::Pixel ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                                                      : VK_SHADER_STAGE_COMPUTE_BIT;
      for (const softgpu::ResourceBinding& r : s->reflection.resources) {
        bool shared = false;
        for (VkDescriptorSetLayoutBinding& b : bindings)
          if (b.binding == bindingOf(r)) b.stageFlags |= stage, shared = true;
        if (shared) continue;
        bindings.push_back({bindingOf(r), descriptorType(r.kind), r.count, stage, nullptr});
        sizes.push_back({descriptorType(r.kind), r.count});
      }
    }
    VkDescriptorSetLayoutCreateInfo info =
        vkInfo<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    if (!owned.create(vkCreateDescriptorSetLayout, vkDestroyDescriptorSetLayout, info, layout, error)) return {};
    if (sizes.empty()) sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLER, 1});
    VkDescriptorPoolCreateInfo p = vkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    p.maxSets = 1;
    p.poolSizeCount = uint32_t(sizes.size());
    p.pPoolSizes = sizes.data();
    VkDescriptorPool pool;
    if (!owned.create(vkCreateDescriptorPool, vkDestroyDescriptorPool, p, &pool, error)) return {};
    VkDescriptorSetAllocateInfo a = vkInfo<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    a.descriptorPool = pool;
    a.descriptorSetCount = 1;
    a.pSetLayouts = layout;
    VK_CHECK(vkAllocateDescriptorSets(device, &a, set));
    return true;
  }

  bool beginCommands(Owned& owned, VkCommandBuffer* out, std::string* error) {
    VkCommandBufferAllocateInfo a = vkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    a.commandPool = pool;
    a.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    a.commandBufferCount = 1;
    VK_CHECK(vkAllocateCommandBuffers(device, &a, out));
    VkCommandPool p = pool;
    VkCommandBuffer cb = *out;
    owned.releases.push_back([d = device, p, cb] { vkFreeCommandBuffers(d, p, 1, &cb); });
    VkCommandBufferBeginInfo b = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    VK_CHECK(vkBeginCommandBuffer(*out, &b));
    return true;
  }

  bool submitAndWait(VkCommandBuffer commands, std::string* error) {
    VkSubmitInfo s = vkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    s.commandBufferCount = 1;
    s.pCommandBuffers = &commands;
    VK_CHECK(vkQueueSubmit(queue, 1, &s, fence));
    VK_CHECK(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX));
    VK_CHECK(vkResetFences(device, 1, &fence));
    return true;
  }
};

void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
             VkAccessFlags dstAccess) {
  VkImageMemoryBarrier b = vkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

Peer::Peer(std::unique_ptr<State> state, uint32_t threads) : state_(std::move(state)), threads_(threads) {}
Peer::~Peer() = default;

std::unique_ptr<Peer> Peer::open(uint32_t threads, std::string* error) {
  // lavapipe reads its thread count when its physical device is made.
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  auto s = std::make_unique<State>();
  VkApplicationInfo app = vkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "softgpu_bench";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ii = vkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ii.pApplicationInfo = &app;
  VK_CHECK(vkCreateInstance(&ii, nullptr, &s->instance));
  uint32_t count = 0;
  VK_CHECK(vkEnumeratePhysicalDevices(s->instance, &count, nullptr));
  std::vector<VkPhysicalDevice> devices(count);
  VK_CHECK(vkEnumeratePhysicalDevices(s->instance, &count, devices.data()));
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) s->physical = d;
  }
  if (s->physical == VK_NULL_HANDLE) {
    if (error) *error = "no CPU Vulkan device (is mesa-vulkan-drivers installed?)";
    return nullptr;
  }
  vkGetPhysicalDeviceMemoryProperties(s->physical, &s->memory);
  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(s->physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(s->physical, &families, props.data());
  for (uint32_t i = 0; i < families; ++i)
    if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT && props[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
      s->queueFamily = i;
      break;
    }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi = vkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  qi.queueFamilyIndex = s->queueFamily;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo di = vkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  VK_CHECK(vkCreateDevice(s->physical, &di, nullptr, &s->device));
  vkGetDeviceQueue(s->device, s->queueFamily, 0, &s->queue);
  VkCommandPoolCreateInfo pi = vkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pi.queueFamilyIndex = s->queueFamily;
  VK_CHECK(vkCreateCommandPool(s->device, &pi, nullptr, &s->pool));
  VkFenceCreateInfo fi = vkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VK_CHECK(vkCreateFence(s->device, &fi, nullptr, &s->fence));
  return std::unique_ptr<Peer>(new Peer(std::move(s), threads));
}

std::unique_ptr<Job> Peer::prepareDraw(const DrawSetup& d, std::string* error) {
  State& s = *state_;
  auto job = std::make_unique<RecordedJob>();
  Owned& owned = job->owned;
  owned.device = s.device;
  if (d.vs.reflection.inputs.empty()) {
    if (error) *error = "the vertex shader has no input";
    return nullptr;
  }

  VkImage target;
  VkImageView targetView;
  if (!s.image(owned, d.width, d.height,
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
               &target, &targetView, error))
    return nullptr;
  VkBuffer vertices;
  if (!s.buffer(owned, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, d.positions.size() * 4, d.positions.data(), &vertices, error))
    return nullptr;

  VkDescriptorSetLayout setLayout;
  VkDescriptorSet set;
  if (!s.descriptors(owned, {&d.vs, &d.ps}, &setLayout, &set, error)) return nullptr;

  // Set-up commands: the target cleared to black in the layout the draws use,
  // the texture (if any) uploaded.
  VkCommandBuffer setup;
  if (!s.beginCommands(owned, &setup, error)) return nullptr;
  barrier(setup, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkClearColorValue black{};
  const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(setup, target, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &whole);
  barrier(setup, target, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  std::vector<VkWriteDescriptorSet> writes;
  VkDescriptorImageInfo textureInfo{}, samplerInfo{};
  if (d.texels) {
    VkImage texture;
    VkImageView textureView;
    if (!s.image(owned, d.textureWidth, d.textureHeight, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                 &texture, &textureView, error))
      return nullptr;
    VkBuffer staging;
    if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, size_t(d.textureWidth) * d.textureHeight * 4, d.texels,
                  &staging, error))
      return nullptr;
    barrier(setup, texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {d.textureWidth, d.textureHeight, 1};
    vkCmdCopyBufferToImage(setup, staging, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    barrier(setup, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
    VkSamplerCreateInfo si = vkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    si.maxLod = VK_LOD_CLAMP_NONE;
    VkSampler sampler;
    if (!owned.create(vkCreateSampler, vkDestroySampler, si, &sampler, error)) return {};
    textureInfo = {VK_NULL_HANDLE, textureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    samplerInfo = {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    for (const softgpu::ResourceBinding& r : d.ps.reflection.resources) {
      VkWriteDescriptorSet w = vkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      w.dstSet = set;
      w.dstBinding = bindingOf(r);
      w.descriptorCount = 1;
      w.descriptorType = descriptorType(r.kind);
      w.pImageInfo = r.kind == softgpu::ResourceKind::Sampler ? &samplerInfo : &textureInfo;
      writes.push_back(w);
    }
  }
  vkUpdateDescriptorSets(s.device, uint32_t(writes.size()), writes.data(), 0, nullptr);
  VK_CHECK(vkEndCommandBuffer(setup));
  if (!s.submitAndWait(setup, error)) return nullptr;

  VkAttachmentDescription attachment{};
  attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkRenderPassCreateInfo rp = vkInfo<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = 1;
  rp.pAttachments = &attachment;
  rp.subpassCount = 1;
  rp.pSubpasses = &subpass;
  VkRenderPass renderPass;
  if (!owned.create(vkCreateRenderPass, vkDestroyRenderPass, rp, &renderPass, error)) return {};
  VkFramebufferCreateInfo fb = vkInfo<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = renderPass;
  fb.attachmentCount = 1;
  fb.pAttachments = &targetView;
  fb.width = d.width;
  fb.height = d.height;
  fb.layers = 1;
  VkFramebuffer framebuffer;
  if (!owned.create(vkCreateFramebuffer, vkDestroyFramebuffer, fb, &framebuffer, error)) return {};

  VkPipelineLayoutCreateInfo pl = vkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &setLayout;
  VkPipelineLayout layout;
  if (!owned.create(vkCreatePipelineLayout, vkDestroyPipelineLayout, pl, &layout, error)) return {};
  VkShaderModule vsModule, psModule;
  if (!s.shaderModule(owned, d.vs, &vsModule, error) || !s.shaderModule(owned, d.ps, &psModule, error)) return nullptr;
  VkPipelineShaderStageCreateInfo stages[2] = {
      vkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vsModule;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = psModule;
  stages[1].pName = "main";
  VkVertexInputBindingDescription vb{0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription va{d.vs.reflection.inputs[0].location, 0, VK_FORMAT_R32G32_SFLOAT, 0};
  VkPipelineVertexInputStateCreateInfo vi =
      vkInfo<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &vb;
  vi.vertexAttributeDescriptionCount = 1;
  vi.pVertexAttributeDescriptions = &va;
  VkPipelineInputAssemblyStateCreateInfo ia =
      vkInfo<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // A negative height puts clip-space +y at the top, as Direct3D's viewport does.
  VkViewport viewport{0, float(d.height), float(d.width), -float(d.height), 0, 1};
  VkRect2D scissor{{0, 0}, {d.width, d.height}};
  VkPipelineViewportStateCreateInfo vp =
      vkInfo<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = vp.scissorCount = 1;
  vp.pViewports = &viewport;
  vp.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo rs =
      vkInfo<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms =
      vkInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb =
      vkInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  VkGraphicsPipelineCreateInfo gp =
      vkInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  gp.stageCount = 2;
  gp.pStages = stages;
  gp.pVertexInputState = &vi;
  gp.pInputAssemblyState = &ia;
  gp.pViewportState = &vp;
  gp.pRasterizationState = &rs;
  gp.pMultisampleState = &ms;
  gp.pColorBlendState = &cb;
  gp.layout = layout;
  gp.renderPass = renderPass;
  VkPipeline pipeline;
  VK_CHECK(vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &gp, nullptr, &pipeline));
  owned.keep(pipeline, vkDestroyPipeline);

  if (!s.beginCommands(owned, &job->commands, error)) return nullptr;
  VkRenderPassBeginInfo begin = vkInfo<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  begin.renderPass = renderPass;
  begin.framebuffer = framebuffer;
  begin.renderArea = scissor;
  vkCmdBeginRenderPass(job->commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(job->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(job->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(job->commands, 0, 1, &vertices, &offset);
  vkCmdDraw(job->commands, uint32_t(d.positions.size() / 2), 1, 0, 0);
  vkCmdEndRenderPass(job->commands);
  VK_CHECK(vkEndCommandBuffer(job->commands));

  job->readBackSize = size_t(d.width) * d.height * 4;
  VkBuffer readBack;
  if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_DST_BIT, job->readBackSize, nullptr, &readBack, error,
                &job->readBack) ||
      !s.beginCommands(owned, &job->copyOut, error))
    return nullptr;
  barrier(job->copyOut, target, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_ACCESS_TRANSFER_READ_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {d.width, d.height, 1};
  vkCmdCopyImageToBuffer(job->copyOut, target, VK_IMAGE_LAYOUT_GENERAL, readBack, 1, &copy);
  VK_CHECK(vkEndCommandBuffer(job->copyOut));
  return job;
}

std::unique_ptr<Job> Peer::prepareDispatch(const Shader& cs, uint32_t groups, size_t bytes, std::string* error) {
  State& s = *state_;
  auto job = std::make_unique<RecordedJob>();
  Owned& owned = job->owned;
  owned.device = s.device;
  VkBuffer storage;
  if (!s.buffer(owned, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, bytes, nullptr, &storage, error, &job->readBack))
    return nullptr;
  job->readBackSize = bytes;
  VkDescriptorSetLayout setLayout;
  VkDescriptorSet set;
  if (!s.descriptors(owned, {&cs}, &setLayout, &set, error)) return nullptr;
  VkDescriptorBufferInfo bufferInfo{storage, 0, VK_WHOLE_SIZE};
  std::vector<VkWriteDescriptorSet> writes;
  for (const softgpu::ResourceBinding& r : cs.reflection.resources) {
    VkWriteDescriptorSet w = vkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstSet = set;
    w.dstBinding = bindingOf(r);
    w.descriptorCount = 1;
    w.descriptorType = descriptorType(r.kind);
    w.pBufferInfo = &bufferInfo;
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(s.device, uint32_t(writes.size()), writes.data(), 0, nullptr);
  VkPipelineLayoutCreateInfo pl = vkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &setLayout;
  VkPipelineLayout layout;
  if (!owned.create(vkCreatePipelineLayout, vkDestroyPipelineLayout, pl, &layout, error)) return {};
  VkShaderModule module;
  if (!s.shaderModule(owned, cs, &module, error)) return nullptr;
  VkComputePipelineCreateInfo cp = vkInfo<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  cp.stage = vkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cp.stage.module = module;
  cp.stage.pName = "main";
  cp.layout = layout;
  VkPipeline pipeline;
  VK_CHECK(vkCreateComputePipelines(s.device, VK_NULL_HANDLE, 1, &cp, nullptr, &pipeline));
  owned.keep(pipeline, vkDestroyPipeline);
  if (!s.beginCommands(owned, &job->commands, error)) return nullptr;
  vkCmdBindPipeline(job->commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdBindDescriptorSets(job->commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
  vkCmdDispatch(job->commands, groups, 1, 1);
  VK_CHECK(vkEndCommandBuffer(job->commands));
  return job;
}

bool Peer::run(const Job& job) {
  std::string* error = nullptr;
  return state_->submitAndWait(static_cast<const RecordedJob&>(job).commands, error);
}

std::vector<uint8_t> Peer::output(const Job& job) {
  const auto& j = static_cast<const RecordedJob&>(job);
  std::string* error = nullptr;
  std::vector<uint8_t> bytes(j.readBackSize);
  void* mapped = nullptr;
  if ((j.copyOut != VK_NULL_HANDLE && !state_->submitAndWait(j.copyOut, error)) ||
      vkMapMemory(state_->device, j.readBack, 0, j.readBackSize, 0, &mapped) != VK_SUCCESS)
    return {};
  std::memcpy(bytes.data(), mapped, bytes.size());
  vkUnmapMemory(state_->device, j.readBack);
  return bytes;
}

namespace {

// The child reads requests on fd 3 and answers on fd 4, so that anything a
// driver prints on stdout or stderr cannot mix with the answers.
constexpr int kRequestFd = 3, kReplyFd = 4;
constexpr char kServeFlag[] = "--lavapipe-peer";

// Moves `size` bytes through read or write, however many calls that takes.
template <typename Io, typename Byte>
bool moveAll(Io io, int fd, Byte* p, size_t size) {
  while (size > 0) {
    const ssize_t n = io(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}
bool readAll(int fd, void* data, size_t size) { return moveAll(read, fd, static_cast<char*>(data), size); }
bool writeAll(int fd, const void* data, size_t size) {
  return moveAll(write, fd, static_cast<const char*>(data), size);
}

// A reply to the start: the length of the error, then its text (0: ready).
bool writeStatus(int fd, const std::string& error) {
  const uint32_t length = uint32_t(error.size());
  return writeAll(fd, &length, 4) && writeAll(fd, error.data(), error.size());
}

}  // namespace

std::unique_ptr<RemotePeer> RemotePeer::start(uint32_t threads, int job, std::string* error) {
  int requests[2], replies[2];
  if (pipe(requests) != 0) return nullptr;
  if (pipe(replies) != 0) {
    close(requests[0]);
    close(requests[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requests[0], kRequestFd);
  posix_spawn_file_actions_adddup2(&actions, replies[1], kReplyFd);
  const std::string threadText = std::to_string(threads), jobText = std::to_string(job);
  std::string self = "/proc/self/exe", flag = kServeFlag;
  char* argv[] = {self.data(), flag.data(), const_cast<char*>(threadText.c_str()), const_cast<char*>(jobText.c_str()),
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(requests[0]);
  close(replies[1]);
  std::unique_ptr<RemotePeer> peer(new RemotePeer(spawned == 0 ? pid : -1, requests[1], replies[0]));
  uint32_t length = 0;
  if (spawned != 0 || !readAll(peer->replies_, &length, 4)) {
    if (error) *error = "the lavapipe child process did not start";
    return nullptr;
  }
  if (length != 0) {
    std::string reason(length, '\0');
    readAll(peer->replies_, reason.data(), length);
    if (error) *error = reason;
    return nullptr;
  }
  return peer;
}

RemotePeer::~RemotePeer() {
  close(requests_);  // the child ends when its requests end
  close(replies_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::vector<uint8_t> RemotePeer::output() {
  const char request = 'o';
  uint32_t size = 0;
  if (!writeAll(requests_, &request, 1) || !readAll(replies_, &size, 4)) return {};
  std::vector<uint8_t> bytes(size);
  if (!readAll(replies_, bytes.data(), size)) return {};
  return bytes;
}

double RemotePeer::run() {
  const char request = 'r';
  double seconds = -1.0;
  if (!writeAll(requests_, &request, 1) || !readAll(replies_, &seconds, sizeof seconds)) return -1.0;
  return seconds;
}

int servePeer(int argc, char** argv, const PrepareJob& prepare) {
  if (argc != 4 || std::strcmp(argv[1], kServeFlag) != 0) return -1;
  std::string error;
  std::unique_ptr<Peer> peer = Peer::open(uint32_t(std::strtoul(argv[2], nullptr, 10)), &error);
  std::unique_ptr<Job> job = peer ? prepare(*peer, std::atoi(argv[3]), &error) : nullptr;
  if (!job && error.empty()) error = "the job could not be prepared";
  if (!writeStatus(kReplyFd, job ? std::string() : error) || !job) return 1;
  char request;
  while (readAll(kRequestFd, &request, 1)) {
    if (request == 'o') {
      const std::vector<uint8_t> bytes = peer->output(*job);
      const uint32_t size = uint32_t(bytes.size());
      if (!writeAll(kReplyFd, &size, 4) || !writeAll(kReplyFd, bytes.data(), bytes.size())) break;
      continue;
    }
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = peer->run(*job);
    const double seconds = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() : -1.0;
    if (!writeAll(kReplyFd, &seconds, sizeof seconds)) break;
  }
  return 0;
}

}  // namespace lavapipe
