// Mesa's lavapipe (Vulkan on the CPU) as the soft GPU's speed peer: a small
// Vulkan harness that runs the SPIR-V our D3DCompile emits with the bench's
// sizes and states. Benchmark only, never linked into the product.
//
// Bindings follow our compiler's layout (register N of class C in space S is
// set S, binding kBindingBase[C] + N), read from the blobs' reflection. The
// thread count is lavapipe's LP_NUM_THREADS: 0 rasterizes on lavapipe's queue
// thread alone, N on N rasterizer threads. lavapipe reads it once a process,
// so each thread count runs in a child process of its own (RemotePeer).
#pragma once

#include "shader_blob.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framerec {
struct Frame;
}

namespace lavapipe {

struct Shader {
  softgpu::Reflection reflection;
  std::vector<uint32_t> spirv;
};

struct DrawSetup {
  Shader vs, ps;
  // float2 clip-space positions, three vertices a triangle, at the vertex shader's first input.
  std::vector<float> positions;
  uint32_t width = 1920, height = 1080;
  // RGBA8 texels for a pixel shader that samples (t0 with s0: bilinear, wrap).
  const uint8_t* texels = nullptr;
  uint32_t textureWidth = 0, textureHeight = 0;
};

// Work recorded once and submitted again and again.
class Job {
 public:
  virtual ~Job() = default;
};

class Peer {
 public:
  // Null, with the reason, when the Vulkan loader or lavapipe is not there.
  static std::unique_ptr<Peer> open(uint32_t threads, std::string* error);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint32_t threads() const { return threads_; }
  // Triangles into an RGBA8 target with the bench's blend (one, inverse source
  // alpha), no culling, no depth; null with a reason.
  std::unique_ptr<Job> prepareDraw(const DrawSetup& setup, std::string* error);
  // `groups` groups of the compute shader over a storage buffer (u0) of `bytes`.
  std::unique_ptr<Job> prepareDispatch(const Shader& cs, uint32_t groups, size_t bytes, std::string* error);
  // The recorded frame's passes and draws, with each pass's targets loaded as
  // they were at its first draw (cleared when they hold one value) and the
  // textures that earlier passes draw taken from those passes; the output is
  // the last pass's first colour target, resolved, as BGRA8 rows.
  std::unique_ptr<Job> prepareFrame(const framerec::Frame& frame, std::string* error);
  // Submits the job and waits until it has run; false if Vulkan failed.
  bool run(const Job& job);
  // What the job has written so far: the target's RGBA8 rows, top first, or
  // the storage buffer's bytes; empty if Vulkan failed.
  std::vector<uint8_t> output(const Job& job);

 private:
  struct State;
  explicit Peer(std::unique_ptr<State> state, uint32_t threads);
  std::unique_ptr<State> state_;
  uint32_t threads_;
};

// A Peer in a child process: this program started again with the arguments
// that servePeer() recognises. The child prepares job number `job` with the
// bench's own function and runs it on each request.
class RemotePeer {
 public:
  // Null, with the child's reason, when it could not start or prepare the job.
  static std::unique_ptr<RemotePeer> start(uint32_t threads, int job, std::string* error);
  ~RemotePeer();
  RemotePeer(const RemotePeer&) = delete;
  RemotePeer& operator=(const RemotePeer&) = delete;
  // Runs the job once; the seconds its submission took to finish, or a
  // negative number when it failed.
  double run();
  // Peer::output of the child's job.
  std::vector<uint8_t> output();

 private:
  RemotePeer(int pid, int requests, int replies) : pid_(pid), requests_(requests), replies_(replies) {}
  int pid_, requests_, replies_;
};

using PrepareJob = std::function<std::unique_ptr<Job>(Peer& peer, int job, std::string* error)>;
// In main, first: serves as the child of a RemotePeer when the arguments say
// so and returns its exit status; returns -1 for any other invocation.
int servePeer(int argc, char** argv, const PrepareJob& prepare);

}  // namespace lavapipe
