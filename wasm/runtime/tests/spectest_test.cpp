// Runs the official WebAssembly test suite: each .wast script is converted by
// wast2json at test time and its commands run against the runtime; one test
// case per script. Text-format malformed modules are wabt's business and skipped.
#include "../src/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ulvo::wasm;

namespace {

// ---- a small JSON reader, enough for wast2json's output
struct Json {
  // Num is the fallback for a bare token that is not null, true or false, so a number is
  // recognised by elimination and not checked for digits.
  enum Kind { Null, Str, Num, Arr, Obj, Bool } kind = Null;
  // Holds the text of a string and also the raw spelling of a number, true, false or null. Numbers
  // stay text until std::stoull reads them, so a 64-bit pattern loses no digits.
  std::string str;
  std::vector<Json> arr;
  std::vector<std::pair<std::string, Json>> obj;
  // A missing key gives a shared Null value and not an error, so chained lookups such as
  // c["action"]["field"].str end in an empty string. The first of duplicate keys wins.
  const Json& operator[](const char* key) const {
    static const Json none;
    for (auto& kv : obj)
      if (kv.first == key) return kv.second;
    return none;
  }
  bool has(const char* key) const {
    for (auto& kv : obj)
      if (kv.first == key) return true;
    return false;
  }
};

// Recursive descent over a NUL-terminated text that the caller must keep alive. Each method leaves
// p just past what it consumed, which is what lets value() call itself for nested elements.
struct JsonParser {
  const char* p;
  void ws() {
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
  }
  // Must be entered with p on the opening quote, and leaves it behind the closing one.
  std::string string() {
    std::string out;
    ++p;  // opening quote
    while (*p && *p != '"') {
      if (*p == '\\') {
        ++p;
        switch (*p) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            unsigned cp = std::stoul(std::string(p + 1, 4), nullptr, 16);
            // Stops on the last of the four hex digits, because the ++p after the switch steps
            // over that one, as it does for the one-letter escapes.
            p += 4;
            if (cp < 0x80)
              out += char(cp);
            else if (cp < 0x800)
              out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
            else
              out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
            break;
          }
          default:
            out += *p;
        }
        ++p;
      } else {
        out += *p++;
      }
    }
    ++p;
    return out;
  }
  Json value() {
    ws();
    Json j;
    if (*p == '{') {
      j.kind = Json::Obj;
      ++p;
      ws();
      while (*p != '}') {
        ws();
        // string() skips no white space itself, so the ws() before it is needed to put p on the
        // key's quote.
        std::string k = string();
        ws();
        ++p;  // colon
        j.obj.push_back({k, value()});
        ws();
        if (*p == ',') ++p;
        ws();
      }
      ++p;
    } else if (*p == '[') {
      j.kind = Json::Arr;
      ++p;
      ws();
      while (*p != ']') {
        j.arr.push_back(value());
        ws();
        if (*p == ',') ++p;
        ws();
      }
      ++p;
    } else if (*p == '"') {
      j.kind = Json::Str;
      j.str = string();
    } else {
      // A bare token runs up to the next delimiter, which is left for the enclosing array or
      // object loop to see.
      const char* s = p;
      while (*p && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n') ++p;
      j.str.assign(s, p);
      j.kind = j.str == "null" ? Json::Null : (j.str == "true" || j.str == "false") ? Json::Bool : Json::Num;
    }
    return j;
  }
};

// The environment variable wins over the macro of the same name, which is the path fixed at build
// time.
std::string sharedDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return env ? env : ULVO_SHARED_DIR;
}

std::vector<std::string> scripts() {
  std::vector<std::string> out;
  fs::path dir = fs::path(sharedDir()) / "wasm-testsuite";
  // With the error_code overload a directory that cannot be opened gives an empty list and no
  // exception, which matters because the list is built while test cases are registered, outside
  // any test body.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".wast") out.push_back(e.path().stem().string());
  // Directory order is unspecified; sorting keeps the order of the test cases the same from run to
  // run.
  std::sort(out.begin(), out.end());
  return out;
}

// Scripts that wabt 1.0.32 cannot convert (its parser predates their syntax).
const std::set<std::string> kUnconvertible = {"table_fill", "table_get", "table_grow", "table_set", "table_size"};

// A runtime value as the script states it: cells plus how to compare them.
struct Value {
  ValType type = kI32;
  // Four 32-bit cells are the 16 bytes of a v128, the widest type; narrower values fill the first
  // cells and leave the rest zero.
  uint32_t cells[4] = {};
  std::string nan[4];  // "nan:canonical" / "nan:arithmetic" per lane
  // Set for v128 alone; valueMatches derives the lane width from it.
  std::string laneType;
};

// Any name not listed counts as an externref.
ValType typeOf(const std::string& s) {
  if (s == "i32") return kI32;
  if (s == "i64") return kI64;
  if (s == "f32") return kF32;
  if (s == "f64") return kF64;
  if (s == "v128") return kV128;
  if (s == "funcref") return kFuncRef;
  return kExternRef;
}

// Numbers in the JSON are the unsigned decimal form of the bits, for floats too: an f32 of 1.0 is
// stated as 1065353216, which is 0x3F800000. That is why everything goes through std::stoull and
// nothing through a float parser.
Value parseValue(const Json& j) {
  Value v;
  v.type = typeOf(j["type"].str);
  // Copies the low bytes of bits, which relies on a little-endian host.
  auto put = [&](uint64_t bits, size_t byteOffset, size_t size) {
    std::memcpy(reinterpret_cast<uint8_t*>(v.cells) + byteOffset, &bits, size);
  };
  if (v.type == kV128) {
    v.laneType = j["lane_type"].str;
    size_t lanes = j["value"].arr.size();
    // The lane width follows from the number of lanes: 16 values are 1 byte each, 4 values are 4
    // bytes and 2 values are 8.
    size_t size = 16 / lanes;
    for (size_t i = 0; i < lanes; ++i) {
      const std::string& s = j["value"].arr[i].str;
      // A NaN lane leaves its cells zero and records the pattern. Float vectors have at most four
      // lanes, so i stays within nan.
      if (s.rfind("nan:", 0) == 0)
        v.nan[i] = s;
      else
        put(std::stoull(s), i * size, size);
    }
    return v;
  }
  const std::string& s = j["value"].str;
  if (isRef(v.type)) {
    // The number is shifted by one to keep extern 0 apart from null: null is stored as 0, extern 0
    // as 1, extern 5 as 6. Arguments and expected results both pass through here, so they agree.
    uint64_t p = 0;
    if (j["value"].kind != Json::Null && s != "null") p = std::stoull(s) + 1;  // extern N, never null
    put(p, 0, 8);
  } else if (s.rfind("nan:", 0) == 0) {
    v.nan[0] = s;
  } else {
    put(std::stoull(s), 0, cellsOf(v.type) * 4);
  }
  return v;
}

// The sign is ignored. A canonical NaN has the quiet bit as its whole fraction, an arithmetic one
// may carry further payload bits. For f32, 0x7FC00000 and 0xFFC00000 are both kinds, 0x7FC00001 is
// arithmetic only, and 0x7FA00000 is neither as its quiet bit is clear.
bool nanMatches(const std::string& kind, uint64_t bits, bool f64) {
  uint64_t expMask = f64 ? 0x7FF0000000000000ull : 0x7F800000ull;
  uint64_t fracMask = f64 ? 0x000FFFFFFFFFFFFFull : 0x007FFFFFull;
  uint64_t quiet = f64 ? 0x0008000000000000ull : 0x00400000ull;
  // An exponent of all ones with a zero fraction is an infinity, not a NaN.
  if ((bits & expMask) != expMask || (bits & fracMask) == 0) return false;
  if (kind == "nan:canonical") return (bits & fracMask) == quiet;
  return (bits & quiet) != 0;
}

// Compares bits and not numbers, so 0.0 and -0.0 differ. got must point to at least as many cells
// as the wanted type takes.
bool valueMatches(const Value& want, const uint32_t* got) {
  if (want.type == kV128) {
    size_t laneSize = want.laneType == "i8"                                ? 1
                      : want.laneType == "i16"                             ? 2
                      : (want.laneType == "i32" || want.laneType == "f32") ? 4
                                                                           : 8;
    for (size_t i = 0; i < 16 / laneSize; ++i) {
      uint64_t a = 0, b = 0;
      std::memcpy(&a, reinterpret_cast<const uint8_t*>(got) + i * laneSize, laneSize);
      std::memcpy(&b, reinterpret_cast<const uint8_t*>(want.cells) + i * laneSize, laneSize);
      // nan has four entries but an i8 vector has 16 lanes, so the index is tested before the
      // lookup.
      if (i < 4 && !want.nan[i].empty()) {
        if (!nanMatches(want.nan[i], a, laneSize == 8)) return false;
      } else if (a != b) {
        return false;
      }
    }
    return true;
  }
  // Both start at zero because a 32-bit type fills only the lower half.
  uint64_t a = 0, b = 0;
  std::memcpy(&a, got, cellsOf(want.type) * 4);
  std::memcpy(&b, want.cells, cellsOf(want.type) * 4);
  if (!want.nan[0].empty()) return nanMatches(want.nan[0], a, want.type == kF64);
  // The script cannot state a function's address, so funcrefs are compared by null or not null.
  // Externrefs go on to the exact comparison below.
  if (want.type == kFuncRef && b == 0) return a == 0;
  if (want.type == kFuncRef) return a != 0;  // any non-null function
  return a == b;
}

// Trap texts of the runtime against the suite's.
bool trapMatches(const std::string& got, const std::string& want) {
  if (got.find(want) != std::string::npos) return true;
  // The suite has one text for runaway recursion, while the runtime reports whichever of its two
  // stacks ran out first.
  if (want == "call stack exhausted" || want == "stack overflow")
    return got.find("wasm operand stack overflow") != std::string::npos ||
           got.find("native stack overflow") != std::string::npos;
  if (want == "undefined element" || want == "uninitialized element")
    return got.find("undefined element") != std::string::npos || got.find("uninitialized element") != std::string::npos;
  // Reached when the suite's text has more to it than the bare phrase, such as an element index
  // after it; the runtime's message need not repeat that.
  if (want.find("uninitialized element") != std::string::npos)
    return got.find("uninitialized element") != std::string::npos;
  return false;
}

// Decoding messages of the runtime against the suite's; the suite words a few
// truncations differently depending on where the reader stopped.
bool loadErrorMatches(const std::string& got, const std::string& want) {
  if (got.find(want) != std::string::npos) return true;
  static const std::set<std::string> truncation = {"unexpected end", "unexpected end of section or function",
                                                   "length out of bounds", "section size mismatch"};
  // If the suite asks for one of these texts, any of the four is accepted from the runtime.
  for (const auto& t : truncation)
    if (want == t)
      for (const auto& u : truncation)
        if (got.find(u) != std::string::npos) return true;
  return false;
}

// Refusals whose message differs from the suite's, by script and line:
// binary 1817: a br_table whose target count is wrong reads the next bytes as
// instructions and stops at a bad block type, not at the end of the body.
// select 324: wabt encodes `select (result)` as plain select, so the missing
// result type surfaces as a type mismatch.
const std::set<std::pair<std::string, int>> kOtherMessage = {{"binary", 1817}, {"select", 324}};

// The state of one script, carried from command to command. The instances vector owns the
// instances; named, registered and current are plain pointers into it, so nothing may be removed
// from it while commands still run.
struct Runner {
  std::string script;
  fs::path dir;
  std::vector<std::unique_ptr<Instance>> instances;  // kept alive: tables may share their functions
  // Declared after instances and so destroyed before them: each exec env goes while its instance
  // still exists.
  std::vector<std::unique_ptr<ExecEnv, void (*)(ExecEnv*)>> envs;
  // Keyed by the name a script gives its module, whereas registered is keyed by the name other
  // modules import from.
  std::map<std::string, Instance*> named;
  std::map<std::string, Instance*> registered;
  // The last module that instantiated, and the target of actions that name no module.
  Instance* current = nullptr;
  Instance* spectest = nullptr;
  std::vector<std::unique_ptr<HostFunc>> hosts;
  std::map<std::string, HostFunc*> spectestFuncs;
  std::vector<std::string> failures;
  // Counts instantiated modules and assertions that held; plain actions, registrations and skipped
  // text modules are not counted.
  int passed = 0;

  void fail(int line, const std::string& what) { failures.push_back("line " + std::to_string(line) + ": " + what); }

  Runner() {
    for (const char* name :
         {"print", "print_i32", "print_i64", "print_f32", "print_f64", "print_i32_f32", "print_f64_f64"}) {
      auto h = std::make_unique<HostFunc>();
      // Does nothing, which is enough since none of these functions has a result to store.
      h->call = [](ExecEnv*, uint32_t*) {};
      spectestFuncs[name] = h.get();
      hosts.push_back(std::move(h));
    }
  }

  // v matters for the float types only; the integer globals are always 666. Each import gets a new
  // object, unlike the table and memory below.
  std::shared_ptr<GlobalInstance> specGlobal(ValType t, double v) {
    auto g = std::make_shared<GlobalInstance>();
    g->type = t;
    if (t == kI32)
      g->cells[0] = 666;
    else if (t == kI64)
      g->cells[0] = 666;
    else if (t == kF32) {
      float f = float(v);
      std::memcpy(g->cells, &f, 4);
    } else {
      std::memcpy(g->cells, &v, 8);
    }
    return g;
  }
  // Created at the first import and then shared by all modules of the script, so that what one
  // module writes the others see.
  std::shared_ptr<TableInstance> specTable;
  std::shared_ptr<MemoryInstance> specMemory;

  // Finds the object for one import, or returns false with an error worded as the suite expects
  // it. Names under "spectest" are served from here, all others from the registered instances.
  bool resolve(const Module& m, const Import& imp, ExternVal& out, std::string& error) {
    if (imp.module == "spectest") {
      if (imp.kind == kFunc && spectestFuncs.count(imp.field)) {
        out.host = spectestFuncs[imp.field];
        // The host function's type must be the one spectest declares.
        static const std::map<std::string, std::vector<ValType>> params = {{"print", {}},
                                                                           {"print_i32", {kI32}},
                                                                           {"print_i64", {kI64}},
                                                                           {"print_f32", {kF32}},
                                                                           {"print_f64", {kF64}},
                                                                           {"print_i32_f32", {kI32, kF32}},
                                                                           {"print_f64_f64", {kF64, kF64}}};
        const FuncType& t = m.types[imp.typeIndex];
        // params.at cannot throw as long as the map has the same names as the constructor's list;
        // a function added there needs an entry here as well.
        if (t.params != params.at(imp.field) || !t.results.empty()) {
          error = "incompatible import type";
          return false;
        }
        return true;
      }
      if (imp.kind == kGlobal) {
        static const std::map<std::string, ValType> globals = {
            {"global_i32", kI32}, {"global_i64", kI64}, {"global_f32", kF32}, {"global_f64", kF64}};
        auto it = globals.find(imp.field);
        if (it != globals.end()) {
          out.global = specGlobal(it->second, 666.6);
          return true;
        }
      }
      if (imp.kind == kTable && imp.field == "table") {
        if (!specTable) {
          specTable = std::make_shared<TableInstance>();
          specTable->elems.resize(10);
          specTable->max = 20;
        }
        out.table = specTable;
        return true;
      }
      if (imp.kind == kMemory && imp.field == "memory") {
        if (!specMemory) {
          specMemory = std::make_shared<MemoryInstance>();
          specMemory->init(1, 2);
        }
        out.memory = specMemory;
        return true;
      }
      static const std::set<std::string> known = {
          "print",      "print_i32",  "print_i64",  "print_f32",  "print_f64", "print_i32_f32", "print_f64_f64",
          "global_i32", "global_i64", "global_f32", "global_f64", "table",     "memory"};
      // Gets here when no branch above took the import. A known name means it was asked for as the
      // wrong kind, for example "memory" imported as a function.
      error = known.count(imp.field) ? "incompatible import type" : "unknown import";
      return false;
    }
    auto it = registered.find(imp.module);
    if (it == registered.end()) {
      error = "unknown import";
      return false;
    }
    ExternVal v;
    if (!findExport(it->second, imp.field, v) || v.kind != imp.kind) {
      // The second lookup tells a missing export from one of another kind, because the suite
      // expects different texts for the two.
      error = !findExport(it->second, imp.field, v) ? "unknown import" : "incompatible import type";
      return false;
    }
    out = v;
    if (imp.kind == kFunc && !out.func) {
      error = "unknown import";
      return false;
    }
    return true;
  }

  std::unique_ptr<Module> load(const std::string& file, std::string& error) {
    std::ifstream in(dir / file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return loadModule(bytes.data(), bytes.size(), error);
  }

  Instance* instantiateFile(const std::string& file, std::string& error) {
    std::unique_ptr<Module> m = load(file, error);
    if (!m) return nullptr;
    std::shared_ptr<const Module> shared(std::move(m));
    std::unique_ptr<Instance> failed;
    Instance* inst = instantiate(
        shared, 1 << 20,
        [&](const Import& imp, ExternVal& out, std::string& err) { return resolve(*shared, imp, out, err); }, error,
        &failed);
    // An instance that failed part-way is kept too: it may already have placed functions in a
    // table that another module still uses.
    if (failed) instances.push_back(std::move(failed));
    if (inst) instances.emplace_back(inst);
    return inst;
  }

  // Makes a new exec env with a 1 MiB stack for each call and keeps it until the Runner is
  // destroyed.
  ExecEnv* envFor(Instance* inst) {
    wasm_exec_env_t e = wasm_runtime_create_exec_env(reinterpret_cast<wasm_module_inst_t>(inst), 1 << 20);
    envs.emplace_back(reinterpret_cast<ExecEnv*>(e),
                      [](ExecEnv* x) { wasm_runtime_destroy_exec_env(reinterpret_cast<wasm_exec_env_t>(x)); });
    return envs.back().get();
  }

  // Runs an action; false with the exception text when it trapped.
  bool act(const Json& a, std::vector<uint32_t>& results, std::vector<ValType>& types, std::string& error) {
    // Looking up an unknown name in the map adds a null entry, which the check below turns into an
    // error.
    Instance* inst = a.has("module") ? named[a["module"].str] : current;
    if (!inst) {
      error = "no module";
      return false;
    }
    ExternVal v;
    if (!findExport(inst, a["field"].str, v)) {
      error = "no export " + a["field"].str;
      return false;
    }
    if (a["type"].str == "get") {
      types = {v.global->type};
      // Copies all four cells whatever the type is; the comparison later reads only those the type
      // takes.
      results.assign(v.global->cells, v.global->cells + 4);
      return true;
    }
    const FuncType& t = *v.func->type;
    // One buffer carries the arguments in and the results out, so it has the size of the larger.
    // An (i64, i32) -> f32 function needs max(3, 1) cells, plus the four spare ones, which also
    // keep the buffer non-empty for a function with neither.
    std::vector<uint32_t> cells(std::max(t.paramCells, t.resultCells) + 4);
    uint32_t c = 0;
    for (const Json& arg : a["args"].arr) {
      Value val = parseValue(arg);
      std::memcpy(&cells[c], val.cells, cellsOf(val.type) * 4);
      c += cellsOf(val.type);
    }
    ExecEnv* env = envFor(inst);
    // A leftover exception would make the hasException check below blame this call for an earlier
    // one.
    setException(inst, nullptr);
    bool ok = callFunction(env, v.func, cells.data());
    if (!ok || hasException(inst)) {
      // The text must be copied before the next line clears it.
      error = inst->exception;
      setException(inst, nullptr);
      return false;
    }
    types = t.results;
    results = cells;
    return true;
  }

  // Runs one command and records at most one failure for it. Nothing stops the script, so later
  // commands still run.
  void command(const Json& c) {
    const std::string& type = c["type"].str;
    int line = std::atoi(c["line"].str.c_str());
    std::string error;
    if (type == "module") {
      Instance* inst = instantiateFile(c["filename"].str, error);
      // current is left alone on failure, so actions that follow still go to the module before.
      if (!inst) return fail(line, "module failed: " + error);
      current = inst;
      if (c.has("name")) named[c["name"].str] = inst;
      ++passed;
    } else if (type == "register") {
      Instance* inst = c.has("name") ? named[c["name"].str] : current;
      registered[c["as"].str] = inst;
    } else if (type == "action") {
      std::vector<uint32_t> r;
      std::vector<ValType> t;
      // Only a trap counts as a failure here; the results are dropped.
      if (!act(c["action"], r, t, error)) fail(line, "action trapped: " + error);
    } else if (type == "assert_return") {
      std::vector<uint32_t> r;
      std::vector<ValType> t;
      if (!act(c["action"], r, t, error)) return fail(line, "trapped: " + error);
      const auto& expected = c["expected"].arr;
      // Offset of the next result in 32-bit cells: for the results (i64, i32) it is 0 and then 2.
      uint32_t cell = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        Value want = parseValue(expected[i]);
        // The count is tested first, so a missing result is reported without a look at its cells.
        if (i >= t.size() || !valueMatches(want, r.data() + cell)) {
          std::ostringstream s;
          s << "result " << i << " of " << c["action"]["field"].str << " differs: got";
          for (uint32_t k = 0; k < cellsOf(want.type); ++k) s << " " << std::hex << r[cell + k];
          return fail(line, s.str());
        }
        cell += cellsOf(want.type);
      }
      ++passed;
    } else if (type == "assert_trap" || type == "assert_exhaustion") {
      std::vector<uint32_t> r;
      std::vector<ValType> t;
      if (act(c["action"], r, t, error)) return fail(line, "did not trap: " + c["text"].str);
      // act also returns false for a missing module or export, so the text has to be checked
      // before the trap counts.
      if (!trapMatches(error, c["text"].str))
        return fail(line, "trap '" + error + "', expected '" + c["text"].str + "'");
      ++passed;
    } else if (type == "assert_invalid" || type == "assert_malformed") {
      if (c["module_type"].str != "binary") return;
      std::unique_ptr<Module> m = load(c["filename"].str, error);
      if (m) return fail(line, type + " accepted: " + c["text"].str);
      // The exceptions in kOtherMessage excuse the wording alone; the module must still have been
      // refused.
      if (!loadErrorMatches(error, c["text"].str) && !kOtherMessage.count({script, line}))
        return fail(line, "refused with '" + error + "', expected '" + c["text"].str + "'");
      ++passed;
    } else if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      Instance* inst = instantiateFile(c["filename"].str, error);
      if (inst) return fail(line, type + " instantiated: " + c["text"].str);
      // The refusal may come from import resolution or from a trap while instantiating, hence both
      // comparisons.
      if (!trapMatches(error, c["text"].str) && !loadErrorMatches(error, c["text"].str))
        return fail(line, "refused with '" + error + "', expected '" + c["text"].str + "'");
      ++passed;
    } else {
      // An unhandled command fails the script, so a new kind cannot go by unnoticed.
      fail(line, "unknown command " + type);
    }
  }
};

class WasmTestSuite : public testing::TestWithParam<std::string> {};

// Converts the script into a directory of its own, runs the commands in order against one Runner
// and reports the failures together at the end.
TEST_P(WasmTestSuite, Script) {
  std::string name = GetParam();
  fs::path src = fs::path(sharedDir()) / "wasm-testsuite" / (name + ".wast");
  // The process id keeps test processes that run at the same time out of each other's files.
  fs::path out = fs::temp_directory_path() / ("ulvo-wast-" + std::to_string(::getpid()) + "-" + name);
  fs::create_directories(out);
  std::string cmd =
      "wast2json --enable-all '" + src.string() + "' -o '" + (out / (name + ".json")).string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "wast2json could not convert " << name;
  std::ifstream in(out / (name + ".json"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The parser only points into text, which therefore has to outlive the parsing.
  JsonParser parser{text.c_str()};
  Json script = parser.value();
  Runner runner;
  // wast2json puts the module binaries beside the JSON file, and commands name them relative to
  // this directory.
  runner.dir = out;
  runner.script = name;
  for (const Json& c : script["commands"].arr) runner.command(c);
  // Has to wait for the last command, since each module file is read only when its command runs.
  fs::remove_all(out);
  std::string report;
  // Lists the first 40 failures; the message below still gives the full count.
  for (size_t i = 0; i < runner.failures.size() && i < 40; ++i) report += runner.failures[i] + "\n";
  EXPECT_TRUE(runner.failures.empty()) << runner.failures.size() << " failures, " << runner.passed << " passed\n"
                                       << report;
}

std::vector<std::string> convertibleScripts() {
  std::vector<std::string> out;
  for (auto& s : scripts())
    if (!kUnconvertible.count(s)) out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, WasmTestSuite, testing::ValuesIn(convertibleScripts()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, so "left-to-right" becomes "left_to_right". The results must
                           // stay distinct from each other.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
