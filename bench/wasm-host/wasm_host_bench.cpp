// Host calls from a script module, per import kind, against the same
// operation called from C++: a paint's colour (a leaf native), an artboard's
// width (a leaf row of a module with callbacks), a view-model number read
// and a number write that reports its change. Each figure is the median of
// its rounds, in nanoseconds per call; nothing is asserted.
//
// Lanes (job throughput against the core count) are not built yet, so the
// second half of the benchmark has nothing to measure.
#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/file.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The module: one export per kind that calls its import n times.
const char* kModule = R"((module
 (import "rive_paint_v1" "color" (func $color (param i32 i32)))
 (import "rive_artboard_v1" "width" (func $width (param i32) (result f32)))
 (import "rive_data_v1" "number_get" (func $get (param i32) (result f32)))
 (import "rive_data_v1" "number_set" (func $set (param i32 f32)))
 (memory (export "memory") 1)
 (func (export "host_newstate") (result i32) i32.const 1)
 (func (export "paint_color") (param $h i32) (param $n i32) (result i32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (call $color (local.get $h) (local.get $n))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.const 0))
 (func (export "artboard_width") (param $h i32) (param $n i32) (result i32) (local $s f32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (local.set $s (f32.add (local.get $s) (call $width (local.get $h))))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.trunc_sat_f32_s (local.get $s)))
 (func (export "number_get") (param $h i32) (param $n i32) (result i32) (local $s f32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (local.set $s (f32.add (local.get $s) (call $get (local.get $h))))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.trunc_sat_f32_s (local.get $s)))
 (func (export "number_set") (param $h i32) (param $n i32) (result i32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (call $set (local.get $h) (f32.convert_i32_u (local.get $n)))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.const 0))
))";

std::vector<uint8_t> assemble(const std::string& text) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string base = (dir / ("ulvo-wasm-host-bench-" + std::to_string(::getpid()))).string();
  std::ofstream(base + ".wat") << text;
  const std::string command = "wat2wasm --enable-all '" + base + ".wat' -o '" + base + ".wasm'";
  std::vector<uint8_t> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(base + ".wasm", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(base + ".wat");
  std::filesystem::remove(base + ".wasm");
  return bytes;
}

rive::rcp<rive::File> sceneFile(rive::Factory* factory) {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(435).stringProp(557, "m").end();
  w.object(431).stringProp(557, "n").end();
  w.object(1).stringProp(4, "board").doubleProp(7, 100).doubleProp(8, 50).end();
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), factory);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kRounds = 9;
constexpr uint32_t kCalls = 200000;
volatile float gSink;

}  // namespace

int main() {
  rivetest::RecordingFactory factory;
  const std::vector<uint8_t> bytes = assemble(kModule);
  std::string error;
  auto vm = rive::startWasmScriptModule(rive::Span<const uint8_t>(bytes.data(), bytes.size()), nullptr, &error,
                                        [](const char*, size_t) {});
  rive::rcp<rive::File> file = sceneFile(&factory);
  if (!vm || !file || !file->artboard()) {
    std::fprintf(stderr, "wasm_host_bench: cannot start: %s\n", error.c_str());
    return 1;
  }
  vm->factory = &factory;
  vm->callTimeoutMs = 0;  // the loops are long on purpose

  rive::rcp<rive::RenderPaint> paint = factory.makeRenderPaint();
  rive::HostArtboard* board = rive::makeHostArtboard(*file->artboard(), nullptr);
  rive::rcp<rive::ViewModelInstance> instance = file->createViewModelInstance(file->viewModels().at(0));
  auto* number = instance->propertyValue("n")->as<rive::ViewModelInstanceNumber>();
  auto* property = new rive::HostProperty;
  property->owner = instance;
  property->value = number;
  const uint32_t handles[] = {
      vm->handles.add(rive::HostHandleKind::paint, new rive::HostPaint{paint}),
      vm->handles.add(rive::HostHandleKind::artboard, board),
      vm->handles.add(rive::HostHandleKind::property, property),
      vm->handles.add(rive::HostHandleKind::property, property),
  };
  struct Kind {
    const char* name;
    void (*native)(uint32_t i, rive::RenderPaint*, rive::Artboard*, rive::ViewModelInstanceNumber*);
  };
  const Kind kinds[] = {
      {"paint_color",
       [](uint32_t i, rive::RenderPaint* p, rive::Artboard*, rive::ViewModelInstanceNumber*) { p->color(i); }},
      {"artboard_width", [](uint32_t, rive::RenderPaint*, rive::Artboard* a,
                            rive::ViewModelInstanceNumber*) { gSink = gSink + a->width(); }},
      {"number_get", [](uint32_t, rive::RenderPaint*, rive::Artboard*,
                        rive::ViewModelInstanceNumber* n) { gSink = gSink + n->propertyValue(); }},
      {"number_set", [](uint32_t i, rive::RenderPaint*, rive::Artboard*,
                        rive::ViewModelInstanceNumber* n) { n->propertyValue(float(i)); }},
  };
  std::printf("%-16s %12s %12s %8s\n", "import", "wasm ns/call", "C++ ns/call", "ratio");
  for (size_t k = 0; k < std::size(kinds); ++k) {
    std::vector<double> wasm, native;
    for (int round = 0; round < kRounds; ++round) {
      const uint32_t cells[2] = {handles[k], kCalls};
      uint32_t result = 0;
      double t0 = now();
      if (vm->callExport(kinds[k].name, 2, cells, &result) != rive::kExportRan) {
        std::fprintf(stderr, "wasm_host_bench: %s failed: %s\n", kinds[k].name, vm->lastTrapText.c_str());
        return 1;
      }
      wasm.push_back((now() - t0) / kCalls * 1e9);
      t0 = now();
      for (uint32_t i = kCalls; i > 0; --i) kinds[k].native(i, paint.get(), board->artboard.get(), number);
      native.push_back((now() - t0) / kCalls * 1e9);
    }
    const double w = median(wasm), n = median(native);
    std::printf("%-16s %12.1f %12.1f %8.1f\n", kinds[k].name, w, n, n > 0 ? w / n : 0.0);
  }
  std::printf("lanes: not built; no job throughput to measure\n");
  vm->handles.remove(handles[3], rive::HostHandleKind::property);  // the second handle shares the record
  return 0;
}
