/*
 * Turns a lane embedded in a script module into a loaded module of its own. loadLaneModule finds
 * the kind's custom section in the script's bytes, counts its entries, reads their names, rewrites
 * the bytes so that the start function becomes an ordinary export, loads the result and refuses it
 * when it imports anything its kind may not use. The binary parsing rests on Reader, which clears
 * its ok flag at the first bad read, and on sections, whose results point into the caller's bytes.
 * Those bytes must therefore stay alive while the parsed sections are in use.
 */
#include "lane_module.h"

#include <cstring>

namespace rive {

const LaneKindInfo& laneKindInfo(LaneKind kind) {
  static const LaneKindInfo kinds[3] = {
      {"rive.jobs", "rive.jobs.names", "job", "jobs module", "job trapped", "__rive_job_"},
      {"rive.workers", "rive.workers.names", "worker", "workers module", "worker trapped", "__rive_worker_"},
      {"rive.audio", "rive.audio.names", "processor", "processors module", "processor trapped", "__rive_processor_"},
  };
  // The rows follow the numbering of LaneKind; a value outside it gets the first row.
  return kinds[size_t(kind) < 3 ? size_t(kind) : 0];
}

namespace {

// Reads of a byte range that stop, without reading past it, at the first
// malformed value.
struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool ok = true;
  uint32_t leb() {
    // Seven bits a byte, lowest first, the top bit marking that more follow: AC 02 gives 44 + (2
    // << 7) = 300.
    uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (at >= end) break;
      const uint8_t b = *at++;
      value |= uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return value;
    }
    ok = false;  // cut off, or longer than 5 bytes
    return 0;
  }
  uint8_t byte() {
    if (at >= end) {
      ok = false;
      return 0;
    }
    return *at++;
  }
  std::string_view bytes(uint32_t n) {
    // ok is tested too, because a length that failed to read comes in as 0 and would otherwise
    // pass as an empty name. Comparing the remaining size, not at + n, avoids forming a pointer
    // past the end.
    if (!ok || uint64_t(end - at) < n) {
      ok = false;
      return {};
    }
    std::string_view v(reinterpret_cast<const char*>(at), n);
    at += n;
    return v;
  }
};

bool isModule(Span<const uint8_t> bytes) {
  static const uint8_t magic[4] = {0x00, 0x61, 0x73, 0x6D};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 4) == 0;
}

struct Section {
  uint8_t id;
  const uint8_t* content;
  uint32_t size;
};

// The sections in order, up to the first that is cut off or malformed.
std::vector<Section> sections(Span<const uint8_t> module) {
  std::vector<Section> out;
  if (!isModule(module)) return out;
  Reader r{module.data() + 8, module.data() + module.size()};
  while (r.at < r.end) {
    const uint8_t id = r.byte();
    const uint32_t size = r.leb();
    // A section that claims more than is left ends the walk; those before it are kept.
    if (!r.ok || size > uint64_t(r.end - r.at)) break;
    out.push_back({id, r.at, size});
    r.at += size;
  }
  return out;
}

const Section* firstOf(const std::vector<Section>& all, uint8_t id) {
  for (const Section& s : all)
    if (s.id == id) return &s;
  return nullptr;
}

void putLeb(std::vector<uint8_t>& out, uint32_t v) {
  // A do loop, so that 0 still writes one byte; 300 writes AC 02.
  do {
    const uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
}

// Visits the function exports of the first export section.
template <class F>
uint32_t forEachFunctionExport(Span<const uint8_t> module, F visit) {
  const std::vector<Section> all = sections(module);
  const Section* exports = firstOf(all, 7);
  if (!exports) return 0;
  Reader r{exports->content, exports->content + exports->size};
  const uint32_t count = r.leb();
  for (uint32_t i = 0; r.ok && i < count; ++i) {
    const std::string_view name = r.bytes(r.leb());
    const uint8_t kind = r.byte();
    r.leb();
    if (!r.ok) break;
    if (kind == 0) visit(name, count);
  }
  return count;
}

}  // namespace

bool findCustomSection(Span<const uint8_t> module, std::string_view name, Span<const uint8_t>& content) {
  for (const Section& s : sections(module)) {
    if (s.id != 0) continue;
    Reader r{s.content, s.content + s.size};
    const uint32_t length = r.leb();
    if (!r.ok || length > uint64_t(r.end - r.at)) continue;
    if (std::string_view(reinterpret_cast<const char*>(r.at), length) != name) continue;
    content = Span<const uint8_t>(r.at + length, size_t(r.end - r.at - length));
    return true;
  }
  return false;
}

int32_t countLaneEntries(Span<const uint8_t> lane, LaneKind kind) {
  const std::string_view prefix = laneKindInfo(kind).entryPrefix;
  int64_t entries = 0;
  forEachFunctionExport(lane, [&](std::string_view name, uint32_t exportCount) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return;
    uint64_t number = 0;
    size_t digits = 0;
    for (char c : name.substr(prefix.size())) {
      if (c < '0' || c > '9') break;
      number = number * 10 + uint64_t(c - '0');
      // Stops before the number can overflow; the export is then ignored.
      if (number > 0xFFFFFFFFu) return;
      ++digits;
    }
    // The result is the highest number plus one, not a tally: __rive_job_0 and __rive_job_2 among
    // 5 exports give 3. Requiring the number to be below the export count keeps one export with a
    // huge number from claiming that many entries, so __rive_job_9 among 5 is ignored.
    if (digits && number < exportCount) entries = std::max<int64_t>(entries, int64_t(number) + 1);
  });
  return int32_t(entries);
}

bool exportsFunction(Span<const uint8_t> module, std::string_view name) {
  bool found = false;
  forEachFunctionExport(module, [&](std::string_view n, uint32_t) { found = found || n == name; });
  return found;
}

std::vector<std::string> readLaneNames(Span<const uint8_t> section, int32_t count) {
  Reader r{section.data(), section.data() + section.size()};
  const uint32_t n = r.leb();
  // Names are all or nothing: a count that differs from the entries, or a cut-off name, gives an
  // empty list.
  if (!r.ok || int64_t(n) != count) return {};
  std::vector<std::string> names;
  for (uint32_t i = 0; i < n; ++i) {
    const std::string_view name = r.bytes(r.leb());
    if (!r.ok) return {};
    names.emplace_back(name);
  }
  return names;
}

// Removes the start section and exports its function as __riveLiftedStart, so that instantiating
// the lane does not run it and it can be called by name. A lane without a start or export section
// comes back unchanged.
std::vector<uint8_t> liftLaneStart(Span<const uint8_t> lane) {
  const std::vector<Section> all = sections(lane);
  const Section *start = firstOf(all, 8), *exports = firstOf(all, 7);
  if (!start || !exports) return std::vector<uint8_t>(lane.begin(), lane.end());
  Reader s{start->content, start->content + start->size};
  const uint32_t function = s.leb();
  Reader e{exports->content, exports->content + exports->size};
  const uint32_t count = e.leb();
  if (!s.ok || !e.ok) return std::vector<uint8_t>(lane.begin(), lane.end());
  std::vector<uint8_t> out(lane.begin(), lane.begin() + 8);
  for (const Section& section : all) {
    if (&section == start) continue;
    std::vector<uint8_t> content;
    if (&section == exports) {
      // The count is written anew since one more may lengthen it, as 127 to 128 goes from one byte
      // to two. e.at already stands behind the old count, so the existing entries are copied as
      // they are.
      putLeb(content, count + 1);
      content.insert(content.end(), e.at, e.end);
      // The added entry: name length 17, the name, kind 0 for a function, then the index the start
      // section held.
      putLeb(content, 17);
      const char* lifted = "__riveLiftedStart";
      content.insert(content.end(), lifted, lifted + 17);
      content.push_back(0);
      putLeb(content, function);
    } else {
      content.assign(section.content, section.content + section.size);
    }
    out.push_back(section.id);
    putLeb(out, uint32_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
  }
  return out;
}

bool checkLaneImports(wasm_module_t module, LaneKind kind, std::string& refusal) {
  constexpr uint8_t J = 1, W = 2, P = 4, All = J | W | P;
  struct Rule {
    const char* module;
    const char* field;  // null: any
    uint8_t kinds;
  };
  static const Rule rules[] = {
      {"rive_lanes_v1", "wait_within", 0}, {"rive_shared_v1", "region_lock", J | W},
      {"rive_shared_v1", "read_done", 0},  {"rive_shared_v1", nullptr, All},
      {"rive_lane_v1", nullptr, All},      {"rive_job_v1", nullptr, J},
      {"rive_worker_v1", nullptr, W},      {"env", "console.log", All},
      {"env", "console.debug", All},       {"env", "console.info", All},
      {"env", "console.warn", All},        {"env", "console.error", All},
      {"env", "console.time", J | W},      {"env", "console.timeLog", J | W},
      {"env", "console.timeEnd", J | W},
  };
  const uint8_t bit = uint8_t(1u << uint8_t(kind));
  const int32_t count = wasm_runtime_get_import_count(module);
  for (int32_t i = 0; i < count; ++i) {
    wasm_import_t import{};
    wasm_runtime_get_import_type(module, i, &import);
    const std::string_view from = import.module_name ? import.module_name : "", name = import.name ? import.name : "";
    bool allowed = false;
    // The first matching rule decides, so a rule for one field must stand before its module's open
    // rule: read_done meets 0 and is refused though rive_shared_v1 is otherwise open. An import
    // that matches no rule is refused too.
    for (const Rule& rule : rules)
      if (from == rule.module && (!rule.field || name == rule.field)) {
        allowed = rule.kinds & bit;
        break;
      }
    if (!allowed) {
      refusal = "lane module imports " + std::string(from) + "." + std::string(name) + ", which it cannot reach";
      return false;
    }
  }
  return true;
}

LaneModule::~LaneModule() {
  // Each env goes before its instance, and all pooled instances before the module, which is a
  // member and is released after this body.
  for (auto& [instance, env] : pool) {
    wasm_runtime_destroy_exec_env(env);
    wasm_runtime_deinstantiate(instance);
  }
}

std::shared_ptr<LaneModule> loadLaneModule(Span<const uint8_t> script, LaneKind kind, std::string& error) {
  error.clear();
  const LaneKindInfo& info = laneKindInfo(kind);
  Span<const uint8_t> lane;
  // No section means no lanes of this kind: null with an empty error, which tells it from a
  // failure.
  if (!findCustomSection(script, info.section, lane)) return nullptr;
  const int32_t entries = countLaneEntries(lane, kind);
  if (entries == 0) {
    error = std::string(info.moduleWord) + ": it exports no entries";
    return nullptr;
  }
  auto loaded = std::make_shared<LaneModule>();
  loaded->kind = kind;
  loaded->entryCount = entries;
  Span<const uint8_t> names;
  // Unreadable names leave entryNames empty and do not fail the load.
  if (findCustomSection(script, info.namesSection, names)) loaded->entryNames = readLaneNames(names, entries);
  const std::vector<uint8_t> lifted = liftLaneStart(lane);
  uint8_t mode = 0;
  std::string note, loadError;
  loaded->module = loadWasmModule(Span<const uint8_t>(lifted.data(), lifted.size()), mode, note, loadError);
  if (!loaded->module) {
    error = std::string(info.moduleWord) + ": lane module failed to load: " + loadError;
    return nullptr;
  }
  loaded->engineMode = wasmEngineModeName(mode, note);
  loaded->aot = mode != 0;
  loaded->canReset =
      kind == LaneKind::job && exportsFunction(Span<const uint8_t>(lifted.data(), lifted.size()), "__riveLaneReset");
  for (int32_t i = 0; i < entries; ++i) loaded->entryExports.push_back(info.entryPrefix + std::to_string(i));
  std::string refusal;
  if (!checkLaneImports(loaded->module.get(), kind, refusal)) {
    error = std::string(info.moduleWord) + ": " + refusal;
    return nullptr;
  }
  return loaded;
}

}  // namespace rive
