// The shader library's chunks, embedded at build time from shaders/*.hlsl.
#pragma once

namespace rive::gpu::chunks {
extern const char constants[];
extern const char hlsl_prelude[];
extern const char flush_uniforms[];
extern const char common[];
extern const char advanced_blend[];
extern const char draw_common[];
extern const char paint[];
extern const char path_draw[];
extern const char path_fragment[];
extern const char atlas_mesh_fragment[];
extern const char image_mesh_vertex[];
extern const char msaa_path[];
extern const char msaa_fragment[];
extern const char msaa_clip_reset[];
extern const char atomic_draw[];
}  // namespace rive::gpu::chunks
