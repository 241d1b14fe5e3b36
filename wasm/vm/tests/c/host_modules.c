/* A C script module for the VM's tests: each export calls natives of one host
 * import module, handing them pointers into its own memory, and answers what
 * they gave back. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Gives the host one small export per native interface, so that a call shows whether arguments and
   results cross the boundary intact. Pointers are addresses in this module's memory and mostly
   travel with an explicit count, while host objects are plain int32_t handles. Many exports fold
   two results into one number, such as a count times 100 plus a value, so that a single answer
   shows both. IMPORT takes quoted names because some, like console.log, are not C identifiers. */
#define IMPORT(module, name) __attribute__((import_module(module), import_name(name)))
/* The # turns the bare name into a string, so the exported name can differ from the C function's,
   as with malloc and module_malloc. */
#define EXPORT(name) __attribute__((export_name(#name)))

IMPORT("env", "console.log") void console_log(const char* text);
IMPORT("rive_rt_v1", "log") void rt_log(int32_t context, const char* text, uint32_t length);
IMPORT("rive_rt_v1", "error") void rt_error(const char* text, uint32_t length);
IMPORT("rive_path_v1", "new") int32_t path_new(void);
/* point_count counts floats, not pairs: the square's four corners are passed as 8. */
IMPORT("rive_path_v1", "update")
void path_update(int32_t path, const uint8_t* verbs, uint32_t verb_count, const float* points, uint32_t point_count,
                 int32_t rule);
IMPORT("rive_path_v1", "verbs") int32_t path_verbs(int32_t path, uint8_t* out, uint32_t capacity);
IMPORT("rive_measure_v1", "path_new")
int32_t measure_path_new(const uint8_t* verbs, uint32_t verb_count, const float* points, uint32_t point_count);
IMPORT("rive_measure_v1", "length") float measure_length(int32_t measure);
/* Both sizes are in bytes, so a 4 by 4 float matrix is 64, unlike the element counts of the path
   and shader calls. */
IMPORT("rive_mat4_v1", "invert") int32_t mat4_invert(float* dest, uint32_t dest_size, const float* m, uint32_t size);
IMPORT("rive_paint_v1", "new") int32_t paint_new(void);
IMPORT("rive_paint_v1", "color") void paint_color(int32_t paint, uint32_t color);
IMPORT("rive_paint_v1", "join") void paint_join(int32_t paint, int32_t join);
/* One count covers both arrays, so colors and stops must have the same length. */
IMPORT("rive_shader_v1", "linear")
int32_t shader_linear(float x0, float y0, float x1, float y1, const uint32_t* colors, const float* stops,
                      uint32_t count);
IMPORT("rive_renderer_v1", "save") void renderer_save(int32_t renderer);
IMPORT("rive_renderer_v1", "restore") void renderer_restore(int32_t renderer);
IMPORT("rive_renderer_v1", "transform")
void renderer_transform(int32_t renderer, float xx, float xy, float yx, float yy, float tx, float ty);
IMPORT("rive_renderer_v1", "draw_path") void renderer_draw_path(int32_t renderer, int32_t path, int32_t paint);
IMPORT("rive_transition_v1", "child_width") float transition_child_width(int32_t child);
IMPORT("rive_buffer_v1", "new") int32_t buffer_new(int32_t type, int32_t flags, uint32_t size);
IMPORT("rive_mesh_instances_v1", "new") int32_t mesh_instances_new(uint32_t count);
IMPORT("rive_image_v1", "width") int32_t image_width(int32_t image);
IMPORT("rive_blob_v1", "asset_bytes")
int32_t blob_asset_bytes(int32_t context, const char* name, uint32_t length, uint8_t* out, uint32_t capacity);
IMPORT("rive_artboard_v1", "width") float artboard_width(int32_t artboard);
IMPORT("rive_data_v1", "has_view_model") int32_t data_has_view_model(const char* name, uint32_t length);
IMPORT("rive_file_v1", "decode")
int32_t file_decode(const uint8_t* bytes, uint32_t length, int32_t* status, uint32_t status_cells);
IMPORT("rive_net_v1", "fetch") int32_t net_fetch(const char* url, uint32_t length, int32_t flags);
IMPORT("rive_test_v1", "blob") int32_t test_blob(const char* name, uint32_t length, uint8_t* out, uint32_t capacity);
IMPORT("rive_font_v1", "decode") int32_t font_decode(const uint8_t* bytes, uint32_t length);
IMPORT("rive_text_v1", "new") int32_t text_new(void);
IMPORT("rive_text_v1", "length") int32_t text_length(int32_t text);
IMPORT("rive_canvas_v1", "new") int32_t canvas_new(uint32_t width, uint32_t height);
IMPORT("rive_canvas_v1", "width") int32_t canvas_width(int32_t canvas);
IMPORT("rive_gpu_v1", "features") int32_t gpu_features(uint32_t* out, uint32_t cell_count);
IMPORT("rive_shared_v1", "region_create") int32_t shared_region_create(uint32_t size);
IMPORT("rive_shared_v1", "region_size") int32_t shared_region_size(int32_t region);
IMPORT("rive_lanes_v1", "start")
int32_t lanes_start(int32_t kind, int32_t entry, const uint8_t* input, uint32_t length, const int32_t* handles,
                    uint32_t handle_count);
IMPORT("rive_jobs_v1", "threads") int32_t jobs_threads(void);

/* The answer must not be 0: the VM takes that as a failed start. */
EXPORT(host_newstate) int32_t host_newstate(void) { return 1; }
/* Hands out memory from the C library's heap, so a block from here is to be given back through the
   exported free. */
EXPORT(malloc) void* module_malloc(uint32_t size) { return malloc(size); }
EXPORT(free) void module_free(void* p) { free(p); }

/* A square of side 10 at the origin. */
static const uint8_t kSquareVerbs[] = {0, 1, 1, 1, 5};
/* x and y in turn, four corners in eight floats. square() passes that 8 as a literal, so it has to
   change along with this array. */
static const float kSquarePoints[] = {0, 0, 10, 0, 10, 10, 0, 10};

static int32_t square(void) {
  int32_t p = path_new();
  path_update(p, kSquareVerbs, sizeof kSquareVerbs, kSquarePoints, 8, 0);
  return p;
}

EXPORT(c_console) int32_t c_console(void) {
  /* The console reads a text after its 32-bit length. */
  static struct {
    /* Has to stay directly before text: there is no padding between them, so the length lies 4
       bytes below the pointer that is passed. The 6 leaves out the terminating zero. */
    uint32_t length;
    char text[8];
  } line = {6, "from C"};
  console_log(line.text);
  return 0;
}
/* Goes through the C library's write to standard output instead of a declared import; a complete
   write answers 8. */
EXPORT(c_wasi) int32_t c_wasi(void) { return (int32_t)write(1, "wasi 42\n", 8); }
EXPORT(c_rt_log) int32_t c_rt_log(void) {
  rt_log(0, "rt line", 7);
  return 0;
}
/* The 1 is answered only if rt_error returns to the module. */
EXPORT(c_rt_error) int32_t c_rt_error(void) {
  rt_error("C failed", 8);
  return 1;
}
/* Writes the square's verbs and reads them back: 5 verbs with the last one equal to 5 give 5 * 100
   + 5 = 505. */
EXPORT(c_path) int32_t c_path(void) {
  uint8_t verbs[16];
  return path_verbs(square(), verbs, sizeof verbs) * 100 + verbs[4];
}
/* The line from (0, 0) to (6, 8) is 10 long, which gives 10000. Adding 0.5 rounds to the nearest
   whole number, because the cast only cuts off. */
EXPORT(c_measure) int32_t c_measure(void) {
  static const uint8_t verbs[] = {0, 1};
  static const float points[] = {0, 0, 6, 8};
  return (int32_t)(measure_length(measure_path_new(verbs, 2, points, 4)) * 1000.0f + 0.5f);
}
EXPORT(c_mat4) int32_t c_mat4(void) {
  float m[16] = {0}, inverse[16] = {0};
  /* Steps of 5 hit the diagonal of a 4 by 4 matrix: 0, 5, 10 and 15. */
  for (int i = 0; i < 4; ++i) m[i * 5] = 4;
  /* The inverse of 4 is 0.25, so a native that answers 1 for success gives 1 * 1000 + 25 = 1025. */
  return mat4_invert(inverse, sizeof inverse, m, sizeof m) * 1000 + (int32_t)(inverse[15] * 100.0f);
}
EXPORT(c_paint_join) int32_t c_paint_join(void) {
  paint_join(paint_new(), 5);
  return 1;
}
EXPORT(c_shader) int32_t c_shader(void) {
  static const uint32_t colors[] = {0xFF000000u, 0xFFFFFFFFu};
  static const float stops[] = {0, 1};
  return shader_linear(0, 0, 10, 0, colors, stops, 2) != 0;
}
/* The scripted drawable's draw: the square moved by (3, 4), in red. */
EXPORT(host_obj_draw) void host_obj_draw(int32_t state, int32_t instance, int32_t renderer) {
  (void)state;
  (void)instance;
  int32_t paint = paint_new();
  paint_color(paint, 0xFFFF0000u);
  /* The save and restore pair keeps the translation from reaching whatever is drawn after this. */
  renderer_save(renderer);
  /* 1, 0, 0, 1 neither scales nor turns, so the square ends up between (3, 4) and (13, 14). */
  renderer_transform(renderer, 1, 0, 0, 1, 3, 4);
  renderer_draw_path(renderer, square(), paint);
  renderer_restore(renderer);
}
EXPORT(c_transition) int32_t c_transition(void) { return transition_child_width(0) == 0.0f; }
EXPORT(c_buffer) int32_t c_buffer(void) { return buffer_new(0, 0, 16) != 0; }
EXPORT(c_instances) int32_t c_instances(void) { return mesh_instances_new(3) != 0; }
EXPORT(c_image) int32_t c_image(void) { return image_width(0); }
EXPORT(c_blob) int32_t c_blob(void) {
  uint8_t out[4];
  return blob_asset_bytes(0, "b", 1, out, sizeof out);
}
/* Takes its handle from the caller instead of making one; the cast drops any fraction of the
   width. */
EXPORT(c_artboard) int32_t c_artboard(int32_t artboard) { return (int32_t)artboard_width(artboard); }
EXPORT(c_data) int32_t c_data(void) { return data_has_view_model("nope", 4); }
EXPORT(c_file) int32_t c_file(void) {
  static const uint8_t bytes[] = {'R', 'I', 'V', 'E'};
  /* Starts at -1 so that a status the native never wrote can be seen: handle 0 gives -1 if it was
     left alone, or the status itself if it was written. */
  int32_t status = -1;
  return file_decode(bytes, sizeof bytes, &status, 1) * 100 + status;
}
EXPORT(c_net) int32_t c_net(void) { return net_fetch("https://example.com/", 20, 0); }
EXPORT(c_test) int32_t c_test(void) {
  uint8_t out[4];
  return test_blob("x", 1, out, sizeof out);
}
EXPORT(c_font) int32_t c_font(void) {
  static const uint8_t junk[] = {1, 2, 3, 4};
  return font_decode(junk, sizeof junk);
}
/* Answers 1 only if there is a handle and the new text is empty. */
EXPORT(c_text) int32_t c_text(void) {
  int32_t t = text_new();
  return t != 0 && text_length(t) == 0;
}
EXPORT(c_canvas) int32_t c_canvas(void) {
  int32_t c = canvas_new(0, 0);
  /* The 100 separates a canvas of width 0, which gives 100, from no canvas at all, which gives 0. */
  return c != 0 ? 100 + canvas_width(c) : 0;
}
EXPORT(c_gpu) int32_t c_gpu(void) {
  uint32_t cells[20];
  /* The 20 counts 32-bit cells, not bytes. Just the native's return value is answered; the cells
     are not read. */
  return gpu_features(cells, 20);
}
EXPORT(c_shared) int32_t c_shared(void) {
  int32_t region = shared_region_create(64);
  /* Only a negative value is taken as a region and asked for its size; zero or above is answered
     with -1. */
  return region < 0 ? shared_region_size(region) : -1;
}
EXPORT(c_lanes) int32_t c_lanes(void) {
  static const uint8_t input[] = {1};
  /* Passes no handles, as a null pointer with count 0. The last digit tells whether there are job
     threads: a start of 0 gives 1 with them and 0 without. */
  return lanes_start(0, 0, input, 1, 0, 0) * 100 + (jobs_threads() > 0);
}
