// libFuzzer target: a script module whose exports forward to the drawing
// host imports, called with arguments from the input. The input first fills
// the start of the module's memory, then each record picks an import and its
// argument cells, either raw input or a handle an earlier call returned, so
// the natives see live, stale, foreign and forged handles, and pointers and
// lengths anywhere in or past memory. A native may trap; nothing may crash.
#include "gpu_natives.h"
#include "host_natives.h"
#include "host_objects.h"
#include "ore/ore_test_support.hpp"
#include "wasm_scripting_vm.h"

#include "rive/audio/audio_engine.hpp"
#include "rive/file.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Generates a WebAssembly module from a table of host imports, starts it in a script VM and
// interprets the fuzz input as a series of calls into it. A row's position in the table ties the
// parts together: it is the import's type index and function index, the number in the forwarder's
// export name, and what an input byte selects. Before the calls, a list of handles is seeded with
// live host objects, and integer results join it as the calls run. The module, scene file, font
// and sound are built once per process, while the VM, factory, handles and audio engine are new
// for each input.
struct Import {
  const char* module;
  const char* name;
  const char* params;  // 'i' i32, 'f' f32
  char result;         // 0, 'i' or 'f'
};

// Row order is part of the input format, because a byte picks a row by its position. Inserting or
// removing a row changes what saved inputs call, and changing a parameter string changes how many
// bytes a record takes.
const Import kImports[] = {
    {"rive_renderer_v1", "save", "i", 0},
    {"rive_renderer_v1", "restore", "i", 0},
    {"rive_renderer_v1", "transform", "iffffff", 0},
    {"rive_renderer_v1", "draw_path", "iii", 0},
    {"rive_renderer_v1", "clip_path", "ii", 0},
    {"rive_renderer_v1", "modulate_opacity", "if", 0},
    {"rive_renderer_v1", "modulate_color", "iii", 0},
    {"rive_renderer_v1", "draw_image", "iiiif", 0},
    {"rive_renderer_v1", "draw_image_mesh", "iiiiiiif", 0},
    {"rive_renderer_v1", "draw_image_mesh_instanced", "iiiiiii", 0},
    {"rive_paint_v1", "new", "", 'i'},
    {"rive_paint_v1", "release", "i", 0},
    {"rive_paint_v1", "style", "ii", 0},
    {"rive_paint_v1", "color", "ii", 0},
    {"rive_paint_v1", "thickness", "if", 0},
    {"rive_paint_v1", "join", "ii", 0},
    {"rive_paint_v1", "cap", "ii", 0},
    {"rive_paint_v1", "blend_mode", "ii", 0},
    {"rive_paint_v1", "feather", "if", 0},
    {"rive_paint_v1", "shader", "ii", 0},
    {"rive_paint_v1", "shader_transform", "iii", 0},
    {"rive_shader_v1", "linear", "ffffiii", 'i'},
    {"rive_shader_v1", "radial", "fffiii", 'i'},
    {"rive_shader_v1", "release", "i", 0},
    {"rive_path_v1", "new", "", 'i'},
    {"rive_path_v1", "update", "iiiiii", 0},
    {"rive_path_v1", "release", "i", 0},
    {"rive_path_v1", "add", "iiffffff", 0},
    {"rive_path_v1", "verbs", "iii", 'i'},
    {"rive_path_v1", "points", "iii", 'i'},
    {"rive_path_v1", "effect_result", "iiii", 0},
    {"rive_measure_v1", "path_new", "iiii", 'i'},
    {"rive_measure_v1", "contours_new", "iiii", 'i'},
    {"rive_measure_v1", "contour_next", "i", 'i'},
    {"rive_measure_v1", "length", "i", 'f'},
    {"rive_measure_v1", "is_closed", "i", 'i'},
    {"rive_measure_v1", "pos_tan", "ifii", 0},
    {"rive_measure_v1", "warp", "iffii", 0},
    {"rive_measure_v1", "extract", "iffi", 'i'},
    {"rive_measure_v1", "extract_read", "iiiii", 'i'},
    {"rive_measure_v1", "release", "i", 0},
    {"rive_transition_v1", "child_width", "i", 'f'},
    {"rive_buffer_v1", "new", "iii", 'i'},
    {"rive_buffer_v1", "update", "iii", 0},
    {"rive_buffer_v1", "release", "i", 0},
    {"rive_mesh_instances_v1", "new", "i", 'i'},
    {"rive_mesh_instances_v1", "resize", "ii", 0},
    {"rive_mesh_instances_v1", "update", "iiii", 0},
    {"rive_mesh_instances_v1", "release", "i", 0},
    {"rive_mat4_v1", "multiply", "iiiiii", 0},
    {"rive_mat4_v1", "invert", "iiii", 'i'},
    {"rive_image_v1", "width", "i", 'i'},
    {"rive_image_v1", "height", "i", 'i'},
    {"rive_image_v1", "release", "i", 0},
    {"rive_artboard_v1", "release", "i", 0},
    {"rive_artboard_v1", "advance", "if", 'i'},
    {"rive_artboard_v1", "draw", "ii", 0},
    {"rive_artboard_v1", "instance", "ii", 'i'},
    {"rive_artboard_v1", "data", "i", 'i'},
    {"rive_artboard_v1", "width", "i", 'f'},
    {"rive_artboard_v1", "set_width", "if", 0},
    {"rive_artboard_v1", "set_frame_origin", "ii", 0},
    {"rive_artboard_v1", "bounds", "iii", 0},
    {"rive_artboard_v1", "pointer_event", "iiiff", 'i'},
    {"rive_artboard_v1", "gamepad_event", "iii", 'i'},
    {"rive_artboard_v1", "animation", "iii", 'i'},
    {"rive_artboard_v1", "animation_release", "i", 0},
    {"rive_artboard_v1", "animation_duration", "i", 'f'},
    {"rive_artboard_v1", "animation_advance", "if", 'i'},
    {"rive_artboard_v1", "animation_set_time", "ifi", 0},
    {"rive_artboard_v1", "add_to_path", "iiffffff", 0},
    {"rive_artboard_v1", "property_key", "iii", 'i'},
    {"rive_artboard_v1", "node", "iii", 'i'},
    {"rive_artboard_v1", "node_release", "i", 0},
    {"rive_artboard_v1", "node_transform", "iii", 0},
    {"rive_artboard_v1", "node_set", "iiff", 0},
    {"rive_artboard_v1", "node_world_transform", "iii", 0},
    {"rive_artboard_v1", "node_set_world_transform", "iii", 0},
    {"rive_artboard_v1", "node_decompose", "iii", 0},
    {"rive_artboard_v1", "node_path_verbs", "iii", 'i'},
    {"rive_artboard_v1", "node_path_points", "iii", 'i'},
    {"rive_artboard_v1", "node_paint", "iii", 'i'},
    {"rive_artboard_v1", "node_children", "iii", 'i'},
    {"rive_artboard_v1", "node_parent", "i", 'i'},
    {"rive_artboard_v1", "draw_visit", "ii", 0},
    {"rive_artboard_v1", "draw_modulated", "iii", 0},
    {"rive_artboard_v1", "drawable_draw", "ii", 0},
    {"rive_artboard_v1", "drawable_value", "iiii", 'i'},
    {"rive_artboard_v1", "drawable_string", "iiii", 'i'},
    {"rive_data_v1", "context", "i", 'i'},
    {"rive_data_v1", "context_parent", "i", 'i'},
    {"rive_data_v1", "context_view_model", "i", 'i'},
    {"rive_data_v1", "context_release", "i", 0},
    {"rive_data_v1", "view_model", "i", 'i'},
    {"rive_data_v1", "root_view_model", "i", 'i'},
    {"rive_data_v1", "global_view_model", "iii", 'i'},
    {"rive_data_v1", "global_view_model_names", "iii", 'i'},
    {"rive_data_v1", "has_view_model", "ii", 'i'},
    {"rive_data_v1", "new_view_model", "iiii", 'i'},
    {"rive_data_v1", "vmi_instance", "iii", 'i'},
    {"rive_data_v1", "vmi_release", "i", 0},
    {"rive_data_v1", "vmi_equal", "ii", 'i'},
    {"rive_data_v1", "vmi_symbol_index", "i", 'i'},
    {"rive_data_v1", "vmi_property", "iiiii", 'i'},
    {"rive_data_v1", "vmi_number", "iii", 'i'},
    {"rive_data_v1", "vmi_list", "iii", 'i'},
    {"rive_data_v1", "vmi_view_model", "iii", 'i'},
    {"rive_data_v1", "vmi_artboard", "iii", 'i'},
    {"rive_data_v1", "prop_release", "i", 0},
    {"rive_data_v1", "view_model_get", "i", 'i'},
    {"rive_data_v1", "view_model_set", "ii", 0},
    {"rive_data_v1", "watch", "ii", 0},
    {"rive_data_v1", "unwatch", "i", 0},
    {"rive_data_v1", "convert_result", "ifiiii", 0},
    {"rive_data_v1", "number_get", "i", 'f'},
    {"rive_data_v1", "number_set", "if", 0},
    {"rive_data_v1", "boolean_get", "i", 'i'},
    {"rive_data_v1", "boolean_set", "ii", 0},
    {"rive_data_v1", "color_get", "i", 'i'},
    {"rive_data_v1", "color_set", "ii", 0},
    {"rive_data_v1", "trigger_fire", "i", 0},
    {"rive_data_v1", "string_get", "iii", 'i'},
    {"rive_data_v1", "string_changed", "i", 'i'},
    {"rive_data_v1", "string_set", "iii", 0},
    {"rive_data_v1", "enum_get", "iii", 'i'},
    {"rive_data_v1", "enum_values", "iii", 'i'},
    {"rive_data_v1", "enum_set", "iii", 0},
    {"rive_data_v1", "list_length", "i", 'i'},
    {"rive_data_v1", "list_get", "ii", 'i'},
    {"rive_data_v1", "list_push", "ii", 0},
    {"rive_data_v1", "list_insert", "iii", 0},
    {"rive_data_v1", "list_pop", "i", 'i'},
    {"rive_data_v1", "list_shift", "i", 'i'},
    {"rive_data_v1", "list_remove_at", "ii", 0},
    {"rive_data_v1", "list_remove", "ii", 0},
    {"rive_data_v1", "list_remove_all_of", "ii", 0},
    {"rive_data_v1", "list_swap", "iii", 0},
    {"rive_data_v1", "list_clear", "i", 0},
    {"rive_data_v1", "font_get", "i", 'i'},
    {"rive_data_v1", "font_set", "ii", 0},
    {"rive_data_v1", "font_release", "i", 0},
    {"rive_data_v1", "blob_present", "i", 'i'},
    {"rive_data_v1", "blob_get", "iii", 'i'},
    {"rive_data_v1", "blob_name", "iii", 'i'},
    {"rive_data_v1", "blob_set", "iii", 0},
    {"rive_data_v1", "blob_clear", "i", 0},
    {"rive_font_v1", "from_asset", "iii", 'i'},
    {"rive_font_v1", "decode", "ii", 'i'},
    {"rive_font_v1", "release", "i", 0},
    {"rive_font_v1", "metrics", "iii", 0},
    {"rive_font_v1", "weight", "i", 'i'},
    {"rive_font_v1", "is_italic", "i", 'i'},
    {"rive_font_v1", "axis_count", "i", 'i'},
    {"rive_font_v1", "axis", "iiii", 0},
    {"rive_font_v1", "axis_value", "ii", 'f'},
    {"rive_font_v1", "features", "iii", 'i'},
    {"rive_font_v1", "has_glyph", "ii", 'i'},
    {"rive_font_v1", "with_options", "iiiii", 'i'},
    {"rive_font_v1", "glyph_verbs", "iiii", 'i'},
    {"rive_font_v1", "glyph_points", "iiii", 'i'},
    {"rive_image_v1", "from_asset", "iii", 'i'},
    {"rive_blob_v1", "asset_bytes", "iiiii", 'i'},
    {"rive_text_v1", "new", "", 'i'},
    {"rive_text_v1", "release", "i", 0},
    {"rive_text_v1", "clear", "i", 0},
    {"rive_text_v1", "layout", "iii", 0},
    {"rive_text_v1", "draw", "iii", 0},
    {"rive_text_v1", "bounds", "iii", 0},
    {"rive_text_v1", "length", "i", 'i'},
    {"rive_text_v1", "lines", "iii", 'i'},
    {"rive_text_v1", "runs", "iii", 'i'},
    {"rive_text_v1", "glyphs", "iii", 'i'},
    {"rive_text_v1", "hit_test", "iff", 'i'},
    {"rive_text_v1", "caret", "iiii", 'i'},
    {"rive_text_v1", "selection_rects", "iiiii", 'i'},
    {"rive_canvas_v1", "new", "ii", 'i'},
    {"rive_canvas_v1", "release", "i", 0},
    {"rive_canvas_v1", "width", "i", 'i'},
    {"rive_canvas_v1", "resize", "iii", 'i'},
    {"rive_canvas_v1", "image", "i", 'i'},
    {"rive_canvas_v1", "begin_frame", "ii", 'i'},
    {"rive_canvas_v1", "end_frame", "i", 0},
    {"rive_shared_v1", "region_create", "i", 'i'},
    {"rive_shared_v1", "region_unlock", "i", 0},
    {"rive_shared_v1", "region_read", "iiii", 'i'},
    {"rive_shared_v1", "region_write", "iiii", 'i'},
    {"rive_shared_v1", "ring_create", "i", 'i'},
    {"rive_shared_v1", "ring_write", "iiiii", 'i'},
    {"rive_shared_v1", "ring_read", "iii", 'i'},
    {"rive_shared_v1", "ring_drop", "ii", 'i'},
    {"rive_shared_v1", "ring_signal", "ii", 'i'},
    {"rive_shared_v1", "snapshot_create", "i", 'i'},
    {"rive_shared_v1", "snapshot_publish", "iiiii", 'i'},
    {"rive_shared_v1", "snapshot_read", "iii", 'i'},
    {"rive_shared_v1", "read_done", "", 0},
    {"rive_shared_v1", "signal_create", "", 'i'},
    {"rive_shared_v1", "signal_notify", "i", 0},
    {"rive_shared_v1", "blob_create", "ii", 'i'},
    {"rive_shared_v1", "blob_read", "iiii", 'i'},
    {"rive_shared_v1", "retain", "i", 'i'},
    {"rive_shared_v1", "release", "i", 0},
    {"rive_lanes_v1", "start", "iiiiii", 'i'},
    {"rive_lanes_v1", "state", "i", 'i'},
    {"rive_lanes_v1", "failed", "iii", 'i'},
    {"rive_lanes_v1", "result", "iii", 'i'},
    {"rive_lanes_v1", "watch", "i", 'i'},
    {"rive_lanes_v1", "cancel_wait", "i", 0},
    {"rive_audio_v1", "source_release", "i", 0},
    {"rive_audio_v1", "source_duration", "i", 'f'},
    {"rive_audio_v1", "source_sample_rate", "i", 'i'},
    {"rive_audio_v1", "source_channels", "i", 'i'},
    {"rive_audio_v1", "play", "i", 'i'},
    {"rive_audio_v1", "play_at_time", "if", 'i'},
    {"rive_audio_v1", "play_in_time", "if", 'i'},
    {"rive_audio_v1", "time", "", 'f'},
    {"rive_audio_v1", "sample_rate", "", 'i'},
    {"rive_audio_v1", "sound_release", "i", 0},
    {"rive_audio_v1", "sound_play", "i", 0},
    {"rive_audio_v1", "sound_pause", "i", 0},
    {"rive_audio_v1", "sound_resume", "i", 0},
    {"rive_audio_v1", "sound_stop", "ii", 0},
    {"rive_audio_v1", "sound_seek", "if", 'i'},
    {"rive_audio_v1", "sound_completed", "i", 'i'},
    {"rive_audio_v1", "sound_time", "i", 'f'},
    {"rive_audio_v1", "sound_volume", "i", 'f'},
    {"rive_audio_v1", "sound_set_volume", "if", 0},
};
// The table has 226 rows, so one input byte can reach each of them. Past 256 rows, a single
// selector byte would no longer be enough.
constexpr size_t kImportCount = sizeof kImports / sizeof kImports[0];

// --- a minimal WebAssembly binary writer ---

void uleb(std::vector<uint8_t>& out, uint32_t v) {
  // LEB128 takes seven bits at a time, lowest first, with the high bit set on each byte that has a
  // successor. 226 becomes 0xE2 0x01. The test comes after the push, so zero still gives one byte.
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
}
// The prefix counts bytes, not characters, and no terminator is written.
void name(std::vector<uint8_t>& out, const std::string& s) {
  uleb(out, uint32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
// The size goes before the content, so the body must be complete before it is passed in.
void section(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& body) {
  out.push_back(id);
  uleb(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}
// 0x7D is the binary code for f32 and 0x7F for i32. A character other than 'f' is taken as i32.
uint8_t valType(char c) { return c == 'f' ? 0x7D : 0x7F; }

// One type, import and forwarder "f<j>" per import; one page of memory
// exported as "memory"; "host_newstate" answers 1.
std::vector<uint8_t> forwardingModule() {
  // Each section body is gathered on its own and wrapped only at the end, since every section
  // header needs its final size.
  std::vector<uint8_t> types, imports, functions, exports, code;
  const uint32_t n = uint32_t(kImportCount);
  // There is one type per import, with no merging of equal signatures, so that type index and
  // table row stay the same number. The extra one is for host_newstate.
  uleb(types, n + 1);
  for (const Import& imp : kImports) {
    // 0x60 opens a function type, followed by the parameter list and then the result list.
    types.push_back(0x60);
    uleb(types, uint32_t(std::strlen(imp.params)));
    for (const char* p = imp.params; *p; ++p) types.push_back(valType(*p));
    // The result is a counted list as well: a row with result 0 writes a count of zero and no
    // type.
    uleb(types, imp.result ? 1 : 0);
    if (imp.result) types.push_back(valType(imp.result));
  }
  types.insert(types.end(), {0x60, 0x00, 0x01, 0x7F});  // () -> i32
  uleb(imports, n);
  for (uint32_t j = 0; j < n; ++j) {
    name(imports, kImports[j].module);
    name(imports, kImports[j].name);
    // 0x00 marks the import as a function, and the index after it is the type written for the same
    // row.
    imports.push_back(0x00);
    uleb(imports, j);
  }
  uleb(functions, n + 1);
  // Only functions defined in the module are listed here, by type. Forwarder j shares type j with
  // its import, and the last entry, type n, belongs to host_newstate.
  for (uint32_t j = 0; j <= n; ++j) uleb(functions, j);
  // The middle zero says that no maximum is declared. One page is 65536 bytes.
  std::vector<uint8_t> memory = {0x01, 0x00, 0x01};  // one memory, at least one page
  // The count covers the n forwarders plus host_newstate and the memory. It has to match the
  // entries written below, or the module will not load.
  uleb(exports, n + 2);
  for (uint32_t j = 0; j < n; ++j) {
    name(exports, "f" + std::to_string(j));
    exports.push_back(0x00);
    // Imports take the first function indices, so defined functions start at n. With 226 rows, f0
    // is function 226 and f225 is function 451.
    uleb(exports, n + j);
  }
  name(exports, "host_newstate");
  exports.push_back(0x00);
  // host_newstate follows the n imports and n forwarders, which makes it function 452 for 226
  // rows.
  uleb(exports, 2 * n);
  name(exports, "memory");
  // 0x02 is the export kind for a memory, and the zero after it is the index of the only one.
  exports.push_back(0x02);
  exports.push_back(0x00);
  uleb(code, n + 1);
  for (uint32_t j = 0; j < n; ++j) {
    std::vector<uint8_t> body = {0x00};  // no locals
    const uint32_t params = uint32_t(std::strlen(kImports[j].params));
    // 0x20 is local.get. Pushing the parameters in order leaves the stack just as the import
    // expects its arguments.
    for (uint32_t p = 0; p < params; ++p) {
      body.push_back(0x20);
      uleb(body, p);
    }
    // 0x10 calls import j and 0x0B ends the body. A result of the import stays on the stack and so
    // becomes the forwarder's own result.
    body.push_back(0x10);
    uleb(body, j);
    body.push_back(0x0B);
    // Each body carries its own byte length, which is why it is built in a separate vector first.
    uleb(code, uint32_t(body.size()));
    code.insert(code.end(), body.begin(), body.end());
  }
  // These bytes are no locals, i32.const 1 and end.
  const std::vector<uint8_t> newState = {0x00, 0x41, 0x01, 0x0B};
  uleb(code, uint32_t(newState.size()));
  code.insert(code.end(), newState.begin(), newState.end());

  // The first four bytes are the "\0asm" magic, the next four the binary format version, 1, in
  // little-endian order.
  std::vector<uint8_t> out = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  // The format requires these sections in rising id order. Functions (3) and code (10) are
  // separate, and their entries pair up by position, so both loops must run in the same order.
  section(out, 1, types);
  section(out, 2, imports);
  section(out, 3, functions);
  section(out, 5, memory);
  section(out, 7, exports);
  section(out, 10, code);
  return out;
}

// Reads the input from front to back and yields zero bytes once it runs out, so a record cut short
// still decodes to a full call. The position never moves past size through these methods.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  // The lowest byte comes first. If only 01 02 is left, the missing bytes read as zero and the
  // cell is 0x00000201, or 513.
  uint32_t cell() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
    return v;
  }
};

// An artboard with an empty animation "a", a node "n" and a shape holding
// a rectangle with a fill and a custom number property.
rive::rcp<rive::File> sceneFile(rive::Factory* factory) {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1).stringProp(4, "b").doubleProp(7, 64).doubleProp(8, 64).end();
  w.object(2).stringProp(4, "n").uintProp(5, 0).end();
  w.object(3).uintProp(5, 1).end();
  w.object(7).uintProp(5, 2).doubleProp(20, 8).doubleProp(21, 8).end();
  w.object(20).uintProp(5, 2).end();
  w.object(18).uintProp(5, 4).end();
  w.object(127).uintProp(5, 2).uintProp(449, 0).doubleProp(243, 0.5f).end();
  w.object(31).stringProp(55, "a").uintProp(56, 60).uintProp(57, 30).end();
  w.object(435).stringProp(557, "m").end();  // view model "m" {n: number, l: list, s: string, f: font, b: blob}
  w.object(431).stringProp(557, "n").end();
  w.object(434).stringProp(557, "l").end();
  w.object(443).stringProp(557, "s").end();
  w.object(1034).stringProp(557, "f").end();
  w.object(1043).stringProp(557, "b").end();
  // The result can be null, so the caller checks both the file and its artboard before using them.
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), factory);
}

// The recording factory with a device-less GPU interface for the GPU natives.
struct GpuFactory : rivetest::RecordingFactory {
  // It lives inside the factory, so each input starts with a new context and no GPU state carries
  // over from the previous input.
  rive::ore::testing::FakeContext ore;
  // The pointer is good only as long as this factory, which therefore has to outlive the VM that
  // uses it.
  rive::ore::Context* oreContext() override { return &ore; }
};

}  // namespace

// Objects shared between inputs are function statics, and everything else is a local that dies on
// return. The declaration order of the locals matters, because they are destroyed in reverse.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> bytes = forwardingModule();
  // The VM caches exports by name pointer: the names stay put.
  static const std::vector<std::string> exportNames = [] {
    std::vector<std::string> names;
    for (size_t j = 0; j < kImportCount; ++j) names.push_back("f" + std::to_string(j));
    return names;
  }();
  // Declared ahead of the VM, the factory and the renderer are destroyed after it, so pointers the
  // VM holds to them stay good through its teardown.
  GpuFactory factory;
  rivetest::RecordingRenderer renderer;
  std::string error;
  std::unique_ptr<rive::WasmScriptingVM> vm = rive::startWasmScriptModule(
      rive::Span<const uint8_t>(bytes.data(), bytes.size()), nullptr, &error, [](const char*, size_t) {});
  if (!vm) __builtin_trap();  // the module is ours: it must start
  // Error texts are dropped, since a trapping native is an ordinary outcome here and reporting
  // each one would flood the output.
  vm->errorCallback = [](const std::string&) {};
  // The VM gets a plain pointer, set before the first call so that natives have a factory to
  // create objects with.
  vm->factory = &factory;

  // The handles a module could hold: a lent renderer, an image, a transition
  // child over an artboard, an artboard of a scene file; later calls add their own results.
  rive::HostRenderer lent{&renderer, 0};
  rive::Artboard artboard;
  rive::TransitionChildRecord child;
  // The record points at the empty artboard on this stack frame, not at the one from the scene
  // file.
  child.drawable = &artboard;
  // Positions matter: the cleanup at the end finds the renderer at index 0 and the transition
  // child at index 2. Further handles may only be appended.
  std::vector<uint32_t> handles = {
      vm->handles.add(rive::HostHandleKind::renderer, &lent),
      vm->handles.add(rive::HostHandleKind::image, new rive::HostImage{rive::make_rcp<rivetest::RecordedImage>(4, 4)}),
      vm->handles.add(rive::HostHandleKind::transitionChild, &child),
      uint32_t(rive::addGpuHandle(vm->handles, rive::HostHandleKind::shaderModule,
                                  factory.ore.makeShaderModule(rive::ore::ShaderModuleDesc{})))};
  // The scene file is kept across inputs, so it needs a factory that lives as long. The GpuFactory
  // above is gone when this call returns.
  static rivetest::RecordingFactory fileFactory;
  static const rive::rcp<rive::File> file = sceneFile(&fileFactory);
  // The scene is fixed data written by sceneFile, so a failure here means that the harness is
  // broken, not that the input found something.
  if (!file || !file->artboard()) __builtin_trap();
  // A null board simply leaves the list one handle shorter. Since this comes after the first four
  // entries, the positions used at cleanup do not move.
  if (rive::HostArtboard* board = rive::makeHostArtboard(*file->artboard(), nullptr))
    handles.push_back(rive::addHostRecord(vm->handles, rive::HostHandleKind::artboard, board));
  // A font (DejaVu Sans), an instance of "m" and a property handle of each of its values.
  static const rive::rcp<rive::Font> font = [] {
    // The bytes come from the font installed on the machine. If the path cannot be opened, the
    // iterators give an empty vector and decode receives an empty span.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    return rive::Font::decode(rive::Span<const uint8_t>(bytes.data(), bytes.size()));
  }();
  handles.push_back(rive::addFontHandle(*vm, font));
  // A sound of 64 frames, played on an engine of this input's that is mixed
  // after the calls, so that nothing plays on in real time.
  static const rive::rcp<rive::AudioSource> sound = [] {
    // This is a 44-byte header for mono 16-bit PCM at 48000 Hz (0xBB80), or 96000 bytes per
    // second. The data size of 128 is 64 frames of two bytes, and the RIFF size of 164 is the
    // whole 172 bytes less the first eight. Changing the length means changing both sizes.
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 164, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                ' ', 16,  0,   0,   0,   1, 0,   1,   0,   0x80, 0xBB, 0,   0,   0,   0x77,
                                1,   0,   2,   0,   16,  0, 'd', 'a', 't', 'a',  128,  0,   0,   0};
    // Filling with 0x40 makes every sample 0x4040, a constant non-zero level.
    wav.resize(wav.size() + 128, 0x40);
    return rive::AudioSource::Make(rive::Span<const uint8_t>(wav.data(), wav.size()));
  }();
  if (!sound) __builtin_trap();
  // Two channels at 48000 Hz, the same rate as the sound. The mixing buffer further down relies on
  // the channel count.
  const rive::rcp<rive::AudioEngine> audio = rive::AudioEngine::Make(2, 48000);
  rive::AudioEngine::UseAsRuntime(audio);
  handles.push_back(rive::addAudioSourceHandle(*vm, sound));
  // This is a plain pointer to the static file, which outlives the VM.
  vm->file = file.get();
  // Index 0 is "m", the only view model that sceneFile writes. If no instance can be made, the
  // calls run without instance and property handles.
  if (rive::rcp<rive::ViewModelInstance> instance = file->createViewModelInstance(file->viewModels().at(0))) {
    handles.push_back(rive::addHostRecord(vm->handles, rive::HostHandleKind::viewModelInstance,
                                          new rive::HostViewModelInstance{instance}));
    for (rive::ViewModelInstanceValue* value : instance->values()) {
      auto* property = new rive::HostProperty;
      // The value is a raw pointer obtained from the instance, so the record also names that
      // instance as its owner.
      property->owner = instance;
      property->value = value;
      handles.push_back(rive::addHostRecord(vm->handles, rive::HostHandleKind::property, property));
    }
  }

  Reader in{data, size};
  const size_t prefix = std::min<size_t>(in.byte() * 16u, size - in.at);
  // The length is at most 255 * 16 = 4080 bytes, so starting at address 0 it fits well inside the
  // first page.
  vm->writeMemory(0, data + in.at, uint32_t(prefix));
  in.at += prefix;
  // The cap of 256 calls bounds the time one input can take. The input is tested only between
  // records, so a last record without argument bytes still runs: each selector then reads as 0 and
  // picks handles[0], the renderer.
  for (int calls = 0; in.more() && calls < 256; ++calls) {
    // With 226 rows, bytes 226 to 255 wrap around to rows 0 to 29.
    const size_t j = in.byte() % kImportCount;
    std::vector<uint32_t> cells;
    // Float parameters go through the same choices, so an 'f' cell holds raw bits: a handle or a
    // small integer is reinterpreted as a float, and a raw cell can be a NaN or an infinity.
    for (const char* p = kImports[j].params; *p; ++p) {
      // One selector byte: a handle held so far, a small number, or a raw cell.
      const uint8_t pick = in.byte();
      // With 12 handles held, a pick of 14 gives handles[2]. The kind is not matched to the
      // parameter, which is how foreign handles arise, and a released handle stays in the list,
      // which is how stale ones do. Picks stop at 95, so this choice reaches the first 96 entries
      // at most.
      if (pick < 96 && !handles.empty())
        cells.push_back(handles[pick % handles.size()]);
      else if (pick < 192)
        cells.push_back(uint32_t(pick - 96) * 64);
      else
        cells.push_back(in.cell());
    }
    uint32_t result = 0;
    // A result is kept only if the call ran to its end and returned a non-zero integer. Lengths,
    // flags and counts are declared 'i' too and join the list beside real handles, so later calls
    // can receive numbers that never were handles.
    if (vm->callExport(exportNames[j].c_str(), uint32_t(cells.size()), cells.data(), &result) == rive::kExportRan &&
        kImports[j].result == 'i' && result)
      handles.push_back(result);
  }
  // Space for 4096 frames of two interleaved channels.
  std::vector<float> mixed(2 * 4096);
  // Mixing happens while the VM and its handles are still alive, so sounds that the calls started
  // are really processed. 4096 frames is far more than the 64 of the source, so a sound playing
  // from its start at normal speed can also reach its end.
  audio->readAudioFrames(mixed.data(), 4096);
  // The child and the lent renderer are locals declared after the VM, so they are destroyed before
  // it. Removing their handles first keeps the table from holding pointers to dead objects while
  // the VM shuts down.
  vm->handles.remove(handles[2], rive::HostHandleKind::transitionChild);
  vm->handles.remove(handles[0], rive::HostHandleKind::renderer);
  return 0;
}
