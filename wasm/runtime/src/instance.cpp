// Instantiation (imports, globals, tables, memories, segments, start-up
// functions) and linear memory.
#include "runtime.h"

#include <cstdio>
#include <sys/mman.h>

namespace ulvo::wasm {

namespace {
// Builds a running instance from a decoded module and manages linear memory. instantiate resolves
// the imports first, then appends the module's own functions, globals, tables and memories, so
// imported items take the lowest indices. It then applies the active element and data segments and
// finally runs the start-up functions. Constant expressions are evaluated against the half-built
// instance, so what they name must already be in place. A failure among the imports discards the
// instance; a later one hands it to the caller. Memory is reserved once and opened piece by piece.
constexpr uint64_t kPage = 65536;
}

// init resets reserved to 0 when mmap fails, so a memory that never got its range is not unmapped
// here.
MemoryInstance::~MemoryInstance() {
  if (reserved) munmap(data, reserved);
}

// The whole range up to the maximum is reserved at once, so growth never moves
// the memory and native pointers into it stay valid.
bool MemoryInstance::init(uint64_t minPages, uint64_t maxPages_) {
  maxPages = maxPages_;
  // With a maximum of 65536 pages this is 4 GiB of address space. PROT_NONE keeps it inaccessible
  // until grow opens a part of it.
  reserved = maxPages * kPage;
  if (reserved == 0) reserved = kPage;  // a valid base even for a memory that never grows
  void* p = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    reserved = 0;
    return false;
  }
  data = static_cast<uint8_t*>(p);
  pages = 0;
  size = 0;
  // grow adds to pages and size, so both must be 0 here. A minimum above the maximum makes it
  // return false; reserved stays set, and the destructor releases the range.
  return grow(minPages);
}

// Opens the next delta pages in place; fresh anonymous pages read as zero, as WebAssembly requires
// of new memory. pages and size change only after mprotect succeeds, so a failed call leaves the
// memory as it was. With 1 page and delta 2, size goes from 65536 to 196608.
bool MemoryInstance::grow(uint64_t delta) {
  if (delta == 0) return true;
  // This also keeps the single page reserved for a memory with maximum 0 closed for good.
  if (pages + delta > maxPages) return false;
  uint64_t newSize = (pages + delta) * kPage;
  if (mprotect(data + size, newSize - size, PROT_READ | PROT_WRITE) != 0) return false;
  pages += delta;
  size = newSize;
  return true;
}

// A null message clears the exception by emptying the string. A message too long for the buffer is
// cut by snprintf, which still terminates it.
void setException(Instance* inst, const char* message) {
  if (!message) {
    inst->exception[0] = 0;
    return;
  }
  std::snprintf(inst->exception, sizeof inst->exception, "Exception: %s", message);
}

namespace {

// have is the actual object, want the import's declaration. An object with maximum 10 does not fit
// a declared maximum of 5, while a declaration without a maximum accepts any.
bool limitsMatch(const Limits& have, const Limits& want) {
  if (have.min < want.min) return false;
  if (want.hasMax) {
    if (!have.hasMax || have.max > want.max) return false;
  }
  return true;
}

// out must have room for four cells. They are zeroed first, so narrower values leave the upper
// cells 0 and a null reference needs no further work.
bool evalConst(Instance* inst, const ConstExpr& e, uint32_t* out) {
  std::memset(out, 0, 16);
  switch (e.kind) {
    case ConstExpr::Value:
      std::memcpy(out, e.bytes, cellsOf(e.type) * 4);
      break;
    case ConstExpr::GlobalGet:
      // Reads through globalPtrs, so the named global must already have been appended there.
      std::memcpy(out, inst->globalPtrs[e.index]->cells, 16);
      break;
    case ConstExpr::RefNull:
      break;
    case ConstExpr::RefFunc: {
      // A function reference is the address of its FunctionInstance, which call_indirect casts
      // back.
      uintptr_t p = reinterpret_cast<uintptr_t>(inst->funcs[e.index]);
      std::memcpy(out, &p, sizeof p);
      break;
    }
  }
  return true;
}

uintptr_t refOf(Instance* inst, const ConstExpr& e) {
  uint32_t cells[4];
  evalConst(inst, e, cells);
  uintptr_t p;
  std::memcpy(&p, cells, sizeof p);
  return p;
}

FunctionInstance* findExportFunction(Instance* inst, const char* name) {
  for (const Export& e : inst->module->exports)
    if (e.kind == kFunc && e.name == name) return inst->funcs[e.index];
  return nullptr;
}

}  // namespace

// out is left untouched when no export has the name. Tables, memories and globals are handed out
// with shared ownership; a function is a plain pointer and lives only as long as the instance that
// owns it.
bool findExport(Instance* inst, const std::string& name, ExternVal& out) {
  for (const Export& e : inst->module->exports) {
    if (e.name != name) continue;
    out.kind = e.kind;
    switch (e.kind) {
      case kFunc:
        out.func = inst->funcs[e.index];
        break;
      case kTable:
        out.table = inst->tables[e.index];
        break;
      case kMemory:
        out.memory = inst->memories[e.index];
        break;
      case kGlobal:
        out.global = inst->globals[e.index];
        break;
    }
    return true;
  }
  return false;
}

void destroyInstance(Instance* inst);

namespace {

// Runs the start-up functions on a temporary exec env with the start-up hook around them.
bool runStartup(Instance* inst, std::string& error) {
  const Module& m = *inst->module;
  // The order matters: the module's start function runs first, then the named exports, and the
  // loop below stops at the first failure.
  std::vector<FunctionInstance*> run;
  if (m.hasStart) run.push_back(inst->funcs[m.start]);
  auto named = [&](const char* name) {
    FunctionInstance* f = findExportFunction(inst, name);
    // An export with parameters or results is passed over, because it would be called without
    // arguments.
    if (f && f->type->params.empty() && f->type->results.empty()) run.push_back(f);
  };
  if (m.importsWasi) named("_initialize");
  named("__post_instantiate");
  if (!m.importsWasi) named("__wasm_call_ctors");
  if (run.empty()) return true;
  wasm_exec_env_t env =
      wasm_runtime_create_exec_env(reinterpret_cast<wasm_module_inst_t>(inst), inst->defaultStackSize);
  if (!env) {
    setException(inst, "allocate memory failed");
    error = inst->exception;
    return false;
  }
  wasm_runtime_call_exec_env_hook(env, 1);
  bool ok = true;
  for (FunctionInstance* f : run) {
    uint32_t argv[2] = {};
    if (!callFunction(reinterpret_cast<ExecEnv*>(env), f, argv)) {
      ok = false;
      break;
    }
  }
  // Reached after a failing function too, so the two hook calls stay paired.
  wasm_runtime_call_exec_env_hook(env, 0);
  wasm_runtime_destroy_exec_env(env);
  if (!ok) error = inst->exception;
  return ok;
}

}  // namespace

// On success the caller owns the returned instance. resolve may succeed and leave an import empty:
// a table, memory or global is then created here from its declaration, and a function gets an
// instance with neither code nor host function.
Instance* instantiate(std::shared_ptr<const Module> mod, uint32_t stackSize, const ImportResolver& resolve,
                      std::string& error, std::unique_ptr<Instance>* failed) {
  auto inst = std::make_unique<Instance>();
  const Module& m = *mod;
  inst->module = mod;
  inst->defaultStackSize = stackSize ? stackSize : 64 * 1024;
  Instance* self = inst.get();

  // Each FunctionInstance is allocated on its own, so its address stays fixed while ownFuncs
  // grows; tables and references hold that address.
  auto newFunc = [&](const FuncType* t, uint32_t index) {
    inst->ownFuncs.push_back(std::make_unique<FunctionInstance>());
    FunctionInstance* f = inst->ownFuncs.back().get();
    f->owner = self;
    f->type = t;
    f->typeId = t->canonical;
    f->index = index;
    return f;
  };

  for (const Import& imp : m.imports) {
    ExternVal v;
    v.kind = imp.kind;
    if (!resolve(imp, v, error)) return nullptr;
    switch (imp.kind) {
      case kFunc: {
        const FuncType* want = &m.types[imp.typeIndex];
        if (v.host) {
          FunctionInstance* f = newFunc(want, uint32_t(inst->funcs.size()));
          f->host = v.host;
          f->plan = hostCallPlan(*want, v.host->signature);
          f->import = &imp;
          inst->funcs.push_back(f);
        } else if (v.func) {
          // Compared by value, because the function may come from another module with its own type
          // list.
          if (!(*v.func->type == *want)) {
            error = "incompatible import type";
            return nullptr;
          }
          // The function keeps its original owner, which is how the interpreter knows to switch
          // instances when calling it.
          inst->funcs.push_back(v.func);
        } else {
          FunctionInstance* f = newFunc(want, uint32_t(inst->funcs.size()));
          f->import = &imp;
          inst->funcs.push_back(f);
        }
        break;
      }
      case kTable: {
        if (!v.table) {
          v.table = std::make_shared<TableInstance>();
          v.table->elem = imp.table.elem;
          v.table->elems.resize(imp.table.limits.min);
          v.table->max = imp.table.limits.hasMax ? imp.table.limits.max : 0xFFFFFFFF;
        }
        // The table's current size counts here, not the minimum it was created with.
        Limits have{v.table->elems.size(), v.table->max, v.table->max != 0xFFFFFFFF};
        if (v.table->elem != imp.table.elem || !limitsMatch(have, imp.table.limits)) {
          error = "incompatible import type";
          return nullptr;
        }
        inst->tables.push_back(v.table);
        break;
      }
      case kMemory: {
        if (!v.memory) {
          v.memory = std::make_shared<MemoryInstance>();
          if (!v.memory->init(imp.memory.min, imp.memory.hasMax ? imp.memory.max : 65536)) {
            error = "allocate memory failed";
            return nullptr;
          }
        }
        Limits have{v.memory->pages, v.memory->maxPages, v.memory->maxPages != 65536};
        if (!limitsMatch(have, imp.memory)) {
          error = "incompatible import type";
          return nullptr;
        }
        inst->memories.push_back(v.memory);
        break;
      }
      case kGlobal: {
        if (!v.global) {
          v.global = std::make_shared<GlobalInstance>();
          v.global->type = imp.global.type;
          v.global->mut = imp.global.mut;
        }
        if (v.global->type != imp.global.type || v.global->mut != imp.global.mut) {
          error = "incompatible import type";
          return nullptr;
        }
        inst->globals.push_back(v.global);
        break;
      }
    }
  }
  // From here on, shared tables may come to hold functions of this instance:
  // a failed instantiation hands the instance to the caller to keep.
  auto fail = [&]() -> Instance* {
    if (failed) *failed = std::move(inst);
    return nullptr;
  };
  for (uint32_t i = 0; i < m.functions.size(); ++i) {
    FunctionInstance* f = newFunc(m.functions[i].type, uint32_t(inst->funcs.size()));
    const Function& fn = m.functions[i];
    f->code = &fn;
    // These pointers lead into the module's data, which inst->module keeps alive.
    f->entry = fn.code.data();
    f->consts = fn.constCells.data();
    f->constCells = uint32_t(fn.constCells.size());
    f->localCells = fn.localCells;
    f->frameCells = fn.frameCells;
    f->image = fn.frameImage.data();
    f->imageWords = uint32_t(fn.frameImage.size());
    // Start of the last 32-byte move when a frame image is copied, or 0 if the first move covers
    // it. 6 words are 48 bytes and give 16: the moves cover bytes 0 to 31 and 16 to 47.
    f->imageTail = f->imageWords > 4 ? (f->imageWords - 4) * 8 : 0;
    f->frameBytes = uint32_t(interpFrameBytes(fn.frameCells));
    inst->funcs.push_back(f);
  }
  for (auto& g : inst->globals) inst->globalPtrs.push_back(g.get());
  for (size_t i = 0; i < m.globalInits.size(); ++i) {
    auto g = std::make_shared<GlobalInstance>();
    g->type = m.globals[m.importedGlobals + i].type;
    g->mut = m.globals[m.importedGlobals + i].mut;
    // Evaluated before the new global is appended, so an initializer can read only globals before
    // its own.
    evalConst(self, m.globalInits[i], g->cells);
    inst->globals.push_back(g);
    inst->globalPtrs.push_back(g.get());
  }
  for (size_t i = m.importedTables; i < m.tables.size(); ++i) {
    auto t = std::make_shared<TableInstance>();
    t->elem = m.tables[i].elem;
    if (m.tables[i].limits.min > 10000000) {
      error = "allocate memory failed";
      return fail();
    }
    t->elems.resize(m.tables[i].limits.min);
    t->max = m.tables[i].limits.hasMax ? m.tables[i].limits.max : 0xFFFFFFFF;
    inst->tables.push_back(t);
  }
  for (auto& t : inst->tables) inst->tablePtrs.push_back(t.get());
  for (size_t i = m.importedMemories; i < m.memories.size(); ++i) {
    auto mem = std::make_shared<MemoryInstance>();
    const Limits& l = m.memories[i];
    if (!mem->init(l.min, l.hasMax ? l.max : 65536)) {
      error = "allocate memory failed";
      return fail();
    }
    inst->memories.push_back(mem);
  }
  // Declarative segments keep an empty list, so table.init from them can only copy zero elements.
  inst->elemRefs.resize(m.elems.size());
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& s = m.elems[i];
    if (s.mode == ElemSegment::Declarative) continue;
    for (const ConstExpr& e : s.items) inst->elemRefs[i].push_back(refOf(self, e));
  }
  inst->droppedDatas.assign(m.datas.size(), 0);

  // Active segments in order; a failing one leaves the earlier writes in place.
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const ElemSegment& s = m.elems[i];
    if (s.mode != ElemSegment::Active) continue;
    uint32_t cells[4];
    evalConst(self, s.offset, cells);
    TableInstance* t = inst->tablePtrs[s.table];
    auto& refs = inst->elemRefs[i];
    // The sum is 64-bit, so an offset of 0xFFFFFFFF plus 1 does not wrap to 0. The check precedes
    // the writes, so a failing segment writes nothing.
    if (uint64_t(cells[0]) + refs.size() > t->elems.size()) {
      error = "out of bounds table access";
      return fail();
    }
    for (size_t k = 0; k < refs.size(); ++k) t->elems[cells[0] + k] = refs[k];
    // An applied segment counts as dropped: a later table.init sees length 0.
    refs.clear();
  }
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const DataSegment& d = m.datas[i];
    if (!d.active) continue;
    uint32_t cells[4];
    evalConst(self, d.offset, cells);
    MemoryInstance* mem = inst->memory();
    if (uint64_t(cells[0]) + d.size > mem->size) {
      error = "out of bounds memory access";
      return fail();
    }
    if (d.size) std::memcpy(mem->data + cells[0], m.bytes.data() + d.start, d.size);
    // Marks the segment as dropped, so memoryInit treats its size as 0.
    inst->droppedDatas[i] = 1;
  }
  if (!runStartup(self, error)) return fail();
  return inst.release();
}

}  // namespace ulvo::wasm
