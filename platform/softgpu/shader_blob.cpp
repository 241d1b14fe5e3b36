// Shader blob container and SPIR-V reflection.
#include "shader_blob.h"

#include <glslang/SPIRV/spirv.hpp>

#include <cstring>
#include <map>
#include <unordered_map>

#include "fnv1a.h"

namespace softgpu {
namespace {

// Turns a SPIR-V module into a reflection, and packs both into a chunked container or unpacks them
// again. reflectSpirv derives the reflection from the module's own instructions, writeShaderBlob
// serialises it in front of the words, and readShaderBlob restores both without reflecting again.
// The byte layout exists only as the order of calls on Writer and Reader, so a field added,
// removed or moved on one side needs the same change on the other. The version number leads the
// reflection chunk, and a reader with a different number refuses the blob.
constexpr uint32_t kReflectionVersion = 1;

// Puts the first character in the lowest byte, so that Writer::u32, which emits low bytes first,
// leaves the tag readable in the file: "DXBC" becomes 0x43425844.
uint32_t fourcc(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// SPIR-V packs strings four characters to a word, lowest byte first, and ends them with a zero
// byte. The limit of n words stops the scan when that zero is absent.
std::string literalString(const uint32_t* w, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 0; b < 4; ++b) {
      char c = char((w[i] >> (8 * b)) & 0xFF);
      if (!c) return s;
      s.push_back(c);
    }
  }
  return s;
}

// Only digits at the very end form the index: "Texcoord12" gives "TEXCOORD" and 12, while
// "SV_Target" has none and gets index 0.
void splitSemantic(const std::string& text, SignatureElement& e) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') --end;
  e.semantic = text.substr(0, end);
  // toupper is undefined for negative values other than EOF, hence the cast for characters above
  // 127.
  for (char& c : e.semantic) c = char(toupper(uint8_t(c)));
  e.index = end < text.size() ? uint32_t(std::stoul(text.substr(end))) : 0;
}

struct Writer {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  // The length comes first and no terminator or padding follows, so later fields may start at
  // unaligned offsets. Reader::u32 uses memcpy for that reason.
  void str(const std::string& s) {
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

// A failed read returns zero or an empty string and clears ok, which nothing sets again. Callers
// can therefore read several fields in a row and test ok once, but must do so before relying on a
// count.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool ok = true;
  uint32_t u32() {
    if (at + 4 > n) {
      ok = false;
      return 0;
    }
    uint32_t v;
    memcpy(&v, p + at, 4);
    at += 4;
    return v;
  }
  std::string str() {
    uint32_t len = u32();
    // Comparing with the bytes left, instead of adding len to at, cannot overflow; at never
    // exceeds n, so the subtraction does not wrap.
    if (!ok || len > n - at) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p + at), len);
    at += len;
    return s;
  }
};

void writeSignature(Writer& w, const std::vector<SignatureElement>& sig) {
  w.u32(uint32_t(sig.size()));
  for (const auto& e : sig) {
    w.str(e.semantic);
    w.u32(e.index);
    w.u32(e.location);
    w.u32(e.builtin);
    w.u32(e.components);
    w.u32(uint32_t(e.type));
  }
}

bool readSignature(Reader& r, std::vector<SignatureElement>& sig) {
  uint32_t count = r.u32();
  // The cap comes before the resize, so a damaged count cannot demand a huge allocation.
  if (!r.ok || count > 4096) return false;
  sig.resize(count);
  for (auto& e : sig) {
    e.semantic = r.str();
    e.index = r.u32();
    e.location = r.u32();
    e.builtin = r.u32();
    e.components = uint8_t(r.u32());
    uint32_t t = r.u32();
    if (t > 2 || e.components < 1 || e.components > 4) return false;
    e.type = ComponentType(t);
  }
  // A type cut off at the end of the data reads as 0 and passes for Float above; ok is what
  // reveals it.
  return r.ok;
}

}  // namespace

// Works in two passes: the first files types, names, decorations and constants by id, the second
// resolves each variable against them. SPIR-V places entry points, names and decorations ahead of
// the types and variables they refer to, so nothing can be resolved during the walk. A failure
// after the header check leaves out reset or partly filled.
bool reflectSpirv(const uint32_t* words, size_t count, Reflection& out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (count < 5 || words[0] != spv::MagicNumber) return fail("not a SPIR-V module");
  out = Reflection{};

  // What the second pass reads: for a pointer, b is the pointee; for a vector, a is the component
  // type and b the count; for an array, a is the element type and b the id of the length constant;
  // for an integer, b is the signedness; for an image, a is the dimension and b the Sampled
  // operand.
  struct Type {
    uint32_t op = 0;
    uint32_t a = 0, b = 0, c = 0;  // op-dependent operands
  };
  std::unordered_map<uint32_t, Type> types;
  std::unordered_map<uint32_t, std::string> names;
  std::unordered_map<uint32_t, std::string> semantics;
  std::unordered_map<uint32_t, std::map<uint32_t, uint32_t>> decorations;  // id -> decoration -> value
  std::unordered_map<uint32_t, uint32_t> constants;
  std::vector<uint32_t> interfaceIds;
  struct Var {
    uint32_t id, type, storage;
  };
  std::vector<Var> vars;
  bool haveEntry = false;

  for (size_t i = 5; i < count;) {
    uint32_t op = words[i] & 0xFFFF, len = words[i] >> 16;
    // A zero length would keep the loop on the same word forever, and an overlong one would let
    // the cases read past the module.
    if (len == 0 || i + len > count) return fail("truncated SPIR-V instruction");
    const uint32_t* w = words + i;
    switch (op) {
      case spv::OpEntryPoint:
        // The first entry point decides the stage and interface; further ones are ignored. Any
        // model other than fragment or GLCompute counts as Vertex.
        if (!haveEntry && len >= 4) {
          haveEntry = true;
          uint32_t model = w[1];
          out.stage = model == spv::ExecutionModelFragment    ? Stage::Pixel
                      : model == spv::ExecutionModelGLCompute ? Stage::Compute
                                                              : Stage::Vertex;
          // The name takes its characters plus a zero byte, rounded up to whole words: "main"
          // needs (4 + 4) / 4 = 2 words, "abc" only 1. The interface ids start right after it.
          size_t nameWords = (literalString(w + 3, len - 3).size() + 4) / 4;
          for (size_t k = 3 + nameWords; k < len; ++k) interfaceIds.push_back(w[k]);
        }
        break;
      case spv::OpExecutionMode:
        if (len >= 6 && w[2] == spv::ExecutionModeLocalSize) {
          out.localSize[0] = w[3];
          out.localSize[1] = w[4];
          out.localSize[2] = w[5];
        }
        break;
      case spv::OpName:
        if (len >= 3) names[w[1]] = literalString(w + 2, len - 2);
        break;
      case spv::OpDecorate:
        // A decoration without an operand is stored as 1, so that deco can still report its
        // presence.
        if (len >= 3) decorations[w[1]][w[2]] = len >= 4 ? w[3] : 1;
        break;
      case spv::OpDecorateString:
        if (len >= 4 && w[2] == spv::DecorationHlslSemanticGOOGLE) semantics[w[1]] = literalString(w + 3, len - 3);
        break;
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeBool:
      case spv::OpTypeSampler:
      case spv::OpTypeStruct:
        types[w[1]] = {op, len > 2 ? w[2] : 0, len > 3 ? w[3] : 0, 0};
        break;
      case spv::OpTypeVector:
      case spv::OpTypeArray:
      case spv::OpTypeRuntimeArray:
      case spv::OpTypeSampledImage:
        types[w[1]] = {op, w[2], len > 3 ? w[3] : 0, 0};
        break;
      case spv::OpTypeImage:
        types[w[1]] = {op, w[3] /*dim*/, w[7] /*sampled*/, 0};
        break;
      case spv::OpTypePointer:
        types[w[1]] = {op, w[2], w[3], 0};
        break;
      case spv::OpConstant:
        if (len >= 4) constants[w[2]] = w[3];
        break;
      case spv::OpVariable:
        vars.push_back({w[2], w[1], w[3]});
        break;
      default:
        break;
    }
    i += len;
  }
  if (!haveEntry) return fail("SPIR-V module has no entry point");

  // Leaves v untouched when the decoration is absent, so the caller's initial value serves as the
  // default, as with descriptor set 0 below.
  auto deco = [&](uint32_t id, uint32_t d, uint32_t& v) {
    auto it = decorations.find(id);
    if (it == decorations.end()) return false;
    auto jt = it->second.find(d);
    if (jt == it->second.end()) return false;
    v = jt->second;
    return true;
  };

  for (const Var& v : vars) {
    auto pt = types.find(v.type);
    if (pt == types.end()) continue;
    uint32_t pointee = pt->second.b;
    if (v.storage == spv::StorageClassInput || v.storage == spv::StorageClassOutput) {
      bool listed = false;
      for (uint32_t id : interfaceIds) listed |= id == v.id;
      if (!listed) continue;
      SignatureElement e;
      uint32_t value = 0;
      if (deco(v.id, spv::DecorationBuiltIn, value)) e.builtin = value;
      if (deco(v.id, spv::DecorationLocation, value)) e.location = value;
      auto st = semantics.find(v.id);
      if (st != semantics.end()) splitSemantic(st->second, e);
      uint32_t t = pointee;
      // One array level is peeled off, so the element describes a single array entry; the array's
      // length is not recorded.
      if (types[t].op == spv::OpTypeArray) t = types[t].a;
      if (types[t].op == spv::OpTypeVector) {
        e.components = uint8_t(types[t].b);
        t = types[t].a;
      } else {
        e.components = 1;
      }
      const Type& scalar = types[t];
      // Unsigned integers, and whatever else is neither float nor signed integer, such as bool,
      // end up as Uint.
      e.type = scalar.op == spv::OpTypeFloat             ? ComponentType::Float
               : scalar.op == spv::OpTypeInt && scalar.b ? ComponentType::Sint
                                                         : ComponentType::Uint;
      (v.storage == spv::StorageClassInput ? out.inputs : out.outputs).push_back(e);
      continue;
    }
    if (v.storage != spv::StorageClassUniform && v.storage != spv::StorageClassUniformConstant &&
        v.storage != spv::StorageClassStorageBuffer)
      continue;
    uint32_t binding = 0, set = 0;
    if (!deco(v.id, spv::DecorationBinding, binding)) continue;
    deco(v.id, spv::DecorationDescriptorSet, set);
    ResourceBinding r;
    r.space = set;
    // Undoes the kBindingBase mapping, which works because the bases lie exactly
    // kRegistersPerClass apart: binding 770 gives class 3 (U) and register 2. Bindings from 1280
    // on belong to no class and fail.
    uint32_t cls = binding / kRegistersPerClass;
    if (cls > uint32_t(RegisterClass::UCounter)) return fail("resource binding outside the register classes");
    r.cls = RegisterClass(cls);
    r.reg = binding % kRegistersPerClass;
    r.name = names[v.id];
    uint32_t t = pointee;
    if (types[t].op == spv::OpTypeArray) {
      // The length operand is an id, not a number. If it does not name a plain OpConstant, the
      // count falls back to 1.
      r.count = constants.count(types[t].b) ? constants[types[t].b] : 1;
      t = types[t].a;
    }
    const Type& ty = types[t];
    uint32_t block = 0;
    if (ty.op == spv::OpTypeSampler) {
      r.kind = ResourceKind::Sampler;
    } else if (ty.op == spv::OpTypeImage) {
      bool buffer = ty.a == spv::DimBuffer;
      // The buffer dimension is tested first, so read-only and writable typed buffers both become
      // TexelBuffer. For the others, Sampled == 2 marks an image used without a sampler, that is,
      // a storage image.
      r.kind = buffer ? ResourceKind::TexelBuffer : ty.b == 2 ? ResourceKind::StorageImage : ResourceKind::Texture;
    } else if (v.storage == spv::StorageClassStorageBuffer || deco(t, spv::DecorationBufferBlock, block)) {
      r.kind = ResourceKind::StorageBuffer;
    } else {
      r.kind = ResourceKind::ConstantBuffer;
    }
    out.resources.push_back(r);
  }
  return true;
}

// The reflection is serialised into its own writer first, because the header needs its size for
// the total and the second chunk's offset. With 100 bytes of reflection, the chunks start at 40
// and 40 + 8 + 100 = 148.
std::vector<uint8_t> writeShaderBlob(const Reflection& refl, const std::vector<uint32_t>& spirv) {
  Writer rw;
  rw.u32(kReflectionVersion);
  rw.u32(uint32_t(refl.stage));
  for (uint32_t s : refl.localSize) rw.u32(s);
  rw.u32(uint32_t(refl.resources.size()));
  for (const auto& r : refl.resources) {
    rw.u32(uint32_t(r.cls));
    rw.u32(r.reg);
    rw.u32(r.space);
    rw.u32(uint32_t(r.kind));
    rw.u32(r.count);
    rw.str(r.name);
  }
  writeSignature(rw, refl.inputs);
  writeSignature(rw, refl.outputs);
  while (rw.bytes.size() % 4) rw.bytes.push_back(0);

  const uint32_t headerSize = 32 + 2 * 4;
  // Already padded to a multiple of four, which keeps the SPIR-V chunk's offset aligned;
  // readShaderBlob refuses unaligned offsets.
  const uint32_t reflSize = uint32_t(rw.bytes.size());
  const uint32_t spirvSize = uint32_t(spirv.size() * 4);
  const uint32_t total = headerSize + 8 + reflSize + 8 + spirvSize;
  Writer w;
  w.bytes.reserve(total);
  w.u32(fourcc("DXBC"));
  for (int i = 0; i < 4; ++i) w.u32(0);  // digest, filled below
  w.u32(1);
  w.u32(total);
  w.u32(2);
  w.u32(headerSize);
  w.u32(headerSize + 8 + reflSize);
  w.u32(fourcc("USGR"));
  w.u32(reflSize);
  w.bytes.insert(w.bytes.end(), rw.bytes.begin(), rw.bytes.end());
  w.u32(fourcc("SPIR"));
  w.u32(spirvSize);
  const uint8_t* sp = reinterpret_cast<const uint8_t*>(spirv.data());
  w.bytes.insert(w.bytes.end(), sp, sp + spirvSize);
  // The digest only identifies the contents; nothing verifies it cryptographically.
  uint64_t a = ulvo::text::fnv1a64(w.bytes.data() + 20, w.bytes.size() - 20);
  // Both hashes skip the first 20 bytes, the tag and the digest itself. Feeding the first result
  // into the second call makes the two halves differ.
  uint64_t b = ulvo::text::fnv1a64(w.bytes.data() + 20, w.bytes.size() - 20, a ^ 0x9E3779B97F4A7C15ull);
  memcpy(w.bytes.data() + 4, &a, 8);
  memcpy(w.bytes.data() + 12, &b, 8);
  return w.bytes;
}

// Checks from the outside in: container, chunk table, chunk bounds, then the reflection's fields.
// On failure refl may be partly filled, so use the outputs only after true.
bool readShaderBlob(const void* data, size_t size, Reflection& refl, std::vector<uint32_t>& spirv, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size < 32) return fail("shader bytecode is too short");
  Reader head{p, size};
  if (head.u32() != fourcc("DXBC")) return fail("shader bytecode is not a container");
  head.at = 24;
  uint32_t total = head.u32();
  uint32_t chunks = head.u32();
  if (total != size) return fail("shader bytecode size does not match its container");
  // Once this holds, the whole offset table lies inside the data, and the reads in the loop below
  // cannot fail.
  if (chunks > 64 || 32 + size_t(chunks) * 4 > size) return fail("shader container has a bad chunk table");
  const uint8_t* reflChunk = nullptr;
  const uint8_t* spirvChunk = nullptr;
  uint32_t reflSize = 0, spirvSize = 0;
  for (uint32_t c = 0; c < chunks; ++c) {
    uint32_t off = head.u32();
    // Guarantees room for the chunk's tag and length; size is at least 32 here, so size - 8 cannot
    // wrap.
    if (off > size - 8 || off % 4) return fail("shader container has a bad chunk offset");
    Reader ch{p, size, off};
    uint32_t code = ch.u32(), len = ch.u32();
    if (len > size - off - 8) return fail("shader container chunk overruns the container");
    // Chunks with other tags are skipped, and if a tag occurs twice the later chunk wins.
    if (code == fourcc("USGR")) reflChunk = p + off + 8, reflSize = len;
    if (code == fourcc("SPIR")) spirvChunk = p + off + 8, spirvSize = len;
  }
  if (!reflChunk || !spirvChunk) return fail("shader bytecode was not compiled for this device");
  // Twenty bytes are the five-word SPIR-V header, so spirv[0] exists when the magic number is
  // tested at the end.
  if (spirvSize % 4 || spirvSize < 20) return fail("shader bytecode has a bad SPIR-V chunk");

  Reader r{reflChunk, reflSize};
  if (r.u32() != kReflectionVersion) return fail("shader bytecode has an unknown reflection version");
  refl = Reflection{};
  uint32_t stage = r.u32();
  if (stage > 2) return fail("shader bytecode has an unknown stage");
  refl.stage = Stage(stage);
  for (uint32_t& s : refl.localSize) s = r.u32();
  uint32_t resources = r.u32();
  if (!r.ok || resources > 4096) return fail("shader bytecode has a bad resource table");
  refl.resources.resize(resources);
  for (auto& res : refl.resources) {
    uint32_t cls = r.u32();
    res.reg = r.u32();
    res.space = r.u32();
    uint32_t kind = r.u32();
    res.count = r.u32();
    res.name = r.str();
    // Ranges are checked before the casts to the enumerations. A table cut short yields zeros,
    // which pass here, but readSignature then sees the cleared ok and refuses the blob.
    if (cls > uint32_t(RegisterClass::UCounter) || kind > uint32_t(ResourceKind::StorageBuffer))
      return fail("shader bytecode has a bad resource");
    res.cls = RegisterClass(cls);
    res.kind = ResourceKind(kind);
  }
  if (!readSignature(r, refl.inputs) || !readSignature(r, refl.outputs))
    return fail("shader bytecode has a bad signature");
  spirv.resize(spirvSize / 4);
  memcpy(spirv.data(), spirvChunk, spirvSize);
  if (spirv[0] != spv::MagicNumber) return fail("shader bytecode has a bad SPIR-V chunk");
  return true;
}

}  // namespace softgpu
