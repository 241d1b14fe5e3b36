// Decoding and validation of a WebAssembly 2.0 binary module, section by
// section; function bodies are validated and prepared by wasm_fast_prepare_code.
#include "reader.h"
#include "runtime.h"

#include <map>
#include <mutex>
#include <set>

namespace ulvo::wasm {

// Bytes outside the seven listed types get "any" rather than an error, so callers always receive a
// printable string literal with static lifetime.
const char* typeName(ValType t) {
  switch (t) {
    case kI32:
      return "i32";
    case kI64:
      return "i64";
    case kF32:
      return "f32";
    case kF64:
      return "f64";
    case kV128:
      return "v128";
    case kFuncRef:
      return "funcref";
    case kExternRef:
      return "externref";
    default:
      return "any";
  }
}

// kExternRef has no case of its own and shares the default, so whatever is not one of the six
// listed types also comes out as WASM_EXTERNREF.
wasm_valkind_t valKind(ValType t) {
  switch (t) {
    case kI32:
      return WASM_I32;
    case kI64:
      return WASM_I64;
    case kF32:
      return WASM_F32;
    case kF64:
      return WASM_F64;
    case kV128:
      return WASM_V128;
    case kFuncRef:
      return WASM_FUNCREF;
    default:
      return WASM_EXTERNREF;
  }
}

// Gives structurally equal signatures the same number, so two function types, even from different
// modules, can be compared by one integer. The table is process-wide and never shrinks. Ids start
// at 1, so the first signature seen gets 1, the next new one 2, and 0 is not handed out.
uint32_t canonicalTypeId(const FuncType& t) {
  static std::mutex lock;
  static std::map<std::pair<std::vector<ValType>, std::vector<ValType>>, uint32_t> ids;
  // Held across both lookup and insert, so two threads loading the same new signature cannot give
  // it two ids.
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_pair(t.params, t.results);
  auto it = ids.find(key);
  if (it != ids.end()) return it->second;
  uint32_t id = uint32_t(ids.size()) + 1;
  ids.emplace(std::move(key), id);
  return id;
}

namespace {

// Decodes each sequence to its code point instead of only checking the byte pattern, because
// overlong forms and surrogates have a well-formed pattern. For example, C3 A9 starts with cp = 3
// and becomes (3 << 6) | 0x29 = 0xE9. An empty string is valid.
bool validUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return false;
    // The whole sequence must fit before its continuation bytes are read, otherwise a truncated
    // last character would read past n.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0, which fits in one byte, so a two-byte encoding
    // of it is refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    // ED A0 80 decodes to 0xD800, a surrogate, and is refused here although its bytes are well
    // formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Only selects the error text in constExpr: a real instruction that is not constant is reported
// differently from a byte that is no opcode at all. 0xFC and 0xFD count as known because they are
// prefixes of longer opcodes.
bool knownOpcode(uint8_t op) {
  return op <= 0x05 || (op >= 0x0B && op <= 0x11) || (op >= 0x1A && op <= 0x1C) || (op >= 0x20 && op <= 0x26) ||
         (op >= 0x28 && op <= 0xC4) || (op >= 0xD0 && op <= 0xD2) || op == 0xFC || op == 0xFD;
}

// Fills the referenced Module from one forward pass of the reader. Each index space (funcTypes,
// tables, memories, globals) is a vector with imports first and the module's own definitions after
// them, so indices in the binary can be used as vector indices directly. Checks of an index
// against a vector's size therefore depend on the sections arriving in the order parse enforces.
struct Loader {
  Module& m;
  Reader r;

  std::string name() {
    uint32_t n = r.u32();
    // Checked before take so that an oversized name reports its own message.
    if (n > r.left()) fail("length out of bounds");
    const uint8_t* s = r.take(n);
    if (!validUtf8(s, n)) fail("malformed UTF-8 encoding");
    return std::string(reinterpret_cast<const char*>(s), n);
  }
  ValType valType() {
    uint8_t b = r.u8();
    switch (b) {
      case kI32:
      case kI64:
      case kF32:
      case kF64:
      case kV128:
      case kFuncRef:
      case kExternRef:
        return ValType(b);
      default:
        fail("malformed value type");
    }
  }
  ValType refType() {
    uint8_t b = r.u8();
    if (b != kFuncRef && b != kExternRef) fail("malformed reference type");
    return ValType(b);
  }
  // Shared by tables and memories; only memories have the 65536 cap, since that many 64 KiB pages
  // is the full 4 GiB of a 32-bit address space.
  Limits limits(bool memory) {
    Limits l;
    uint8_t flags = r.u8();
    // The top bit would mark a longer LEB128 number, so it gets a separate message from a one-byte
    // value above 1.
    if (flags & 0x80) fail("integer representation too long");
    if (flags > 1) fail("integer too large");
    if (memory) {
      l.min = r.u32();
      if (flags & 1) l.hasMax = true, l.max = r.u32();
      if (l.min > 65536 || (l.hasMax && l.max > 65536)) fail("memory size must be at most 65536 pages (4GiB)");
    } else {
      l.min = r.u32();
      if (flags & 1) l.hasMax = true, l.max = r.u32();
    }
    if (l.hasMax && l.min > l.max) fail("size minimum must not be greater than maximum");
    return l;
  }
  TableType tableType() {
    TableType t;
    t.elem = refType();
    t.limits = limits(false);
    return t;
  }
  GlobalType globalType() {
    GlobalType g;
    g.type = valType();
    uint8_t mut = r.u8();
    if (mut > 1) fail("malformed mutability");
    g.mut = mut == 1;
    return g;
  }

  // A constant expression of the given type; global.get may name imported
  // globals only, which are the only ones visible to initialisers.
  ConstExpr constExpr(ValType want) {
    ConstExpr e;
    uint8_t op = r.u8();
    switch (op) {
      case 0x41: {
        e.type = kI32;
        int32_t v = r.s32();
        std::memcpy(e.bytes, &v, 4);
        break;
      }
      case 0x42: {
        e.type = kI64;
        int64_t v = r.s64();
        std::memcpy(e.bytes, &v, 8);
        break;
      }
      case 0x43: {
        e.type = kF32;
        uint32_t v = r.fixed32();
        std::memcpy(e.bytes, &v, 4);
        break;
      }
      case 0x44: {
        e.type = kF64;
        uint64_t v = r.fixed64();
        std::memcpy(e.bytes, &v, 8);
        break;
      }
      case 0xFD: {
        // 0xFD is only a prefix; sub-opcode 12 is v128.const, whose 16 immediate bytes follow.
        if (r.u32() != 12) fail("constant expression required");
        e.type = kV128;
        std::memcpy(e.bytes, r.take(16), 16);
        break;
      }
      case 0xD0:
        e.kind = ConstExpr::RefNull;
        e.type = refType();
        break;
      case 0xD2:
        e.kind = ConstExpr::RefFunc;
        e.type = kFuncRef;
        e.index = r.u32();
        // declaredFuncRefs has the same length as funcTypes by the time expressions are read, so
        // this check also guards the write below it.
        if (e.index >= m.funcTypes.size()) fail("unknown function " + std::to_string(e.index));
        m.declaredFuncRefs[e.index] = true;
        break;
      case 0x23:
        e.kind = ConstExpr::GlobalGet;
        e.index = r.u32();
        // Imports occupy the front of m.globals, so comparing with importedGlobals excludes every
        // global defined by the module, including the one being initialised, which is already in
        // the vector.
        if (e.index >= m.importedGlobals) fail("unknown global " + std::to_string(e.index));
        if (m.globals[e.index].mut) fail("constant expression required");
        e.type = m.globals[e.index].type;
        break;
      // An end opcode in first place means an empty expression, which yields no value of the
      // wanted type.
      case 0x0B:
        fail("type mismatch");
      default:
        fail(knownOpcode(op) ? "constant expression required" : "illegal opcode");
    }
    // Further constant instructions leave too many values; anything else is not constant.
    bool extra = false;
    // Reads on to the end opcode, skipping the immediates of extra constants so that the following
    // byte is taken as an opcode and not as operand data. The mismatch is reported only once the
    // end is reached, so a non-constant or illegal instruction later on takes precedence.
    for (uint8_t next = r.u8(); next != 0x0B; next = r.u8()) {
      extra = true;
      switch (next) {
        case 0x41:
          r.s32();
          break;
        case 0x42:
          r.s64();
          break;
        case 0x43:
          r.take(4);
          break;
        case 0x44:
          r.take(8);
          break;
        case 0x23:
        case 0xD2:
          r.u32();
          break;
        case 0xD0:
          r.u8();
          break;
        default:
          fail(knownOpcode(next) ? "constant expression required" : "illegal opcode");
      }
    }
    if (extra) fail("type mismatch");
    if (e.type != want) fail("type mismatch");
    return e;
  }

  void typeSection() {
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; ++i) {
      if (r.u8() != 0x60) fail("integer representation too long");
      FuncType t;
      uint32_t np = r.u32();
      for (uint32_t k = 0; k < np; ++k) t.params.push_back(valType());
      uint32_t nr = r.u32();
      for (uint32_t k = 0; k < nr; ++k) t.results.push_back(valType());
      // Cell totals are summed once per signature; they are not part of the key used by
      // canonicalTypeId.
      for (ValType v : t.params) t.paramCells += cellsOf(v);
      for (ValType v : t.results) t.resultCells += cellsOf(v);
      t.canonical = canonicalTypeId(t);
      m.types.push_back(std::move(t));
    }
  }
  void importSection() {
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; ++i) {
      Import imp;
      imp.module = name();
      imp.field = name();
      uint8_t kind = r.u8();
      switch (kind) {
        case kFunc:
          imp.typeIndex = r.u32();
          if (imp.typeIndex >= m.types.size()) fail("unknown type");
          // An imported function takes an entry in funcTypes but none in m.functions. With 3
          // imports, function index 5 is therefore m.functions[2].
          m.funcTypes.push_back(imp.typeIndex);
          m.importedFuncs++;
          break;
        case kTable:
          imp.table = tableType();
          m.tables.push_back(imp.table);
          m.importedTables++;
          break;
        case kMemory:
          imp.memory = limits(true);
          m.memories.push_back(imp.memory);
          m.importedMemories++;
          break;
        case kGlobal:
          imp.global = globalType();
          m.globals.push_back(imp.global);
          m.importedGlobals++;
          break;
        default:
          fail("malformed import kind");
      }
      imp.kind = ExternKind(kind);
      // The module name alone sets this flag, whatever the kind or field of the import.
      if (imp.module == "wasi_snapshot_preview1" || imp.module == "wasi_unstable") m.importsWasi = true;
      m.imports.push_back(std::move(imp));
    }
  }
  void functionSection() {
    uint32_t n = r.u32();
    // Each type index takes at least one byte, so a count larger than the bytes left cannot be
    // genuine and is refused before any entry is built.
    if (n > r.left()) fail("unexpected end");
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t t = r.u32();
      if (t >= m.types.size()) fail("unknown type");
      m.funcTypes.push_back(t);
      Function f;
      f.typeIndex = t;
      m.functions.push_back(std::move(f));
    }
  }

  // Walks the sections once, giving each a reader narrowed to its own bytes. Function bodies are
  // only located here; loadModule has them prepared after this returns, when all sections are
  // known.
  void parse() {
    if (r.left() < 4) fail("unexpected end");
    // The length is passed explicitly because the magic begins with a zero byte.
    if (std::memcmp(r.p, "\0asm", 4) != 0) fail("magic header not detected");
    r.p += 4;
    if (r.left() < 4) fail("unexpected end");
    if (r.fixed32() != 1) fail("unknown binary version");
    // Order of the non-custom sections; the data count section sits before code.
    static const int order[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
    int last = 0;
    uint32_t codeCount = 0;
    bool sawCode = false;
    const uint8_t* fileEnd = r.end;
    while (!r.atEnd()) {
      uint8_t id = r.u8();
      if (id > 12) fail("malformed section id");
      uint32_t size = r.u32();
      if (size > r.left()) fail("length out of bounds");
      const uint8_t* sectionEnd = r.p + size;
      if (id != 0) {
        // Positions must strictly rise, which rejects both misplaced and repeated sections. Ids 9,
        // 12, 10, 11 map to 9, 10, 11, 12 and pass, while 10 followed by 12 gives 11 then 10 and
        // fails. Custom sections skip this check and may appear anywhere, any number of times.
        if (order[id] <= last) fail("unexpected content after last section");
        last = order[id];
      }
      // The saved copy keeps the outer end and message. Narrowing r.end stops a section from
      // reading into the next one, and the copy is put back once the section is done.
      Reader outer = r;
      r.end = sectionEnd;
      r.endMessage = sectionEnd == fileEnd ? "unexpected end" : "unexpected end of section or function";
      switch (id) {
        case 0: {
          CustomSection c;
          c.name = name();
          // Stored as an offset into m.bytes, so the payload after the name is neither copied nor
          // interpreted here.
          c.start = size_t(r.p - m.bytes.data());
          c.size = size_t(sectionEnd - r.p);
          r.p = sectionEnd;
          m.customs.push_back(std::move(c));
          break;
        }
        case 1:
          typeSection();
          break;
        case 2:
          importSection();
          break;
        case 3:
          functionSection();
          break;
        case 4: {
          uint32_t n = r.u32();
          for (uint32_t i = 0; i < n; ++i) m.tables.push_back(tableType());
          break;
        }
        case 5: {
          uint32_t n = r.u32();
          for (uint32_t i = 0; i < n; ++i) m.memories.push_back(limits(true));
          break;
        }
        case 6: {
          uint32_t n = r.u32();
          for (uint32_t i = 0; i < n; ++i) {
            GlobalType g = globalType();
            // Added before its initialiser is parsed; constExpr still cannot refer to it because
            // it only accepts imported globals.
            m.globals.push_back(g);
            m.globalInits.push_back(constExpr(g.type));
          }
          break;
        }
        case 7: {
          uint32_t n = r.u32();
          std::set<std::string> names;
          for (uint32_t i = 0; i < n; ++i) {
            Export e;
            e.name = name();
            uint8_t kind = r.u8();
            e.index = r.u32();
            switch (kind) {
              case kFunc:
                if (e.index >= m.funcTypes.size()) fail("unknown function " + std::to_string(e.index));
                // WebAssembly lets ref.func in a body name only functions mentioned outside the
                // bodies, and an export counts as such a mention.
                m.declaredFuncRefs[e.index] = true;
                break;
              case kTable:
                if (e.index >= m.tables.size()) fail("unknown table " + std::to_string(e.index));
                break;
              case kMemory:
                if (e.index >= m.memories.size()) fail("unknown memory " + std::to_string(e.index));
                break;
              case kGlobal:
                if (e.index >= m.globals.size()) fail("unknown global " + std::to_string(e.index));
                break;
              default:
                fail("malformed export kind");
            }
            e.kind = ExternKind(kind);
            // Export names are unique across all kinds, so a function and a memory cannot share
            // one.
            if (!names.insert(e.name).second) fail("duplicate export name");
            m.exports.push_back(std::move(e));
          }
          break;
        }
        case 8: {
          m.start = r.u32();
          m.hasStart = true;
          if (m.start >= m.funcTypes.size()) fail("unknown function");
          const FuncType& t = m.types[m.funcTypes[m.start]];
          // The start function is run without arguments and its result has nowhere to go, so its
          // signature must be empty on both sides.
          if (!t.params.empty() || !t.results.empty()) fail("start function");
          break;
        }
        case 9:
          elementSection();
          break;
        case 12:
          m.hasDataCount = true;
          m.dataCount = r.u32();
          break;
        case 10: {
          sawCode = true;
          codeCount = r.u32();
          // Bodies are matched to declarations by position, so equal counts are needed before
          // m.functions is indexed below.
          if (codeCount != m.functions.size()) fail("function and code section have inconsistent lengths");
          for (uint32_t i = 0; i < codeCount; ++i) codeEntry(m.functions[i]);
          break;
        }
        case 11:
          dataSection();
          break;
      }
      // Contents that end before the declared size are an error too, not just contents that
      // overrun it.
      if (r.p != sectionEnd) fail("section size mismatch");
      outer.p = sectionEnd;
      r = outer;
      // The function index space is complete after the import and function sections.
      if (id == 2 || id == 3) m.declaredFuncRefs.resize(m.funcTypes.size());
    }
    // Covers a missing code section, which never reaches the count comparison above. Leaving it
    // out is fine when no functions are declared.
    if (!sawCode && !m.functions.empty()) fail("function and code section have inconsistent lengths");
    // Checked after all sections so that imported and defined memories are counted together.
    if (m.memories.size() > 1) fail("multiple memories");
    // dataSection compares the counts only if it runs; this catches a data count of, say, 2 with
    // no data section at all.
    if (m.hasDataCount && m.dataCount != m.datas.size()) fail("data count and data section have inconsistent lengths");
  }

  // Records the locals and the byte range of one body without looking at its instructions.
  void codeEntry(Function& f) {
    uint32_t size = r.u32();
    if (size > r.left()) fail("length out of bounds");
    const uint8_t* bodyEnd = r.p + size;
    Reader outer = r;
    r.end = bodyEnd;
    r.endMessage = "unexpected end";
    // The pointer into m.types stays valid because the section order forbids another type section
    // after code, so the vector no longer grows.
    f.type = &m.types[f.typeIndex];
    // Parameters come first, since they share the local index space and take its lowest indices.
    // They do not count towards the 50000 limit below.
    for (ValType p : f.type->params) f.locals.push_back(p);
    uint32_t groups = r.u32();
    uint64_t total = 0;
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t count = r.u32();
      // The sum is 64-bit because a count can be as large as 4294967295: added to 50000 in 32 bits
      // it would wrap to 49999 and pass. The test comes before the insert, so a few bytes of input
      // cannot demand a huge allocation.
      total += count;
      if (total > 50000) fail("too many locals");
      ValType t = valType();
      f.locals.insert(f.locals.end(), count, t);
    }
    f.bodyStart = size_t(r.p - m.bytes.data());
    f.bodyEnd = size_t(bodyEnd - m.bytes.data());
    outer.p = bodyEnd;
    r = outer;
  }

  void elementSection() {
    uint32_t n = r.u32();
    for (uint32_t i = 0; i < n; ++i) {
      ElemSegment s;
      uint32_t flags = r.u32();
      if (flags > 7) fail("malformed elements segment kind");
      // Bit 0 means not active, bit 1 means an explicit table or, with bit 0, declarative, and bit
      // 2 means items are expressions. So 0 is active on the default table with plain indices, 3
      // is declarative with indices, and 5 is passive with expressions.
      bool passiveOrDecl = flags & 1, explicitTable = flags & 2, exprs = flags & 4;
      if (!passiveOrDecl) {
        s.mode = ElemSegment::Active;
        if (explicitTable) s.table = r.u32();
        if (s.table >= m.tables.size()) fail("unknown table " + std::to_string(s.table));
        s.offset = constExpr(kI32);
      } else {
        s.mode = explicitTable ? ElemSegment::Declarative : ElemSegment::Passive;
      }
      // Flags 0 and 4 carry no type or kind byte and keep the segment's default type. In the other
      // forms the byte is a reference type for expressions, or a kind that must be 0 for plain
      // indices.
      if (passiveOrDecl || explicitTable) {
        if (exprs)
          s.type = refType();
        else if (r.u8() != 0x00)
          fail("malformed element kind");
      }
      uint32_t count = r.u32();
      for (uint32_t k = 0; k < count; ++k) {
        if (exprs) {
          s.items.push_back(constExpr(s.type));
        } else {
          // Plain indices are turned into the same RefFunc expression that ref.func produces, so
          // both encodings leave items of one form.
          ConstExpr e;
          e.kind = ConstExpr::RefFunc;
          e.type = kFuncRef;
          e.index = r.u32();
          if (e.index >= m.funcTypes.size()) fail("unknown function " + std::to_string(e.index));
          m.declaredFuncRefs[e.index] = true;
          s.items.push_back(e);
        }
      }
      // Only active segments are tied to a table here; s.table was checked against m.tables above,
      // so the lookup is in range.
      if (s.mode == ElemSegment::Active && m.tables[s.table].elem != s.type) fail("type mismatch");
      m.elems.push_back(std::move(s));
    }
  }

  void dataSection() {
    uint32_t n = r.u32();
    if (m.hasDataCount && n != m.dataCount) fail("data count and data section have inconsistent lengths");
    for (uint32_t i = 0; i < n; ++i) {
      DataSegment d;
      uint32_t flags = r.u32();
      if (flags > 2) fail("malformed data segment kind");
      // Flag 1 is a passive segment with neither memory index nor offset; 0 uses the default
      // memory and 2 names one explicitly.
      if (flags != 1) {
        d.active = true;
        if (flags == 2) d.memory = r.u32();
        if (d.memory >= m.memories.size()) fail("unknown memory " + std::to_string(d.memory));
        d.offset = constExpr(kI32);
      }
      uint32_t size = r.u32();
      // r.p is moved by hand below, so the bound has to be tested here first.
      if (size > r.left()) fail("unexpected end of section or function");
      d.start = size_t(r.p - m.bytes.data());
      d.size = size;
      r.p += size;
      m.datas.push_back(d);
    }
  }
};

}  // namespace

// Returns null with error set when parsing fails. Preparing a body can also fail, and then the
// error string passed to wasm_fast_prepare_code is what the caller gets.
std::unique_ptr<Module> loadModule(const uint8_t* data, size_t size, std::string& error) {
  auto m = std::make_unique<Module>();
  // The module keeps its own copy because section and body offsets refer to m->bytes; the caller's
  // buffer is not needed for them afterwards.
  m->bytes.assign(data, data + size);
  Loader l{*m, Reader{m->bytes.data(), m->bytes.data() + m->bytes.size()}};
  l.r.fileEnd = l.r.end;
  try {
    l.parse();
  } catch (const LoadError& e) {
    error = e.message;
    return nullptr;
  } catch (const std::bad_alloc&) {
    error = "allocate memory failed";
    return nullptr;
  }
  // Runs over defined functions only, so i is an index into m->functions and not a function index
  // that counts imports. The first failure discards the whole module.
  for (uint32_t i = 0; i < m->functions.size(); ++i) {
    if (!wasm_fast_prepare_code(*m, i, error)) return nullptr;
  }
  return m;
}

}  // namespace ulvo::wasm
