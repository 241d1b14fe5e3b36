/*
 * Replays soft GPU work on a CPU Vulkan device, in this process or in a child process. A Peer owns
 * the device, and its prepare functions turn a draw, a dispatch or a whole recorded frame into a
 * job: set-up work is submitted at once, the commands to be timed are only recorded. Running a job
 * submits those commands and waits; reading its output copies the result to host memory. A
 * RemotePeer starts the same program again as a child that serves these two steps over a pair of
 * pipes. A job borrows its Peer's device, so it must be destroyed first.
 */
#include "lavapipe.h"

#include "frame_record.h"
#include "image.h"

#include <vulkan/vulkan.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <type_traits>

namespace lavapipe {
namespace {

// Runs one Vulkan call and leaves the enclosing function on anything but VK_SUCCESS, storing the
// call's source text and numeric result in *error. It needs a variable named error in scope, which
// may be null, and a return type that {} can build: false for the bool helpers, a null pointer for
// the prepare functions.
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
  // The braces zero the fields, pNext included. Leftover stack bytes there would be read as
  // pointers and flags.
  T info{};
  info.sType = type;
  return info;
}

// Owned Vulkan handles, destroyed in reverse order with the device.
struct Owned {
  // Must be set before the first create or keep: keep copies it into the release it queues, and
  // the destructor skips its idle wait while it is null.
  VkDevice device = VK_NULL_HANDLE;
  // Release calls in order of creation. Running them backwards destroys a view before its image
  // and a pipeline before its layout.
  std::vector<std::function<void()>> releases;
  // Registers a handle made elsewhere, such as a pipeline, whose creation call takes more
  // arguments than create passes. destroy must take the device, the handle and an allocator, in
  // that order.
  template <typename T, typename F>
  T keep(T handle, F destroy) {
    // A local copy, so that the lambda holds the device handle itself and not a pointer to this
    // object.
    VkDevice d = device;
    releases.push_back([d, handle, destroy] { destroy(d, handle, nullptr); });
    return handle;
  }
  // vkCreateX with the info into *out, released with vkDestroyX.
  template <typename Create, typename Destroy, typename Info, typename T>
  bool create(Create make, Destroy destroy, const Info& info, T* out, std::string* error) {
    // A failed call returns here, before keep, so no release is queued for a handle that was not
    // made.
    VK_CHECK(make(device, &info, nullptr, out));
    keep(*out, destroy);
    return true;
  }
  // Waits for the device to go idle first, because Vulkan forbids destroying objects that a
  // pending command buffer still uses.
  ~Owned() {
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
  }
};

// The set layout and the descriptor writes both take their types from here, which keeps them in
// agreement, as Vulkan requires. The return after the switch catches a value outside the
// enumeration.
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

// The Vulkan binding number of a register. A base per register class is what lets registers with
// the same number in different classes share one descriptor set. Layouts and writes both use this
// function, so they stay in step.
uint32_t bindingOf(const softgpu::ResourceBinding& b) { return softgpu::kBindingBase[uint32_t(b.cls)] + b.reg; }

// The concrete Job that the prepare functions return: recorded command buffers with everything
// they refer to. Peer::run and Peer::output downcast to it without a check, so a Job of another
// kind must not reach them.
class RecordedJob : public Job {
 public:
  Owned owned;
  // What Peer::run submits. It is recorded once and can be submitted again after each completion.
  VkCommandBuffer commands = VK_NULL_HANDLE;
  // Copies the job's output (the target, or the storage buffer) into `readBack`
  // when there is anything to copy; then the bytes of `readBack` are the output.
  VkCommandBuffer copyOut = VK_NULL_HANDLE;
  // Host-visible memory that Peer::output maps. For a draw or a frame it backs the buffer that
  // copyOut fills; for a dispatch it is the memory of the storage buffer itself.
  VkDeviceMemory readBack = VK_NULL_HANDLE;
  size_t readBackSize = 0;
};

}  // namespace

// The Vulkan side of a Peer, with the helpers the prepare functions build on. The helpers return
// false on failure, with a reason in *error when error is not null, and register what they make
// with the caller's Owned, so a half-built job cleans up after itself.
struct Peer::State {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  // Shared by the submissions. It must be unsignalled at each submit, which submitAndWait restores
  // by resetting it after the wait.
  VkFence fence = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};

  // Children go before their parents: fence and pool, then device, then instance. The null checks
  // let open give up at any step and drop a partly filled State.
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
    // Bit i of bits stands for memory type i, and the first match wins. With bits 0b0110 and flags
    // 0, type 0 is not allowed and 1 is returned, since zero flags match any type.
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return UINT32_MAX;
  }

  // Memory for a buffer or an image, bound to it.
  template <typename Handle>
  bool bindMemory(Owned& owned, Handle handle, bool hostVisible, VkDeviceMemory* out, std::string* error) {
    // The handle's type picks the query. This relies on VkBuffer and VkImage being distinct types,
    // which holds on 64-bit targets, where Vulkan declares such handles as pointers to different
    // structs.
    VkMemoryRequirements req;
    if constexpr (std::is_same_v<Handle, VkBuffer>)
      vkGetBufferMemoryRequirements(device, handle, &req);
    else
      vkGetImageMemoryRequirements(device, handle, &req);
    VkMemoryAllocateInfo info = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = req.size;
    // Host-visible memory is also asked to be coherent, so mapped writes and reads need no flush
    // or invalidate calls. Otherwise the first type the resource allows will do.
    info.memoryTypeIndex =
        memoryType(req.memoryTypeBits,
                   hostVisible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT : 0);
    if (info.memoryTypeIndex == UINT32_MAX) {
      if (error) *error = "no suitable memory type";
      return false;
    }
    VK_CHECK(vkAllocateMemory(device, &info, nullptr, out));
    owned.keep(*out, vkFreeMemory);
    // The resource has the allocation to itself, so offset 0 meets its alignment.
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
    // The explicit zeroing matters because Vulkan does not define the contents of new memory, and
    // prepareDispatch hands such a buffer straight to its shader.
    if (bytes)
      std::memcpy(mapped, bytes, size);
    else
      std::memset(mapped, 0, size);
    vkUnmapMemory(device, mem);
    // Lets the caller map the memory again later. It still belongs to owned, so the caller must
    // not free it.
    if (memoryOut) *memoryOut = mem;
    return true;
  }

  // A single-sampled RGBA8 image with one mip and one layer, plus a view of it, for prepareDraw's
  // target and texture. It starts in the undefined layout, so a barrier has to move it to a usable
  // one first. prepareFrame makes its own images, as it needs other formats, mips, layers and
  // sample counts.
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
    // The code is held as 32-bit words, while Vulkan wants the size in bytes: 250 words give 1000.
    info.codeSize = s.spirv.size() * 4;
    info.pCode = s.spirv.data();
    if (!owned.create(vkCreateShaderModule, vkDestroyShaderModule, info, out, error)) return {};
    return true;
  }

  // One descriptor set (set 0) over every resource the shaders name.
  bool descriptors(Owned& owned, const std::vector<const Shader*>& shaders, VkDescriptorSetLayout* layout,
                   VkDescriptorSet* set, std::string* error) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // Gets one entry per binding, not per type; Vulkan adds up entries of the same type.
    std::vector<VkDescriptorPoolSize> sizes;
    for (const Shader* s : shaders) {
      const VkShaderStageFlags stage = s->reflection.stage == softgpu::Stage::Vertex  ? VK_SHADER_STAGE_VERTEX_BIT
                                       : s->reflection.stage == softgpu::Stage::Pixel ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                                                      : VK_SHADER_STAGE_COMPUTE_BIT;
      for (const softgpu::ResourceBinding& r : s->reflection.resources) {
        bool shared = false;
        // A register that both stages name gets one binding with both stage flags, since a layout
        // may not list a binding number twice. Its type and count come from the shader listed
        // first.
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
    // Shaders without resources still get a set to bind, so a token entry keeps the pool's size
    // list from being empty.
    if (sizes.empty()) sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLER, 1});
    VkDescriptorPoolCreateInfo p = vkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Room for the one set allocated below. prepareFrame, which needs a set for each draw,
    // allocates those from a larger pool.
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

  // The fixed-function half of a graphics pipeline; null states are left out.
  struct FixedFunction {
    // These are pointers, not copies: the structures behind them must live until graphicsPipeline
    // returns. prepareDraw passes null for depthStencil, as its render pass has no depth
    // attachment, and null for dynamic, as its viewport and scissor are baked in.
    const VkPipelineVertexInputStateCreateInfo* vertexInput;
    const VkPipelineInputAssemblyStateCreateInfo* inputAssembly;
    const VkPipelineViewportStateCreateInfo* viewport;
    const VkPipelineRasterizationStateCreateInfo* raster;
    const VkPipelineMultisampleStateCreateInfo* multisample;
    const VkPipelineDepthStencilStateCreateInfo* depthStencil;
    const VkPipelineColorBlendStateCreateInfo* blend;
    const VkPipelineDynamicStateCreateInfo* dynamic;
    VkPipelineLayout layout;
    VkRenderPass renderPass;
  };

  // A graphics pipeline of the two shaders (entry points "main").
  bool graphicsPipeline(Owned& owned, const Shader& vs, const Shader& ps, const FixedFunction& f, VkPipeline* out,
                        std::string* error) {
    // The modules are registered with owned and live as long as the job, although Vulkan needs
    // them only while the pipeline is being created.
    VkShaderModule modules[2];
    if (!shaderModule(owned, vs, &modules[0], error) || !shaderModule(owned, ps, &modules[1], error)) return false;
    const VkShaderStageFlagBits kinds[2] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
    VkPipelineShaderStageCreateInfo stages[2];
    for (int i = 0; i < 2; ++i) {
      stages[i] = vkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
      stages[i].stage = kinds[i];
      stages[i].module = modules[i];
      stages[i].pName = "main";
    }
    VkGraphicsPipelineCreateInfo gp =
        vkInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gp.stageCount = 2;
    gp.pStages = stages;
    gp.pVertexInputState = f.vertexInput;
    gp.pInputAssemblyState = f.inputAssembly;
    gp.pViewportState = f.viewport;
    gp.pRasterizationState = f.raster;
    gp.pMultisampleState = f.multisample;
    gp.pDepthStencilState = f.depthStencil;
    gp.pColorBlendState = f.blend;
    gp.pDynamicState = f.dynamic;
    gp.layout = f.layout;
    // The subpass index stays at zero, which is right because the render passes made here have a
    // single subpass.
    gp.renderPass = f.renderPass;
    VK_CHECK(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gp, nullptr, out));
    owned.keep(*out, vkDestroyPipeline);
    return true;
  }

  // Allocates a primary command buffer and leaves it recording; the caller has to end it. The
  // begin flags stay zero, without the one-time-submit flag, which is what lets a job's commands
  // be submitted again and again.
  bool beginCommands(Owned& owned, VkCommandBuffer* out, std::string* error) {
    VkCommandBufferAllocateInfo a = vkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    a.commandPool = pool;
    a.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    a.commandBufferCount = 1;
    VK_CHECK(vkAllocateCommandBuffers(device, &a, out));
    VkCommandPool p = pool;
    VkCommandBuffer cb = *out;
    // A custom release, because vkFreeCommandBuffers takes the pool and an array instead of the
    // arguments keep passes. Everything is captured by value, since the locals are gone when it
    // runs.
    owned.releases.push_back([d = device, p, cb] { vkFreeCommandBuffers(d, p, 1, &cb); });
    VkCommandBufferBeginInfo b = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    VK_CHECK(vkBeginCommandBuffer(*out, &b));
    return true;
  }

  // Submits one ended command buffer and blocks, without a time limit, until the queue has
  // finished it. Calls must not overlap, because they share one queue and one fence.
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

// Records a layout change and a memory dependency for mip 0 of layer 0 of a colour image. Both
// stage masks cover all commands, which is coarse but lets one helper serve clears, copies, draws
// and read-back. The access masks say which writes become visible to which later accesses.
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
// Defaulted here because destroying the unique_ptr needs the full definition of State, which
// stands above.
Peer::~Peer() = default;

std::unique_ptr<Peer> Peer::open(uint32_t threads, std::string* error) {
  // lavapipe reads its thread count when its physical device is made.
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  // From here on a failing VK_CHECK destroys s, whose destructor releases whatever has been made
  // so far.
  auto s = std::make_unique<State>();
  VkApplicationInfo app = vkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "softgpu_bench";
  // Version 1.1 has negative viewport heights in its core, which prepareDraw and prepareFrame use
  // to flip the y axis.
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
    // Software renderers report the CPU device type, so hardware GPUs are passed over. The loop
    // runs to the end, so of several CPU devices the last is taken.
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
  // One family has to do both graphics and compute, since draws and dispatches go through the same
  // queue and command pool.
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
  // Every feature lavapipe has (the renderer's shaders read storage buffers in vertex shaders).
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(s->physical, &features);
  di.pEnabledFeatures = &features;
  VK_CHECK(vkCreateDevice(s->physical, &di, nullptr, &s->device));
  // Index 0 is the one queue requested above. It belongs to the device and is not destroyed
  // separately.
  vkGetDeviceQueue(s->device, s->queueFamily, 0, &s->queue);
  VkCommandPoolCreateInfo pi = vkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pi.queueFamilyIndex = s->queueFamily;
  VK_CHECK(vkCreateCommandPool(s->device, &pi, nullptr, &s->pool));
  // Zero flags create the fence unsignalled, as the first submit requires.
  VkFenceCreateInfo fi = vkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VK_CHECK(vkCreateFence(s->device, &fi, nullptr, &s->fence));
  return std::unique_ptr<Peer>(new Peer(std::move(s), threads));
}

// Builds a job that draws a triangle list into an RGBA8 target. The clear and the texture upload
// are finished before this returns; the draw and the copy-out are only recorded, so a run covers
// the draw alone. A failure returns null, and the job's destructor releases what was made.
std::unique_ptr<Job> Peer::prepareDraw(const DrawSetup& d, std::string* error) {
  State& s = *state_;
  auto job = std::make_unique<RecordedJob>();
  Owned& owned = job->owned;
  owned.device = s.device;
  // The positions feed the first reflected input, read further down as inputs[0], so an empty list
  // has to be turned away here.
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
  // Two floats make a vertex: 6 floats are 24 bytes and 3 vertices.
  if (!s.buffer(owned, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, d.positions.size() * 4, d.positions.data(), &vertices, error))
    return nullptr;

  VkDescriptorSetLayout setLayout;
  VkDescriptorSet set;
  if (!s.descriptors(owned, {&d.vs, &d.ps}, &setLayout, &set, error)) return nullptr;

  // Set-up commands: the target cleared to black in the layout the draws use,
  // the texture (if any) uploaded.
  VkCommandBuffer setup;
  if (!s.beginCommands(owned, &setup, error)) return nullptr;
  // Naming the old layout as undefined lets the driver discard the contents, which is fine because
  // the clear writes the whole image.
  barrier(setup, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkClearColorValue black{};
  const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(setup, target, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &whole);
  // The layout stays the same; this orders the clear's writes before the attachment writes of the
  // draws.
  barrier(setup, target, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  std::vector<VkWriteDescriptorSet> writes;
  // Declared outside the if because the entries of writes point at them until
  // vkUpdateDescriptorSets has run.
  VkDescriptorImageInfo textureInfo{}, samplerInfo{};
  if (d.texels) {
    VkImage texture;
    VkImageView textureView;
    if (!s.image(owned, d.textureWidth, d.textureHeight, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                 &texture, &textureView, error))
      return nullptr;
    VkBuffer staging;
    // Four bytes per texel with no padding between rows, which is also what the zero row length in
    // the copy below tells Vulkan.
    if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, size_t(d.textureWidth) * d.textureHeight * 4, d.texels,
                  &staging, error))
      return nullptr;
    barrier(setup, texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {d.textureWidth, d.textureHeight, 1};
    vkCmdCopyBufferToImage(setup, staging, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // The shader samples the texture in this layout, and the descriptor below has to name the same
    // one.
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
    // A sampler register gets the one sampler, any other register of the pixel shader the one
    // texture. Resources of the vertex shader are not written here.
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
  // Waiting here means the clear and the upload are done before the job first runs, and fall
  // outside its timing.
  if (!s.submitAndWait(setup, error)) return nullptr;

  VkAttachmentDescription attachment{};
  attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  // Load, not clear: a run draws over what the target already holds, black at first and then the
  // result of the run before.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Set-up left the target in this layout. Keeping it at both ends lets the same commands run
  // again without a transition.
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
  VkVertexInputBindingDescription vb{0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
  // Binding 0 advances 8 bytes per vertex and supplies two floats at the location reflection
  // gives. If the shader reads four components, Vulkan fills z with 0 and w with 1.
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
  // Without culling, the winding of the input triangles does not matter.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms =
      vkInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // Premultiplied-alpha blending: source + destination * (1 - source alpha). A source of 0.5 with
  // alpha 0.5 over 1.0 gives 0.5 + 0.5 = 1.0.
  blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb =
      vkInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  VkPipeline pipeline;
  if (!s.graphicsPipeline(owned, d.vs, d.ps, {&vi, &ia, &vp, &rs, &ms, nullptr, &cb, nullptr, layout, renderPass},
                          &pipeline, error))
    return nullptr;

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

  // Four bytes per RGBA8 pixel, so 640 x 480 gives 1228800. The cast comes first so that the
  // product is computed in size_t.
  job->readBackSize = size_t(d.width) * d.height * 4;
  VkBuffer readBack;
  // The copy has a command buffer of its own, which output submits, so the cost of reading back
  // stays out of run.
  if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_DST_BIT, job->readBackSize, nullptr, &readBack, error,
                &job->readBack) ||
      !s.beginCommands(owned, &job->copyOut, error))
    return nullptr;
  // Makes the colour writes of the earlier submission visible to the copy.
  barrier(job->copyOut, target, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_ACCESS_TRANSFER_READ_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {d.width, d.height, 1};
  vkCmdCopyImageToBuffer(job->copyOut, target, VK_IMAGE_LAYOUT_GENERAL, readBack, 1, &copy);
  VK_CHECK(vkEndCommandBuffer(job->copyOut));
  return job;
}

// Builds a job that dispatches groups x 1 x 1 work groups over one storage buffer. The buffer is
// host-visible and doubles as the read-back memory, so copyOut stays null and output maps it
// directly. It is zeroed here and not between runs, so a later run starts from the results of the
// earlier one.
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
  // The resources the shader names are all pointed at the same whole buffer, so they need to be of
  // a buffer kind.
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

// Submits the recorded commands and blocks until they finish, so timing this call times the whole
// submission. The job must come from a prepare function of this same Peer.
bool Peer::run(const Job& job) {
  // Null, so failure shows in the return value alone, without a reason.
  std::string* error = nullptr;
  return state_->submitAndWait(static_cast<const RecordedJob&>(job).commands, error);
}

// Call it after run: it copies whatever the target holds at that moment and draws nothing itself.
// Failure gives an empty vector.
std::vector<uint8_t> Peer::output(const Job& job) {
  const auto& j = static_cast<const RecordedJob&>(job);
  std::string* error = nullptr;
  std::vector<uint8_t> bytes(j.readBackSize);
  void* mapped = nullptr;
  // The order of the two conditions matters: submitAndWait completes the copy before the memory is
  // mapped and read.
  if ((j.copyOut != VK_NULL_HANDLE && !state_->submitAndWait(j.copyOut, error)) ||
      vkMapMemory(state_->device, j.readBack, 0, j.readBackSize, 0, &mapped) != VK_SUCCESS)
    return {};
  std::memcpy(bytes.data(), mapped, bytes.size());
  vkUnmapMemory(state_->device, j.readBack);
  return bytes;
}

namespace {

// Formats outside this list give VK_FORMAT_UNDEFINED, which makeImage turns into an error. A new
// format for a recorded image has to be added here first.
VkFormat vkFormat(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case DXGI_FORMAT_R32G32B32A32_UINT:
      return VK_FORMAT_R32G32B32A32_UINT;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return VK_FORMAT_R32G32B32_SFLOAT;
    case DXGI_FORMAT_R32G32_FLOAT:
      return VK_FORMAT_R32G32_SFLOAT;
    case DXGI_FORMAT_R32G32_UINT:
      return VK_FORMAT_R32G32_UINT;
    case DXGI_FORMAT_R32_FLOAT:
      return VK_FORMAT_R32_SFLOAT;
    case DXGI_FORMAT_R32_UINT:
      return VK_FORMAT_R32_UINT;
    case DXGI_FORMAT_R16_FLOAT:
      return VK_FORMAT_R16_SFLOAT;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case DXGI_FORMAT_R16G16_FLOAT:
      return VK_FORMAT_R16G16_SFLOAT;
    case DXGI_FORMAT_R8G8B8A8_UINT:
      return VK_FORMAT_R8G8B8A8_UINT;
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
      return VK_FORMAT_D24_UNORM_S8_UINT;
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

// Direct3D's blend factors (from D3D11_BLEND_ZERO = 1) in Vulkan's terms.
VkBlendFactor vkBlend(D3D11_BLEND b) {
  // Indexed by the Direct3D value, with filler zeros at 0, 12 and 13, which that enumeration does
  // not use. D3D11_BLEND_INV_SRC_ALPHA is 6, and entry 6 is ONE_MINUS_SRC_ALPHA. Entries 14 and 15
  // refer to the blend constants, which the replay sets for each draw.
  static const VkBlendFactor table[] = {VK_BLEND_FACTOR_ZERO,
                                        VK_BLEND_FACTOR_ZERO,
                                        VK_BLEND_FACTOR_ONE,
                                        VK_BLEND_FACTOR_SRC_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                        VK_BLEND_FACTOR_SRC_ALPHA,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                        VK_BLEND_FACTOR_DST_ALPHA,
                                        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                                        VK_BLEND_FACTOR_DST_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                                        VK_BLEND_FACTOR_ZERO,
                                        VK_BLEND_FACTOR_ZERO,
                                        VK_BLEND_FACTOR_CONSTANT_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                        VK_BLEND_FACTOR_SRC1_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                        VK_BLEND_FACTOR_SRC1_ALPHA,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA};
  return uint32_t(b) < std::size(table) ? table[b] : VK_BLEND_FACTOR_ZERO;
}

// The Direct3D enumerations that start at 1 where Vulkan's same list starts at 0.
template <typename Vk, typename D3D>
Vk fromOne(D3D value) {
  // D3D11_COMPARISON_LESS is 2 and becomes 1, VK_COMPARE_OP_LESS. A zero field would give -1 and
  // is held at 0. This works only where both lists run in the same order, as they do for compare,
  // stencil and blend operations, cull modes, address modes and the basic topologies.
  return Vk(std::max(0, int(value) - 1));
}

// Direct3D has one pair of masks for both faces where Vulkan keeps them per face, so they come
// from the shared description. The last field, the reference value, can stay 0 because
// prepareFrame makes it dynamic state.
VkStencilOpState vkStencil(const D3D11_DEPTH_STENCILOP_DESC& d, const D3D11_DEPTH_STENCIL_DESC& all) {
  return {fromOne<VkStencilOp>(d.StencilFailOp),
          fromOne<VkStencilOp>(d.StencilPassOp),
          fromOne<VkStencilOp>(d.StencilDepthFailOp),
          fromOne<VkCompareOp>(d.StencilFunc),
          all.StencilReadMask,
          all.StencilWriteMask,
          0};
}

VkSamplerAddressMode vkAddress(D3D11_TEXTURE_ADDRESS_MODE m) { return fromOne<VkSamplerAddressMode>(m); }

// The depth formats that vkFormat can return. Both also carry stencil, so callers may add the
// stencil aspect without another test.
bool isDepth(VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT; }

// One value in every texel: its bytes (texelBytes of them), else false.
bool uniformTexels(const framerec::Image& image, uint32_t texelBytes, std::vector<uint8_t>* value) {
  // Compares texel after texel with the first: the bytes 1 2 3 4 1 2 3 4 with texelBytes 4 give
  // the value 1 2 3 4. Less than one texel of data gives false, and value is written only on
  // success.
  const std::vector<uint8_t>& b = *image.bytes;
  if (b.size() < texelBytes) return false;
  for (size_t i = texelBytes; i + texelBytes <= b.size(); i += texelBytes)
    if (std::memcmp(b.data() + i, b.data(), texelBytes) != 0) return false;
  value->assign(b.begin(), b.begin() + texelBytes);
  return true;
}

// A recorded image made anew on the Vulkan device. The handles are borrowed from the job's Owned,
// which destroys them, so the struct can be copied freely.
struct ReplayImage {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t width = 0, height = 0, samples = 1;
};

}  // namespace

// Turns a recorded frame into one command buffer with a render pass for each recorded pass. A
// set-up buffer with the texture uploads is recorded alongside and submitted once, near the end.
// Images, buffers, samplers, layouts and pipelines are cached by id or content, so draws share
// them. error must point at a string, as several branches write to it without a test.
std::unique_ptr<Job> Peer::prepareFrame(const framerec::Frame& frame, std::string* error) {
  State& s = *state_;
  auto job = std::make_unique<RecordedJob>();
  Owned& owned = job->owned;
  owned.device = s.device;
  // Stays open until the frame is recorded, because makeImage adds transitions and uploads to it
  // whenever a new image turns up, the resolve image included.
  VkCommandBuffer setup;
  if (!s.beginCommands(owned, &setup, error)) return nullptr;
  // The images stay in this layout for the whole replay. It permits attachment, sampling, storage
  // and transfer use, so passes need memory barriers between them but no layout changes.
  const VkImageLayout general = VK_IMAGE_LAYOUT_GENERAL;

  // Images by the recorder's resource id: the passes' targets, then the textures.
  std::map<uint32_t, ReplayImage> images;
  auto makeImage = [&](const framerec::Image& src, DXGI_FORMAT viewFormat, VkImageUsageFlags usage) -> ReplayImage* {
    // The first request for an id settles the image's format, view and usage; later ones get the
    // same image back, whatever they ask for. This is how a later pass reads a texture that an
    // earlier pass drew.
    auto found = images.find(src.id);
    if (found != images.end()) return &found->second;
    ReplayImage r;
    // The view's format comes first because the resource itself may be typeless, which vkFormat
    // does not map.
    r.format = vkFormat(viewFormat != DXGI_FORMAT_UNKNOWN ? viewFormat : src.format);
    if (r.format == VK_FORMAT_UNDEFINED) {
      *error = "no Vulkan format for DXGI format " + std::to_string(int(src.format));
      return nullptr;
    }
    r.width = src.width;
    r.height = src.height;
    r.samples = src.samples;
    VkImageCreateInfo info = vkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = r.format;
    info.extent = {src.width, src.height, 1};
    info.mipLevels = src.mips;
    info.arrayLayers = src.slices;
    // The flag bits equal the counts they stand for, 4 samples being VK_SAMPLE_COUNT_4_BIT with
    // value 4, so a cast is enough.
    info.samples = VkSampleCountFlagBits(src.samples);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer use is added whatever the caller asked for, since uploads, clears, the resolve and
    // the copy-out depend on it.
    info.usage = usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (!owned.create(vkCreateImage, vkDestroyImage, info, &r.image, error)) return nullptr;
    VkDeviceMemory mem;
    if (!s.bindMemory(owned, r.image, false, &mem, error)) return nullptr;
    // A layout change of a combined depth-stencil image has to name both aspects. The view below
    // names depth alone: a sampled view may have just one aspect, and an attachment ignores the
    // choice.
    const VkImageAspectFlags aspect =
        isDepth(r.format) ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageViewCreateInfo v = vkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    v.image = r.image;
    v.viewType = src.slices > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    v.format = r.format;
    v.subresourceRange = {isDepth(r.format) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : aspect, 0, src.mips, 0,
                          src.slices};
    if (!owned.create(vkCreateImageView, vkDestroyImageView, v, &r.view, error)) return nullptr;
    // Spelled out because the barrier helper covers one mip, one layer and the colour aspect,
    // while this has to cover the whole image.
    VkImageMemoryBarrier b = vkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = general;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = r.image;
    b.subresourceRange = {aspect, 0, src.mips, 0, src.slices};
    vkCmdPipelineBarrier(setup, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &b);
    // Single-sampled colour images start with the recorded texels.
    if (src.samples == 1 && !isDepth(r.format)) {
      VkBuffer staging;
      if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, src.bytes->size(), src.bytes->data(), &staging, error))
        return nullptr;
      const uint32_t texel = softgpu::formatBytes(src.format);
      std::vector<VkBufferImageCopy> copies;
      for (uint32_t i = 0; i < src.subs.size(); ++i) {
        VkBufferImageCopy c{};
        c.bufferOffset = src.subs[i].offset;
        // Vulkan counts the row length in texels, the recording in bytes: a rowPitch of 1024 with
        // 4-byte texels gives 256. Zero means that rows are tightly packed.
        c.bufferRowLength = texel ? src.subs[i].rowPitch / texel : 0;
        // Subresources run through the mips of one slice before the next slice: with 3 mips, index
        // 4 is mip 1 of slice 1.
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i % src.mips, i / src.mips, 1};
        c.imageExtent = {src.subs[i].width, src.subs[i].height, 1};
        copies.push_back(c);
      }
      vkCmdCopyBufferToImage(setup, staging, r.image, general, uint32_t(copies.size()), copies.data());
    }
    // Stored at the very end, so a failure leaves no half-made entry. Pointers to std::map
    // elements stay valid as the map grows, which the pointer kept in last relies on.
    return &(images[src.id] = r);
  };

  // Buffers by the recorded bytes they hold.
  std::map<const void*, VkBuffer> buffers;
  auto bufferOf = [&](const framerec::Bytes& bytes, VkBufferUsageFlags usage) -> VkBuffer {
    // A null handle stands for nothing bound, and callers skip the binding or the draw.
    if (!bytes || bytes->empty()) return VK_NULL_HANDLE;
    // Keyed by the address of the byte vector, which the frame keeps alive during this call, so
    // draws that share recorded bytes share one Vulkan buffer. A new entry starts as a null handle
    // and is filled in place.
    VkBuffer& b = buffers[bytes.get()];
    // Created for constant, storage, vertex and index use together: the same bytes may be asked
    // for in several roles, and the cached buffer has to suit them all.
    if (b == VK_NULL_HANDLE &&
        !s.buffer(owned,
                  usage | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                      VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                  bytes->size(), bytes->data(), &b, error))
      return VK_NULL_HANDLE;
    return b;
  };

  std::map<std::string, VkSampler> samplers;
  auto samplerOf = [&](const D3D11_SAMPLER_DESC& d) -> VkSampler {
    // The raw bytes of the description are the key, so equal settings share a sampler. A new entry
    // is null until it is created below.
    VkSampler& out = samplers[std::string(reinterpret_cast<const char*>(&d), sizeof d)];
    if (out != VK_NULL_HANDLE) return out;
    VkSamplerCreateInfo si = vkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Direct3D packs the filter into bits: 0x1 for linear mips, 0x4 for linear magnification, 0x10
    // for linear minification. D3D11_FILTER_MIN_MAG_MIP_LINEAR is 0x15 and sets all three.
    si.magFilter = (d.Filter & 0x4) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    si.minFilter = (d.Filter & 0x10) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    si.mipmapMode = (d.Filter & 0x1) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = vkAddress(d.AddressU);
    si.addressModeV = vkAddress(d.AddressV);
    si.addressModeW = vkAddress(d.AddressW);
    si.mipLodBias = d.MipLODBias;
    si.minLod = d.MinLOD;
    si.maxLod = d.MaxLOD;
    si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (!owned.create(vkCreateSampler, vkDestroySampler, si, &out, error)) return VK_NULL_HANDLE;
    return out;
  };

  // Each draw allocates one descriptor set, so the number of draws sizes the pool.
  size_t drawCount = 0;
  for (const framerec::Pass& p : frame.passes) drawCount += p.draws.size();
  std::vector<VkDescriptorPoolSize> sizes;
  // Sixteen descriptors of each type per draw, pooled over the frame: 10 draws give 160 of each,
  // and one draw may use more than 16 if others use fewer. When the pool runs out, the set
  // allocation fails and the preparation ends with an error.
  for (VkDescriptorType t :
       {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE})
    sizes.push_back({t, uint32_t(drawCount * 16)});
  VkDescriptorPoolCreateInfo dp = vkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  dp.maxSets = uint32_t(drawCount);
  dp.poolSizeCount = uint32_t(sizes.size());
  dp.pPoolSizes = sizes.data();
  VkDescriptorPool descriptorPool;
  if (!owned.create(vkCreateDescriptorPool, vkDestroyDescriptorPool, dp, &descriptorPool, error)) return nullptr;

  if (!s.beginCommands(owned, &job->commands, error)) return nullptr;
  VkCommandBuffer cb = job->commands;
  std::map<std::string, VkPipeline> pipelines;
  // Keyed by the addresses of the vertex and the pixel shader. The frame holds the shaders during
  // this call, so an address cannot come to mean another one. Both handles are null until the
  // first draw with that pair.
  std::map<std::pair<const void*, const void*>, std::pair<VkDescriptorSetLayout, VkPipelineLayout>> layouts;
  // The colour image attached most recently. After the loop it is the picture that gets resolved
  // and read back.
  const ReplayImage* last = nullptr;

  // Passes are recorded in frame order. Within one, images and storage resets come first, because
  // Vulkan does not allow copies and image clears inside a render pass; then the render pass is
  // built, and then the draws follow.
  for (const framerec::Pass& pass : frame.passes) {
    // Textures that earlier passes drew are those passes' images; others are uploaded.
    for (const framerec::Draw& d : pass.draws)
      for (const framerec::StageResources* r : {&d.vsResources, &d.psResources})
        for (const auto& v : r->views)
          if (!v.buffer && v.image && !makeImage(*v.image, v.format, VK_IMAGE_USAGE_SAMPLED_BIT)) return nullptr;
    // The pixel shaders' storage images start each run as at the pass's first draw
    // that binds them: cleared when they hold one value, else copied in.
    std::set<uint32_t> storageReset;
    for (const framerec::Draw& d : pass.draws)
      for (const auto& v : d.pixelUavs) {
        if (v.buffer) {
          *error = "a storage buffer bound to a pixel shader (not replayed)";
          return nullptr;
        }
        ReplayImage* img = makeImage(*v.image, v.format, VK_IMAGE_USAGE_STORAGE_BIT);
        // An image that several draws of the pass bind is reset once. The set is made anew for
        // each pass, so a later pass resets the image again, to the bytes recorded for that pass.
        if (!img || !storageReset.insert(v.image->id).second) {
          if (!img) return nullptr;
          continue;
        }
        const uint32_t texel = softgpu::formatBytes(v.image->format);
        std::vector<uint8_t> value;
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, v.image->mips, 0, v.image->slices};
        // Only four-byte texels take the clear, because the value is copied whole into the first
        // 32-bit component. Both branches record into cb and not into setup, so the reset is
        // repeated on each run.
        if (uniformTexels(*v.image, texel, &value) && texel == 4) {
          VkClearColorValue clear{};
          std::memcpy(&clear.uint32[0], value.data(), 4);
          vkCmdClearColorImage(cb, img->image, general, &clear, 1, &range);
        } else {
          VkBuffer staging;
          if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, v.image->bytes->size(), v.image->bytes->data(),
                        &staging, error))
            return nullptr;
          VkBufferImageCopy c{};
          c.bufferRowLength = texel ? v.image->subs[0].rowPitch / texel : 0;
          c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
          c.imageExtent = {v.image->width, v.image->height, 1};
          vkCmdCopyBufferToImage(cb, staging, img->image, general, 1, &c);
        }
      }
    // attachments, views and clears grow together in attach, so one index means the same target in
    // all three, as the render pass, the framebuffer and the clear list require.
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorRefs;
    std::vector<VkImageView> views;
    std::vector<VkClearValue> clears;
    // The frame's size and one sample serve a pass without targets, such as one whose pixel
    // shaders write only to storage images. Otherwise attach replaces them.
    uint32_t samples = 1, width = frame.width, height = frame.height;
    // Adds one recorded target to the pass being built. Its size and sample count overwrite those
    // of the pass, so the targets of one pass are expected to agree.
    auto attach = [&](const framerec::Target& t, bool depth) -> bool {
      ReplayImage* img = makeImage(*t.initial, t.format,
                                   depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                         : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
      if (!img) return false;
      samples = img->samples;
      width = img->width;
      height = img->height;
      VkAttachmentDescription a{};
      a.format = img->format;
      a.samples = VkSampleCountFlagBits(img->samples);
      std::vector<uint8_t> value;
      // One value in all texels is taken as a clear, so the render pass can begin by clearing to
      // it.
      const bool cleared = uniformTexels(*t.initial, softgpu::formatBytes(t.initial->format), &value);
      VkClearValue clear{};
      if (cleared && depth) {
        uint32_t w;
        std::memcpy(&w, value.data(), 4);
        // Read as a D24S8 word, with depth in the low 24 bits and stencil in the high 8:
        // 0x01FFFFFF gives depth 1.0 and stencil 1.
        clear.depthStencil = {float(w & 0xFFFFFF) / 16777215.0f, w >> 24};
      } else if (cleared && value.size() == 4 && !depth) {
        const bool bgra = img->format == VK_FORMAT_B8G8R8A8_UNORM;
        // The bytes are in memory order, the clear colour in red, green, blue, alpha order, so
        // BGRA swaps the first and third. Bytes 0 128 255 255 give red 1.0, green 128/255, blue 0
        // and alpha 1.0.
        for (int c = 0; c < 4; ++c) clear.color.float32[c] = value[bgra && c < 3 ? 2 - c : c] / 255.0f;
      }
      const bool clearable = cleared && (depth || value.size() == 4);
      // A load keeps what the image holds at that point, such as the upload from set-up or the
      // drawing of an earlier pass.
      a.loadOp = a.stencilLoadOp = clearable ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.initialLayout = a.finalLayout = general;
      // The index is taken before the push below, so it names the entry about to be added.
      if (!depth) colorRefs.push_back({uint32_t(attachments.size()), general});
      attachments.push_back(a);
      views.push_back(img->view);
      clears.push_back(clear);
      if (!depth) last = img;
      return true;
    };
    for (const framerec::Target& t : pass.colors)
      if (t.id && !attach(t, false)) return nullptr;
    // Computed after the colours and before the depth target is attached: with two colours it is
    // 2, the index the depth entry then gets. It goes unused when the pass has no depth target.
    VkAttachmentReference depthRef{uint32_t(attachments.size()), general};
    if (pass.depth.id && !attach(pass.depth, true)) return nullptr;
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(colorRefs.size());
    subpass.pColorAttachments = colorRefs.data();
    subpass.pDepthStencilAttachment = pass.depth.id ? &depthRef : nullptr;
    VkRenderPassCreateInfo rp = vkInfo<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rp.attachmentCount = uint32_t(attachments.size());
    rp.pAttachments = attachments.data();
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    // Storage writes of one draw are visible to the next, as Direct3D 11 orders them.
    const VkSubpassDependency self{0,
                                   0,
                                   VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                   VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                   VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                                   VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                                   VK_DEPENDENCY_BY_REGION_BIT};
    // Vulkan allows a pipeline barrier inside a render pass only when the subpass declares a
    // matching dependency on itself. The barrier recorded after a draw below relies on this one,
    // so their stages and accesses have to match.
    if (pass.pixelUavs) {
      rp.dependencyCount = 1;
      rp.pDependencies = &self;
    }
    VkRenderPass renderPass;
    if (!owned.create(vkCreateRenderPass, vkDestroyRenderPass, rp, &renderPass, error)) return nullptr;
    VkFramebufferCreateInfo fb = vkInfo<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = renderPass;
    fb.attachmentCount = uint32_t(views.size());
    fb.pAttachments = views.data();
    fb.width = width;
    fb.height = height;
    fb.layers = 1;
    VkFramebuffer framebuffer;
    if (!owned.create(vkCreateFramebuffer, vkDestroyFramebuffer, fb, &framebuffer, error)) return nullptr;

    // Everything earlier passes wrote is visible to this one.
    VkMemoryBarrier all = vkInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    // Read and write on both sides, because an image may change role between passes, from target
    // to texture for example. This also covers the storage clears and copies recorded just above.
    all.srcAccessMask = all.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &all, 0,
                         nullptr, 0, nullptr);
    VkRenderPassBeginInfo begin = vkInfo<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = renderPass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {width, height}};
    // One value per attachment, in the same order. Vulkan ignores those of attachments that are
    // loaded.
    begin.clearValueCount = uint32_t(clears.size());
    begin.pClearValues = clears.data();
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);

    for (const framerec::Draw& d : pass.draws) {
      if (!d.vs || !d.ps) {
        *error = "a draw without a pixel shader";
        return nullptr;
      }
      // A reference into the map, so the two handles filled in below serve later draws with the
      // same shaders.
      auto& layout = layouts[{d.vs.get(), d.ps.get()}];
      if (layout.first == VK_NULL_HANDLE) {
        // The helper also allocates a set, which is of no use here: each draw needs its own and
        // takes it from descriptorPool.
        VkDescriptorSet unused;
        // A set layout over both shaders' resources, from a pool of its own.
        if (!s.descriptors(owned, {d.vs.get(), d.ps.get()}, &layout.first, &unused, error)) return nullptr;
        VkPipelineLayoutCreateInfo pl =
            vkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        pl.setLayoutCount = 1;
        pl.pSetLayouts = &layout.first;
        if (!owned.create(vkCreatePipelineLayout, vkDestroyPipelineLayout, pl, &layout.second, error)) return nullptr;
      }
      // The pipeline: shaders, vertex layout and states.
      std::vector<VkVertexInputBindingDescription> bindings;
      std::vector<VkVertexInputAttributeDescription> attributes;
      for (const framerec::Element& e : d.layout)
        for (const softgpu::SignatureElement& in : d.vs->reflection.inputs) {
          // Layout elements pair with shader inputs by semantic name and index, as Direct3D links
          // them. Built-in inputs take no vertex data. An element the shader does not read adds
          // neither an attribute nor a binding.
          if (in.builtin != softgpu::kNoBuiltin || in.semantic != e.semantic || in.index != e.index) continue;
          attributes.push_back({in.location, e.slot, vkFormat(e.format), e.offset});
          // Elements of one slot read the same buffer, so the slot is listed once, with the stride
          // and the input rate of its first matched element.
          bool known = false;
          for (const auto& b : bindings) known |= b.binding == e.slot;
          if (!known)
            bindings.push_back({e.slot, d.vertexBuffers[e.slot].stride,
                                e.perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
        }
      // The key is the raw bytes of what is baked into the pipeline. It starts with the render
      // pass, so pipelines are shared within a pass but not across passes. Viewport, scissor,
      // stencil reference and blend constants are left out because they are dynamic. A state newly
      // used in the build below has to join the key, or draws that differ in it would share one
      // pipeline.
      std::string key(reinterpret_cast<const char*>(&renderPass), sizeof renderPass);
      for (const void* part : {static_cast<const void*>(d.vs.get()), static_cast<const void*>(d.ps.get())})
        key.append(reinterpret_cast<const char*>(&part), sizeof part);
      key.append(reinterpret_cast<const char*>(attributes.data()), attributes.size() * sizeof attributes[0]);
      key.append(reinterpret_cast<const char*>(bindings.data()), bindings.size() * sizeof bindings[0]);
      key.append(reinterpret_cast<const char*>(&d.topology), sizeof d.topology);
      key.append(reinterpret_cast<const char*>(&d.raster), sizeof d.raster);
      key.append(reinterpret_cast<const char*>(&d.blend), sizeof d.blend);
      key.append(reinterpret_cast<const char*>(&d.depthStencil), sizeof d.depthStencil);
      key.append(reinterpret_cast<const char*>(&d.sampleMask), sizeof d.sampleMask);
      // A new key gets a null handle, which the build below fills through this reference.
      VkPipeline& pipeline = pipelines[key];
      if (pipeline == VK_NULL_HANDLE) {
        VkPipelineVertexInputStateCreateInfo vi =
            vkInfo<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        vi.vertexBindingDescriptionCount = uint32_t(bindings.size());
        vi.pVertexBindingDescriptions = bindings.data();
        vi.vertexAttributeDescriptionCount = uint32_t(attributes.size());
        vi.pVertexAttributeDescriptions = attributes.data();
        VkPipelineInputAssemblyStateCreateInfo ia =
            vkInfo<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        // D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST is 4 and becomes 3,
        // VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST.
        ia.topology = fromOne<VkPrimitiveTopology>(d.topology);
        VkPipelineViewportStateCreateInfo vp =
            vkInfo<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        // Counts without values: the rectangles themselves are dynamic and set before the draw.
        vp.viewportCount = vp.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo rs =
            vkInfo<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        rs.polygonMode = d.raster.FillMode == D3D11_FILL_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
        rs.cullMode = fromOne<VkCullModeFlags>(d.raster.CullMode);
        // The flipped viewport gives triangles the same winding on screen as in Direct3D, so the
        // flag carries over directly.
        rs.frontFace = d.raster.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
        // Vulkan clips against the depth range unless clamping is on, so switching Direct3D's clip
        // off means switching the clamp on.
        rs.depthClampEnable = !d.raster.DepthClipEnable;
        rs.lineWidth = 1;
        VkPipelineMultisampleStateCreateInfo ms =
            vkInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        ms.rasterizationSamples = VkSampleCountFlagBits(samples);
        // A named copy, because pSampleMask points at it until the pipeline is built. One 32-bit
        // word covers up to 32 samples.
        const VkSampleMask mask = d.sampleMask;
        ms.pSampleMask = &mask;
        ms.alphaToCoverageEnable = d.blend.AlphaToCoverageEnable;
        VkPipelineDepthStencilStateCreateInfo ds =
            vkInfo<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
        ds.depthTestEnable = d.depthStencil.DepthEnable;
        ds.depthWriteEnable = d.depthStencil.DepthEnable && d.depthStencil.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
        ds.depthCompareOp = fromOne<VkCompareOp>(d.depthStencil.DepthFunc);
        ds.stencilTestEnable = d.depthStencil.StencilEnable;
        ds.front = vkStencil(d.depthStencil.FrontFace, d.depthStencil);
        ds.back = vkStencil(d.depthStencil.BackFace, d.depthStencil);
        std::vector<VkPipelineColorBlendAttachmentState> blends;
        for (size_t i = 0; i < colorRefs.size(); ++i) {
          // With independent blending off, Direct3D applies the settings of target 0 to all
          // targets. The write mask needs no translation, as its bits mean the same channels in
          // both APIs.
          const D3D11_RENDER_TARGET_BLEND_DESC1& t = d.blend.RenderTarget[d.blend.IndependentBlendEnable ? i : 0];
          blends.push_back({VkBool32(t.BlendEnable), vkBlend(t.SrcBlend), vkBlend(t.DestBlend),
                            fromOne<VkBlendOp>(t.BlendOp), vkBlend(t.SrcBlendAlpha), vkBlend(t.DestBlendAlpha),
                            fromOne<VkBlendOp>(t.BlendOpAlpha), t.RenderTargetWriteMask});
        }
        VkPipelineColorBlendStateCreateInfo cbs =
            vkInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        cbs.attachmentCount = uint32_t(blends.size());
        cbs.pAttachments = blends.data();
        // The draw loop sets all four before it draws, so draws that differ only in these share a
        // pipeline.
        const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                          VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
        VkPipelineDynamicStateCreateInfo dyn =
            vkInfo<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
        dyn.dynamicStateCount = uint32_t(std::size(dynamic));
        dyn.pDynamicStates = dynamic;
        if (!s.graphicsPipeline(owned, *d.vs, *d.ps,
                                {&vi, &ia, &vp, &rs, &ms, &ds, &cbs, &dyn, layout.second, renderPass}, &pipeline,
                                error))
          return nullptr;
      }

      // The draw's descriptor set: each resource the shaders name, by register.
      VkDescriptorSetAllocateInfo a =
          vkInfo<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
      a.descriptorPool = descriptorPool;
      a.descriptorSetCount = 1;
      a.pSetLayouts = &layout.first;
      VkDescriptorSet set;
      // A fresh set for each draw, because a set that recorded commands already bind must not be
      // rewritten before they have run.
      VK_CHECK(vkAllocateDescriptorSets(s.device, &a, &set));
      std::vector<VkWriteDescriptorSet> writes;
      // Each info has a heap allocation of its own, so the pointers in writes hold while these
      // vectors grow. They are needed until vkUpdateDescriptorSets returns.
      std::vector<std::unique_ptr<VkDescriptorBufferInfo>> bufferInfos;
      std::vector<std::unique_ptr<VkDescriptorImageInfo>> imageInfos;
      // Bindings already filled. The vertex shader comes first, so a binding that both shaders
      // name takes the vertex stage's resource. If that stage had nothing recorded there, the
      // binding is not marked and the pixel stage may still fill it.
      std::set<uint32_t> written;
      for (const Shader* sh : {d.vs.get(), d.ps.get()}) {
        const framerec::StageResources& res = sh == d.vs.get() ? d.vsResources : d.psResources;
        for (const softgpu::ResourceBinding& r : sh->reflection.resources) {
          if (r.space != 0 || written.count(bindingOf(r))) continue;
          VkWriteDescriptorSet w = vkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
          w.dstSet = set;
          w.dstBinding = bindingOf(r);
          w.descriptorCount = 1;
          w.descriptorType = descriptorType(r.kind);
          if (r.cls == softgpu::RegisterClass::B) {
            VkBuffer b = VK_NULL_HANDLE;
            for (const auto& [reg, bytes] : res.constants)
              if (reg == r.reg) b = bufferOf(bytes, 0);
            // Nothing was recorded at this register, so its descriptor is left unwritten.
            if (b == VK_NULL_HANDLE) continue;
            bufferInfos.push_back(
                std::make_unique<VkDescriptorBufferInfo>(VkDescriptorBufferInfo{b, 0, VK_WHOLE_SIZE}));
            w.pBufferInfo = bufferInfos.back().get();
          } else if (r.cls == softgpu::RegisterClass::T) {
            const framerec::StageResources::View* view = nullptr;
            for (const auto& v : res.views)
              if (v.reg == r.reg) view = &v;
            if (!view) continue;
            // The kind the shader declares and the recorded view have to agree: a buffer view for
            // a storage buffer, an image for a texture. Any other pair, texel buffers included,
            // ends the preparation with an error.
            if (r.kind == softgpu::ResourceKind::StorageBuffer && view->buffer) {
              VkBuffer b = bufferOf(view->bytes, 0);
              if (b == VK_NULL_HANDLE) continue;
              bufferInfos.push_back(
                  std::make_unique<VkDescriptorBufferInfo>(VkDescriptorBufferInfo{b, 0, VK_WHOLE_SIZE}));
              w.pBufferInfo = bufferInfos.back().get();
            } else if (r.kind == softgpu::ResourceKind::Texture && view->image) {
              // The loop at the start of the pass has already made this image. The layout given
              // here must be the one the image is kept in.
              imageInfos.push_back(std::make_unique<VkDescriptorImageInfo>(
                  VkDescriptorImageInfo{VK_NULL_HANDLE, images[view->image->id].view, general}));
              w.pImageInfo = imageInfos.back().get();
            } else {
              *error = "a shader resource of a kind the replay does not bind";
              return nullptr;
            }
          } else if (r.cls == softgpu::RegisterClass::S) {
            VkSampler sampler = VK_NULL_HANDLE;
            for (const auto& [reg, desc] : res.samplers)
              if (reg == r.reg) sampler = samplerOf(desc);
            if (sampler == VK_NULL_HANDLE) continue;
            imageInfos.push_back(
                std::make_unique<VkDescriptorImageInfo>(VkDescriptorImageInfo{sampler, VK_NULL_HANDLE, general}));
            w.pImageInfo = imageInfos.back().get();
          } else if (r.cls == softgpu::RegisterClass::U && r.kind == softgpu::ResourceKind::StorageImage) {
            // Looked up among the draw's pixel-shader views, whichever of the two shaders names
            // the register.
            const framerec::StageResources::View* view = nullptr;
            for (const auto& v : d.pixelUavs)
              if (v.reg == r.reg) view = &v;
            if (!view || !view->image) continue;
            imageInfos.push_back(std::make_unique<VkDescriptorImageInfo>(
                VkDescriptorImageInfo{VK_NULL_HANDLE, images[view->image->id].view, general}));
            w.pImageInfo = imageInfos.back().get();
          } else {
            *error = "a storage view of a kind the replay does not bind";
            return nullptr;
          }
          written.insert(w.dstBinding);
          writes.push_back(w);
        }
      }
      vkUpdateDescriptorSets(s.device, uint32_t(writes.size()), writes.data(), 0, nullptr);

      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout.second, 0, 1, &set, 0, nullptr);
      // Direct3D's SV_InstanceID counts from 0 whatever the start instance,
      // where Vulkan's instance index counts from it: the draws start at
      // instance 0 and the per-instance streams at the start instance's element.
      for (const auto& b : bindings) {
        VkBuffer vb = bufferOf(d.vertexBuffers[b.binding].bytes, 0);
        // With a start instance of 3 and a stride of 16, an instance stream is bound from byte 48.
        // Vertex streams are bound from 0, because the start or base vertex goes into the draw
        // call itself.
        const VkDeviceSize offset =
            b.inputRate == VK_VERTEX_INPUT_RATE_INSTANCE ? VkDeviceSize(d.startInstance) * b.stride : 0;
        if (vb != VK_NULL_HANDLE && offset < d.vertexBuffers[b.binding].bytes->size())
          vkCmdBindVertexBuffers(cb, b.binding, 1, &vb, &offset);
      }
      // A negative height puts clip-space +y at the top, as Direct3D's viewport does.
      const D3D11_VIEWPORT& v = d.viewport;
      // For a viewport at y 0 with height 600 this gives y 600 and height -600, which maps
      // clip-space +1 to row 0 and -1 to row 600.
      const VkViewport viewport{v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth};
      vkCmdSetViewport(cb, 0, 1, &viewport);
      // Vulkan has no switch for the scissor test, so the rectangle covers the whole target unless
      // the draw narrows it.
      VkRect2D scissor{{0, 0}, {width, height}};
      if (d.raster.ScissorEnable && d.scissorSet) {
        // Vulkan rejects negative offsets and sizes. The right edge is held at or beyond x0, so
        // the width cannot go below zero: left 800 and right 900 on a target 640 wide give x0 = x1
        // = 640 and an empty rectangle.
        const int32_t x0 = std::clamp(int32_t(d.scissor.left), 0, int32_t(width));
        const int32_t y0 = std::clamp(int32_t(d.scissor.top), 0, int32_t(height));
        const int32_t x1 = std::clamp(int32_t(d.scissor.right), x0, int32_t(width));
        const int32_t y1 = std::clamp(int32_t(d.scissor.bottom), y0, int32_t(height));
        scissor = {{x0, y0}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
      }
      vkCmdSetScissor(cb, 0, 1, &scissor);
      vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, d.stencilRef);
      vkCmdSetBlendConstants(cb, d.blendFactor);
      if (d.indexed) {
        VkBuffer ib = bufferOf(d.indices, 0);
        // An indexed draw with no recorded indices is left out.
        if (ib == VK_NULL_HANDLE) continue;
        vkCmdBindIndexBuffer(cb, ib, 0, d.indexBytes == 4 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
        vkCmdDrawIndexed(cb, d.count, d.instanceCount, d.start, d.baseVertex, 0);
      } else {
        vkCmdDraw(cb, d.count, d.instanceCount, d.start, 0);
      }
      if (pass.pixelUavs) {
        VkMemoryBarrier storage = vkInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        storage.srcAccessMask = storage.dstAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                             VK_DEPENDENCY_BY_REGION_BIT, 1, &storage, 0, nullptr, 0, nullptr);
      }
    }
    vkCmdEndRenderPass(cb);
  }
  // last is still null when no pass attached a colour target, and then there is nothing to read
  // back.
  if (!last) {
    *error = "the frame has no colour target";
    return nullptr;
  }

  // The last colour target, resolved when it has samples, into a single-sampled image.
  VkImage resolved = last->image;
  if (last->samples > 1) {
    // A made-up recorded image lets makeImage create the resolve destination too. Its id is taken
    // not to occur among the recorded ones. The zero bytes are needed because makeImage uploads
    // the contents of single-sampled colour images.
    framerec::Image desc;
    desc.id = 0xFFFFFFFF;
    // Vulkan resolves between images of the same format, so this presumes a BGRA8 colour target.
    desc.format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.width = last->width;
    desc.height = last->height;
    desc.bytes = std::make_shared<const std::vector<uint8_t>>(size_t(last->width) * last->height * 4);
    desc.subs.push_back({0, last->width, last->height, last->width * 4});
    ReplayImage* single = makeImage(desc, DXGI_FORMAT_UNKNOWN, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    if (!single) return nullptr;
    // Makes the drawing of the last pass visible to the resolve.
    VkMemoryBarrier all = vkInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    all.srcAccessMask = all.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &all, 0,
                         nullptr, 0, nullptr);
    VkImageResolve r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.extent = {last->width, last->height, 1};
    // Recorded into the job's own commands, so the resolve is part of what each run times.
    vkCmdResolveImage(cb, last->image, general, single->image, general, 1, &r);
    resolved = single->image;
  }
  VK_CHECK(vkEndCommandBuffer(cb));
  // No call to makeImage may come after this, since it records into setup.
  VK_CHECK(vkEndCommandBuffer(setup));
  // Done once, here: the uploads are complete before the first run and stay out of the timing.
  if (!s.submitAndWait(setup, error)) return nullptr;

  // Four bytes per pixel, so the last colour target is expected to have a four-byte format.
  job->readBackSize = size_t(last->width) * last->height * 4;
  VkBuffer readBack;
  if (!s.buffer(owned, VK_BUFFER_USAGE_TRANSFER_DST_BIT, job->readBackSize, nullptr, &readBack, error,
                &job->readBack) ||
      !s.beginCommands(owned, &job->copyOut, error))
    return nullptr;
  // The writes to make visible come from the drawing or from the resolve, hence the general memory
  // write bit.
  barrier(job->copyOut, resolved, general, general, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {last->width, last->height, 1};
  vkCmdCopyImageToBuffer(job->copyOut, resolved, general, readBack, 1, &copy);
  VK_CHECK(vkEndCommandBuffer(job->copyOut));
  return job;
}

namespace {

// The child reads requests on fd 3 and answers on fd 4, so that anything a
// driver prints on stdout or stderr cannot mix with the answers.
constexpr int kRequestFd = 3, kReplyFd = 4;
// RemotePeer::start passes this as the first argument and servePeer looks for it, which tells a
// child from an ordinary launch of the program.
constexpr char kServeFlag[] = "--lavapipe-peer";

// Moves `size` bytes through read or write, however many calls that takes.
template <typename Io, typename Byte>
bool moveAll(Io io, int fd, Byte* p, size_t size) {
  // A pipe may hand over less than was asked for. If 10 bytes are wanted and the first call moves
  // 4, p advances by 4 and 6 remain. End of file or an error gives false, with part of the data
  // possibly moved already.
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
  // An empty error sends four zero bytes and no text, since writeAll with size 0 succeeds without
  // a write.
  const uint32_t length = uint32_t(error.size());
  return writeAll(fd, &length, 4) && writeAll(fd, error.data(), error.size());
}

}  // namespace

// Starts this same program as a child, tells it the thread count and the job number, and blocks
// until the child reports that the job is prepared or why it is not. A device in its own process
// can have its own thread count, which open passes through an environment variable.
std::unique_ptr<RemotePeer> RemotePeer::start(uint32_t threads, int job, std::string* error) {
  // In each pair, entry 0 is the reading end and entry 1 the writing end. The parent keeps
  // requests[1] and replies[0]; the child uses the other two.
  int requests[2], replies[2];
  if (pipe(requests) != 0) return nullptr;
  if (pipe(replies) != 0) {
    close(requests[0]);
    close(requests[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, these put its two pipe ends on the fixed descriptors that servePeer uses.
  posix_spawn_file_actions_adddup2(&actions, requests[0], kRequestFd);
  posix_spawn_file_actions_adddup2(&actions, replies[1], kReplyFd);
  const std::string threadText = std::to_string(threads), jobText = std::to_string(job);
  // argv needs pointers to writable characters, so the strings are named locals that live through
  // the spawn call.
  std::string self = "/proc/self/exe", flag = kServeFlag;
  char* argv[] = {self.data(), flag.data(), const_cast<char*>(threadText.c_str()), const_cast<char*>(jobText.c_str()),
                  nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. If the parent kept replies[1] open, a read of the replies would
  // block instead of seeing end of file once the child had died.
  close(requests[0]);
  close(replies[1]);
  // Built even when the spawn failed, with -1 as the pid, so that the destructor closes the
  // remaining pipe ends on the error returns below.
  std::unique_ptr<RemotePeer> peer(new RemotePeer(spawned == 0 ? pid : -1, requests[1], replies[0]));
  uint32_t length = 0;
  // The first four bytes are the length writeStatus sends: 0 means ready, anything else is the
  // size of the error text that follows. A child that exits early shows up here as a failed read.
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
  // Collects the exit status so that no zombie stays behind. The pid is -1 when the spawn failed,
  // and there is nothing to wait for.
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

// Sends 'o' and reads a 32-bit size, then that many bytes. An empty vector means that the pipe
// failed or that the child itself had no output to give.
std::vector<uint8_t> RemotePeer::output() {
  const char request = 'o';
  uint32_t size = 0;
  if (!writeAll(requests_, &request, 1) || !readAll(replies_, &size, 4)) return {};
  std::vector<uint8_t> bytes(size);
  if (!readAll(replies_, bytes.data(), size)) return {};
  return bytes;
}

// Sends 'r' and returns the seconds the child measured, or -1 when the run or the pipe failed. The
// double crosses as raw bytes, which works because both ends are the same program on the same
// machine.
double RemotePeer::run() {
  const char request = 'r';
  double seconds = -1.0;
  if (!writeAll(requests_, &request, 1) || !readAll(replies_, &seconds, sizeof seconds)) return -1.0;
  return seconds;
}

// The child's side of RemotePeer. It returns -1 at once when the arguments are not those of a
// child, so the caller can go on with its normal work; 1 when the start failed; and 0 when the
// serving loop ends.
int servePeer(int argc, char** argv, const PrepareJob& prepare) {
  // Program name, flag, thread count and job number, in the order start lays them out.
  if (argc != 4 || std::strcmp(argv[1], kServeFlag) != 0) return -1;
  std::string error;
  std::unique_ptr<Peer> peer = Peer::open(uint32_t(std::strtoul(argv[2], nullptr, 10)), &error);
  // Declared after peer and so destroyed before it, as the job's releases need the device to be
  // alive.
  std::unique_ptr<Job> job = peer ? prepare(*peer, std::atoi(argv[3]), &error) : nullptr;
  // A reason is made up when there is none, because an empty status would tell the parent that the
  // child is ready.
  if (!job && error.empty()) error = "the job could not be prepared";
  // The status is sent in both cases, since start blocks until it arrives.
  if (!writeStatus(kReplyFd, job ? std::string() : error) || !job) return 1;
  char request;
  // One byte per request: 'o' asks for the output, any other byte for a run. Requests are answered
  // one at a time and in order, so the replies need no tags. The loop ends when no further byte
  // can be read.
  while (readAll(kRequestFd, &request, 1)) {
    if (request == 'o') {
      const std::vector<uint8_t> bytes = peer->output(*job);
      const uint32_t size = uint32_t(bytes.size());
      if (!writeAll(kReplyFd, &size, 4) || !writeAll(kReplyFd, bytes.data(), bytes.size())) break;
      continue;
    }
    // The clock runs in the child around the run alone, so the time spent on the pipes is not
    // counted.
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = peer->run(*job);
    const double seconds = ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() : -1.0;
    if (!writeAll(kReplyFd, &seconds, sizeof seconds)) break;
  }
  return 0;
}

}  // namespace lavapipe
