// Decodes SPIR-V (as glslang emits it for shader model 5 HLSL) into the soft
// GPU's execution form: register rows per value, handler per instruction,
// blocks with their edges and phi copies, and the interface and resources.
#include "jit.h"
#include "ops.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace softgpu {
namespace {

// A type as the decoder needs it. rows is how many registers per lane a value takes, and elem
// names the component, column, array element, pointee or sampled type depending on op. Rows build
// up from the parts: four columns of a three-component vector give count 4 and rows 12. An id that
// was not declared reads as the default entry, with op 0 and no rows.
struct TypeInfo {
  uint32_t op = 0;
  uint32_t rows = 0;
  uint32_t elem = 0;
  uint32_t count = 0;
  bool isSigned = false;
  uint32_t width = 32;
  std::vector<uint32_t> members;
  uint32_t storage = 0;
  uint32_t dim = 0, depth = 0, arrayed = 0, ms = 0, sampled = 0;
};

TypeInfo mk(uint32_t op, uint32_t rows, uint32_t elem = 0, uint32_t count = 0) {
  TypeInfo t;
  t.op = op, t.rows = rows, t.elem = elem, t.count = count;
  return t;
}

// Layout decorations of one struct member. The defaults stand for members that carry none: offset
// 0, column-major, and 16 bytes between matrix columns.
struct MemberDeco {
  uint32_t offset = 0;
  uint32_t matrixStride = 16;
  bool rowMajor = false;
  uint32_t builtin = kNoBuiltin;
};

// Decorations of one id. The all-ones defaults of binding and location mean "not decorated", which
// keeps a missing binding apart from binding 0; addResource rejects the first and accepts the
// second.
struct Deco {
  uint32_t binding = ~0u, set = 0, location = ~0u, builtin = kNoBuiltin, arrayStride = 0;
  bool flat = false, noperspective = false, sample = false, block = false, bufferBlock = false;
  std::string semantic;
};

// Byte spacing inside the type a pointer has reached. It travels with the pointer because the
// decorations sit on the struct member: once an access chain has stepped into a matrix or a
// vector, the type id alone no longer tells how its components are spaced.
struct Layout {
  bool rowMajor = false;
  uint32_t matrixStride = 16;
  uint32_t vecStride = 4;
};

// What is known about a pointer while decoding, kept by id in ptrs_. The part that can differ
// between lanes lives in the register file as kPointerRows rows, so a chain needs both halves:
// this one picks handlers and strides, the rows give the address.
struct PtrInfo {
  uint32_t storage = 0;
  uint32_t type = 0;  // pointee
  Layout layout;
  // True when offsets are bytes taken from Offset and stride decorations, false when they count
  // rows. Mixing the two would scale an index wrongly, so it is set from the storage class and
  // inherited by every pointer derived from this one.
  bool explicitLayout = false;
  bool resourceArray = false;  // first index selects a resource slot
};

// One phi, kept until the branches into its block are decoded. It emits no instruction itself:
// addEdge turns the incoming pair that matches the edge's source block into a copy to dstRow.
struct Phi {
  uint32_t dstRow, rows;
  std::vector<std::pair<uint32_t, uint32_t>> incoming;  // (parent label, value id)
};

// Unpacks a SPIR-V string, four characters to a word with the first in the lowest byte. It stops
// at the first zero byte, or after n words when there is none, so an unterminated string cannot
// run past its instruction.
std::string literalString(const uint32_t* w, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      char c = char((w[i] >> (8 * b)) & 0xFF);
      if (!c) return s;
      s.push_back(c);
    }
  return s;
}

// Largest row count a type may have. Arrays and structs are held to it as they are declared, and
// decode() checks the finished type table once more.
constexpr uint32_t kMaxTypeRows = 1u << 16;

// Storage classes addressed in bytes through layout decorations. laneStorage covers the ones kept
// in the register file, addressed in rows. Workgroup, UniformConstant and Image belong to neither,
// and load and store treat them apart.
bool explicitStorage(uint32_t sc) {
  return sc == spv::StorageClassUniform || sc == spv::StorageClassStorageBuffer || sc == spv::StorageClassPushConstant;
}
bool laneStorage(uint32_t sc) {
  return sc == spv::StorageClassFunction || sc == spv::StorageClassPrivate || sc == spv::StorageClassInput ||
         sc == spv::StorageClassOutput;
}

// Walks the module several times over the same words, each pass filling tables that the next one
// reads: types and constants, then variables, then function ids and result rows, and last the
// instructions. It writes straight into the caller's Program, so a failed run leaves that partly
// filled, and an instance is meant for one run.
class Decoder {
 public:
  // Keeps the pointer to the words without copying them, so they must outlive the decoder. The
  // lane count given here is replaced in decodeProgram for compute shaders.
  Decoder(const uint32_t* words, size_t count, uint32_t lanes, Program& p) : w_(words), n_(count), p_(p) {
    p_.lanes = lanes;
  }

  bool run(std::string& error) {
    if (!decode()) {
      error = error_;
      return false;
    }
    return true;
  }

 private:
  const uint32_t* w_;
  size_t n_;
  Program& p_;
  std::string error_;

  std::unordered_map<uint32_t, TypeInfo> types_;
  std::unordered_map<uint32_t, Deco> decos_;
  std::unordered_map<uint32_t, std::vector<MemberDeco>> members_;
  // Value id to type id. Variables map to their pointer type, not to the pointee.
  std::unordered_map<uint32_t, uint32_t> resultType_;
  // Value id to its first row; the rest of the value follows in consecutive rows. An id without an
  // entry resolves to row 0 in rowOf.
  std::unordered_map<uint32_t, uint32_t> row_;
  // Constants flattened to one word per row. Array lengths, access chain indices and composite
  // constants are resolved from here while decoding, so they cost nothing at run time.
  std::unordered_map<uint32_t, std::vector<uint32_t>> constVals_;
  std::unordered_map<uint32_t, PtrInfo> ptrs_;
  std::unordered_map<uint32_t, uint32_t> functionIndex_;
  std::unordered_map<uint32_t, uint32_t> blockIndex_;    // label -> global block index
  std::unordered_map<uint32_t, std::vector<Phi>> phis_;  // label -> phis
  std::unordered_map<uint32_t, uint32_t> extSets_;       // id -> 1 for GLSL.std.450
  // Ids the entry point lists as its interface. An input or output variable that is not in the
  // list still gets rows, but is not reported in the program's inputs or outputs.
  std::vector<uint32_t> interface_;
  struct LaneVar {
    uint32_t row, storage, type;  // type: the pointee's
  };
  std::unordered_map<uint32_t, LaneVar> laneVars_;
  // Id of the entry function. Zero means no entry point has been seen, as SPIR-V ids start at 1.
  uint32_t entryId_ = 0;
  // Largest scratch space, in rows, that an instruction or an edge asks for. Code that adds a new
  // use of scratch rows has to raise it, as emit, store and addEdge do.
  uint32_t maxTemp_ = 4;
  uint32_t maxResult_ = 4;

  // Keeps the first message, since later failures are often only a consequence of it. It returns
  // false so that callers can fail and leave in one statement.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // Hands out consecutive rows by moving the end of the register file. Rows are not given back, so
  // each value keeps its place for the whole program and a row number can be baked into
  // instructions.
  uint32_t alloc(uint32_t rows) {
    uint32_t r = p_.rows;
    p_.rows += rows;
    return r;
  }

  // --- instruction iteration --------------------------------------------------
  template <typename F>
  bool forEach(F&& f) {
    // Skips the five header words. An instruction's first word holds the opcode in the low half
    // and the length in words, itself included, in the high half.
    for (size_t i = 5; i < n_;) {
      uint32_t op = w_[i] & 0xFFFF, len = w_[i] >> 16;
      // A zero length would keep i where it is and loop forever, and an overlong one would let the
      // callback read past the module. After this check, words 0 to len - 1 are within the buffer.
      if (len == 0 || i + len > n_) return fail("truncated SPIR-V instruction");
      // A callback that returns false ends the walk. This need not be an error: parametersOf uses
      // it to stop early without setting a message.
      if (!f(op, w_ + i, len)) return false;
      i += len;
    }
    return true;
  }

  // --- types --------------------------------------------------------------------
  const TypeInfo& type(uint32_t id) { return types_[id]; }

  // Looks the id up before indexing, so asking about an unknown type gives 0 rows and adds nothing
  // to the table.
  uint32_t rowsOf(uint32_t t) { return types_.count(t) ? types_[t].rows : 0; }

  // Appends where each row of a value of type t lives relative to base, in the order of the
  // value's rows. With expl the offsets are bytes laid out by decorations, otherwise they are row
  // numbers. Loads and stores put this list in the pool, so its order must match the order in
  // which constants and composites are flattened.
  void flatten(uint32_t t, Layout lay, bool expl, uint32_t base, std::vector<uint32_t>& out) {
    // This reference survives the recursion even though lookups may insert entries: an
    // unordered_map keeps its elements in place when it rehashes.
    const TypeInfo& ty = types_[t];
    switch (ty.op) {
      case spv::OpTypeBool:
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeImage:
      case spv::OpTypeSampler:
      case spv::OpTypeSampledImage:
      case spv::OpTypePointer:
        for (uint32_t i = 0; i < ty.rows; ++i) out.push_back(base + i * (expl ? 4 : 1));
        break;
      case spv::OpTypeVector:
        // The stride is 4 bytes for an ordinary vector. For a column picked out of a row-major
        // matrix it is the matrix stride, so three components lie at 0, 16 and 32 when that stride
        // is 16.
        for (uint32_t i = 0; i < ty.count; ++i) out.push_back(base + i * (expl ? lay.vecStride : 1));
        break;
      case spv::OpTypeMatrix: {
        // h is the height of a column. Rows are listed column by column whatever the memory order.
        // For two columns of three floats with stride 16, column-major gives 0, 4, 8, 16, 20, 24,
        // and row-major gives 0, 16, 32, 4, 20, 36.
        uint32_t h = types_[ty.elem].count;
        for (uint32_t c = 0; c < ty.count; ++c)
          for (uint32_t r = 0; r < h; ++r)
            out.push_back(
                expl ? (lay.rowMajor ? base + r * lay.matrixStride + c * 4 : base + c * lay.matrixStride + r * 4)
                     : base + c * h + r);
        break;
      }
      case spv::OpTypeArray: {
        uint32_t stride = expl ? decos_[t].arrayStride : rowsOf(ty.elem);
        Layout el = lay;
        // The spacing of a matrix column does not carry into array elements, so it goes back to 4.
        // The matrix order and stride are kept, because they are decorated on the struct member
        // and hold for the matrices inside its array.
        el.vecStride = 4;
        for (uint32_t i = 0; i < ty.count; ++i) flatten(ty.elem, el, expl, base + i * stride, out);
        break;
      }
      case spv::OpTypeStruct: {
        // Row offset of the current member when no byte layout applies: the rows of all members
        // before it. A three-component vector followed by a float puts the float at row 3, while
        // the explicit case takes its Offset decoration.
        uint32_t prefix = 0;
        for (uint32_t m = 0; m < ty.members.size(); ++m) {
          Layout ml = memberLayout(t, m);
          uint32_t off = expl ? memberDeco(t, m).offset : prefix;
          flatten(ty.members[m], ml, expl, base + off, out);
          prefix += rowsOf(ty.members[m]);
        }
        break;
      }
      default:
        break;
    }
  }

  // The vector only reaches as far as the highest decorated member, so a member beyond it gets the
  // defaults. Returned by value, so the result does not depend on the table staying unchanged.
  MemberDeco memberDeco(uint32_t s, uint32_t m) {
    auto& v = members_[s];
    return m < v.size() ? v[m] : MemberDeco{};
  }
  Layout memberLayout(uint32_t s, uint32_t m) {
    MemberDeco d = memberDeco(s, m);
    Layout l;
    l.rowMajor = d.rowMajor;
    l.matrixStride = d.matrixStride;
    return l;
  }

  // Returns an index, not a pointer, because the pool keeps growing and may move. Instructions
  // keep the index in extra, switches in cases.
  uint32_t poolOffsets(const std::vector<uint32_t>& offs) {
    uint32_t at = uint32_t(p_.pool.size());
    p_.pool.insert(p_.pool.end(), offs.begin(), offs.end());
    return at;
  }

  // --- decoding ---------------------------------------------------------------------
  bool decode() {
    // Five words are the size of the header. Words stored in the other byte order show a different
    // magic number and are refused here as well.
    if (n_ < 5 || w_[0] != spv::MagicNumber) return fail("not a SPIR-V module");
    p_.rows = 1;  // row 0 stays zero: "no operand"
    if (!collectModule()) return false;
    // Every access is a row of a value plus at most its type's size, so padding
    // the register file by the largest type keeps damaged modules in bounds.
    for (auto& [id, t] : types_) {
      if (t.rows > kMaxTypeRows) return fail("a type is too large");
      p_.padRows = std::max(p_.padRows, t.rows + 4);
    }
    if (!entryId_) return fail("SPIR-V module has no entry point");
    // The order matters. Variables need the collected types and constants, the stored-first search
    // needs the variables' rows, and translation needs every label, function and result row
    // beforehand, because branches, phis and calls may refer to ids that come later in the module.
    if (!allocateVariables()) return false;
    if (!findStoredFirst()) return false;
    if (!collectFunctions()) return false;
    if (!translateFunctions()) return false;
    // The entry point instruction only names an id. Without this test, the lookup below would
    // quietly insert index 0 and start the first function in the module.
    if (!functionIndex_.count(entryId_)) return fail("entry point function is missing");
    p_.entry = functionIndex_[entryId_];
    p_.maxTemp = std::max(maxTemp_, 4u);
    p_.maxResult = maxResult_;
    return true;
  }

  // Reads capabilities, entry point, decorations, types and constants in one walk. It relies on
  // SPIR-V's rule that types and constants are declared before they are used, so a type's rows can
  // be summed from parts already in the table.
  bool collectModule() {
    return forEach([&](uint32_t op, const uint32_t* w, uint32_t len) {
      switch (op) {
        case spv::OpCapability: {
          uint32_t cap = w[1];
          if (cap == spv::CapabilityFloat64 || cap == spv::CapabilityInt64 || cap == spv::CapabilityInt16 ||
              cap == spv::CapabilityFloat16 || cap == spv::CapabilityInt8)
            return fail("16- and 64-bit types are not supported");
          return true;
        }
        case spv::OpExtInstImport:
          if (literalString(w + 2, len - 2) == "GLSL.std.450") extSets_[w[1]] = 1;
          return true;
        case spv::OpEntryPoint:
          // The first entry point decides the stage and the interface; later ones are skipped.
          if (!entryId_) {
            entryId_ = w[2];
            uint32_t model = w[1];
            p_.stage = model == spv::ExecutionModelFragment    ? Stage::Pixel
                       : model == spv::ExecutionModelGLCompute ? Stage::Compute
                                                               : Stage::Vertex;
            if (model != spv::ExecutionModelFragment && model != spv::ExecutionModelGLCompute &&
                model != spv::ExecutionModelVertex)
              return fail("only vertex, pixel and compute shaders are supported");
            // Words taken by the name with its terminating zero, rounded up. "main" has 4
            // characters and takes (4 + 4) / 4 = 2 words, and a name of 6 also takes 2, so the
            // interface ids then start at word 5.
            size_t nameWords = (literalString(w + 3, len - 3).size() + 4) / 4;
            for (size_t k = 3 + nameWords; k < len; ++k) interface_.push_back(w[k]);
          }
          return true;
        case spv::OpExecutionMode:
          if (w[2] == spv::ExecutionModeLocalSize) {
            p_.localSize[0] = w[3], p_.localSize[1] = w[4], p_.localSize[2] = w[5];
          } else if (w[2] == spv::ExecutionModeDepthReplacing) {
            p_.writesDepth = true;
          } else if (w[2] == spv::ExecutionModeEarlyFragmentTests) {
            p_.earlyFragmentTests = true;
          }
          return true;
        case spv::OpDecorate: {
          Deco& d = decos_[w[1]];
          // First literal of the decoration, or 0 for those without one, such as Flat and Block,
          // where only the presence counts.
          uint32_t v = len > 3 ? w[3] : 0;
          switch (w[2]) {
            case spv::DecorationBinding:
              d.binding = v;
              break;
            case spv::DecorationDescriptorSet:
              d.set = v;
              break;
            case spv::DecorationLocation:
              d.location = v;
              break;
            case spv::DecorationBuiltIn:
              d.builtin = v;
              break;
            case spv::DecorationArrayStride:
              d.arrayStride = v;
              break;
            case spv::DecorationFlat:
              d.flat = true;
              break;
            case spv::DecorationNoPerspective:
              d.noperspective = true;
              break;
            case spv::DecorationSample:
              d.sample = true;
              break;
            case spv::DecorationBlock:
              d.block = true;
              break;
            case spv::DecorationBufferBlock:
              d.bufferBlock = true;
              break;
            default:
              break;
          }
          return true;
        }
        case spv::OpDecorateString:
          if (w[2] == spv::DecorationHlslSemanticGOOGLE) decos_[w[1]].semantic = literalString(w + 3, len - 3);
          return true;
        case spv::OpMemberDecorate: {
          auto& v = members_[w[1]];
          // Members can be decorated in any order, so the list grows to the highest index seen.
          // The gaps are filled with default decorations.
          if (v.size() <= w[2]) v.resize(w[2] + 1);
          MemberDeco& m = v[w[2]];
          switch (w[3]) {
            case spv::DecorationOffset:
              m.offset = w[4];
              break;
            case spv::DecorationMatrixStride:
              m.matrixStride = w[4];
              break;
            case spv::DecorationRowMajor:
              m.rowMajor = true;
              break;
            case spv::DecorationColMajor:
              m.rowMajor = false;
              break;
            case spv::DecorationBuiltIn:
              m.builtin = w[4];
              break;
            default:
              break;
          }
          return true;
        }
        case spv::OpTypeVoid:
          types_[w[1]] = mk(op, 0);
          return true;
        case spv::OpTypeBool:
          types_[w[1]] = mk(op, 1);
          return true;
        case spv::OpTypeInt: {
          TypeInfo t = mk(op, 1);
          t.width = w[2];
          t.isSigned = w[3] != 0;
          if (t.width != 32) return fail("only 32-bit integers are supported");
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypeFloat: {
          TypeInfo t = mk(op, 1);
          t.width = w[2];
          if (t.width != 32) return fail("only 32-bit floats are supported");
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypeVector:
        case spv::OpTypeMatrix: {
          TypeInfo t = mk(op, 0, w[2], w[3]);
          if (w[3] > 4) return fail("vectors and matrices have at most 4 components or columns");
          // For a matrix the element is the column vector, so the same product serves both: 4
          // columns of 3 rows make 12.
          t.rows = rowsOf(w[2]) * w[3];
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypeArray: {
          TypeInfo t = mk(op, 0, w[2]);
          // The length is an id, not a number, and has to be a constant collected earlier in this
          // walk.
          auto c = constVals_.find(w[3]);
          if (c == constVals_.end()) return fail("array length is not a constant");
          t.count = c->second[0];
          // The product is formed in 64 bits because it can wrap in 32: an element of 65536 rows
          // repeated 65536 times would come out as 0 rows and pass. A length of zero is refused
          // too, which keeps count - 1 valid when indices are clamped.
          if (t.count == 0 || uint64_t(rowsOf(w[2])) * t.count > kMaxTypeRows) return fail("array type is too large");
          t.rows = rowsOf(w[2]) * t.count;
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypeRuntimeArray:
          // Has no rows, as its length is not known here. A struct that ends in one counts only
          // the members before it, and elements are reached through access chains.
          types_[w[1]] = mk(op, 0, w[2], 0);
          return true;
        case spv::OpTypeStruct: {
          TypeInfo t = mk(op, 0);
          for (uint32_t k = 2; k < len; ++k) {
            t.members.push_back(w[k]);
            t.rows += rowsOf(w[k]);
            // Tested after each member, so a long member list stops as soon as it passes the
            // limit.
            if (t.rows > kMaxTypeRows) return fail("struct type is too large");
          }
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypePointer: {
          // A pointer takes the same number of rows whatever it points to; the pointee is kept in
          // elem and the storage class beside it.
          TypeInfo t = mk(op, kPointerRows, w[3]);
          t.storage = w[2];
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypeFunction:
          types_[w[1]] = mk(op, 0);
          return true;
        case spv::OpTypeImage: {
          TypeInfo t = mk(op, 1, w[2]);
          t.dim = w[3], t.depth = w[4], t.arrayed = w[5], t.ms = w[6], t.sampled = w[7];
          types_[w[1]] = t;
          return true;
        }
        case spv::OpTypeSampler:
          types_[w[1]] = mk(op, 1);
          return true;
        case spv::OpTypeSampledImage:
          // Two rows against one for an image or a sampler, since the value pairs both. elem is
          // the image type, which imageTypeOf unwraps.
          types_[w[1]] = mk(op, 2, w[2]);
          return true;
        case spv::OpConstant:
        case spv::OpSpecConstant:
          // Specialization constants take the default value stored in the module. One word is
          // enough because wider types were refused above.
          return constant(w[2], w[1], {w[3]});
        case spv::OpConstantTrue:
        case spv::OpSpecConstantTrue:
          return constant(w[2], w[1], {1});
        case spv::OpConstantFalse:
        case spv::OpSpecConstantFalse:
          return constant(w[2], w[1], {0});
        case spv::OpConstantNull:
        case spv::OpUndef:
          // Undefined values become zeros, so every run gives the same result. An OpUndef inside a
          // function is handled here too, as this walk covers function bodies, and instruction()
          // then has nothing left to do for it.
          return constant(w[2], w[1], std::vector<uint32_t>(rowsOf(w[1]), 0));
        case spv::OpConstantComposite:
        case spv::OpSpecConstantComposite: {
          // Joins the flattened words of the parts in order, which gives the same row order as the
          // type: columns of a matrix, elements of an array, members of a struct.
          std::vector<uint32_t> v;
          for (uint32_t k = 3; k < len; ++k) {
            auto c = constVals_.find(w[k]);
            if (c == constVals_.end()) return fail("composite constant of non-constants");
            v.insert(v.end(), c->second.begin(), c->second.end());
          }
          return constant(w[2], w[1], v);
        }
        case spv::OpSpecConstantOp:
          return fail("OpSpecConstantOp is not supported");
        case spv::OpConstantSampler:
          return fail("constant samplers are not supported");
        default:
          return true;
      }
    });
  }

  // Gives the constant rows of its own and records what they must hold. Two ids with equal values
  // do not share rows. The result is always true, so callers can return it directly.
  bool constant(uint32_t id, uint32_t typeId, const std::vector<uint32_t>& values) {
    resultType_[id] = typeId;
    constVals_[id] = values;
    uint32_t r = alloc(uint32_t(values.size()));
    row_[id] = r;
    for (size_t i = 0; i < values.size(); ++i) p_.constants.push_back({r + uint32_t(i), values[i]});
    return true;
  }

  // The pointer to a whole variable or resource never changes, so its rows are filled as
  // constants: an offset, a slot, and zero in the third. Access chains start from these rows, and
  // specialize() recognizes direct variable accesses by finding the offset among the constants.
  uint32_t pointerConstant(uint32_t id, uint32_t offset, uint32_t slot) {
    uint32_t r = alloc(kPointerRows);
    row_[id] = r;
    p_.constants.push_back({r, offset});
    p_.constants.push_back({r + 1, slot});
    p_.constants.push_back({r + 2, 0});
    return r;
  }

  bool allocateVariables() {
    // Storage of lane variables first, in one range that each wave zeroes.
    p_.varBegin = p_.rows;
    // Gathered first because the variables are visited twice below. Variables local to functions
    // are found too, so they get fixed rows like the module-scope ones.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> vars;  // id, ptr type, storage, init
    bool ok = forEach([&](uint32_t op, const uint32_t* w, uint32_t len) {
      if (op == spv::OpVariable) vars.emplace_back(w[2], w[1], w[3], len > 4 ? w[4] : 0);
      return true;
    });
    if (!ok) return false;
    // The first visit allocates only the storage, and the second the pointers. If both were done
    // together, pointer rows would land between varBegin and varEnd and be zeroed with the
    // variables.
    std::vector<std::pair<uint32_t, uint32_t>> storageRow;
    for (auto& [id, ptrType, storage, init] : vars) {
      if (!laneStorage(storage)) continue;
      uint32_t pointee = types_[ptrType].elem;
      uint32_t rows = rowsOf(pointee);
      uint32_t r = alloc(rows);
      storageRow.push_back({id, r});
      laneVars_[id] = {r, storage, pointee};
    }
    p_.varEnd = p_.rows;
    size_t k = 0;
    for (auto& [id, ptrType, storage, init] : vars) {
      uint32_t pointee = types_[ptrType].elem;
      resultType_[id] = ptrType;
      PtrInfo info;
      info.storage = storage;
      info.type = pointee;
      info.explicitLayout = explicitStorage(storage);
      if (laneStorage(storage)) {
        // Both visits go through vars in the same order and apply the same storage test, so k
        // steps through storageRow in line with the lane variables.
        uint32_t r = storageRow[k++].second;
        pointerConstant(id, r, 0);
        // Only private variables are initialized from this list. The initializer of a function
        // variable becomes a store where the variable is declared, as it has to take effect each
        // time the function runs.
        if (storage == spv::StorageClassPrivate && init) {
          auto c = constVals_.find(init);
          if (c != constVals_.end())
            for (size_t i = 0; i < c->second.size(); ++i) p_.varInits.push_back({r + uint32_t(i), c->second[i]});
        }
        if (storage == spv::StorageClassInput || storage == spv::StorageClassOutput) {
          bool listed = false;
          for (uint32_t i : interface_) listed |= i == id;
          if (listed && !addInterface(id, pointee, r, storage == spv::StorageClassInput)) return false;
        }
      } else if (storage == spv::StorageClassWorkgroup) {
        // Shared memory is addressed in words, one per row of the type. Each variable starts where
        // the previous one ended, and sharedWords ends up as the total size.
        pointerConstant(id, p_.sharedWords, 0);
        p_.sharedWords += rowsOf(pointee);
      } else if (storage == spv::StorageClassUniform || storage == spv::StorageClassStorageBuffer ||
                 storage == spv::StorageClassUniformConstant) {
        if (!addResource(id, pointee, storage, info)) return false;
      } else {
        return fail("unsupported storage class " + std::to_string(storage));
      }
      // Stored last, because addResource may have marked the pointer as leading to a resource
      // array.
      ptrs_[id] = info;
    }
    return true;
  }

  // The lane variables that every wave stores whole before it can read them:
  // those the entry function's first block (which every lane of a wave runs)
  // stores straight through the variable before anything else names it, and
  // before any call (a callee may read module-scope variables). A word of an
  // instruction that equals a variable's id counts as naming it, literals too,
  // which can only keep a variable zeroed.
  bool findStoredFirst() {
    std::unordered_map<uint32_t, bool> decided;  // id -> stored first
    // emplace does not replace an entry, so the first event decides for each variable: once it has
    // been named, a later store cannot turn it into "stored first".
    auto name = [&](uint32_t id) {
      if (laneVars_.count(id)) decided.emplace(id, false);
    };
    bool inEntry = false, inBlock = false, done = false;
    bool ok = forEach([&](uint32_t op, const uint32_t* w, uint32_t len) {
      if (done) return true;
      if (op == spv::OpFunction) {
        inEntry = len > 2 && w[2] == entryId_;
        return true;
      }
      if (!inEntry) return true;
      if (op == spv::OpLabel) {
        // A second label means the first block is over. Later blocks may be skipped by some lanes,
        // so stores in them prove nothing.
        if (inBlock) done = true;
        inBlock = true;
        return true;
      }
      if (!inBlock) return true;
      switch (op) {
        case spv::OpBranch:
        case spv::OpBranchConditional:
        case spv::OpSwitch:
        case spv::OpReturn:
        case spv::OpReturnValue:
        case spv::OpKill:
        case spv::OpTerminateInvocation:
        case spv::OpUnreachable:
        case spv::OpFunctionEnd:
          done = true;
          return true;
        case spv::OpFunctionCall:
          // Function-local variables are left out because a callee can reach them only through a
          // pointer argument. Such an argument appears among the words of the call and is caught
          // by the loop at the end.
          for (const auto& [id, v] : laneVars_)
            if (v.storage != spv::StorageClassFunction) name(id);
          break;
        case spv::OpStore:
        case spv::OpVariable: {
          // A store of the whole variable: OpStore pointer value, or a local
          // variable's initializer.
          const uint32_t target = op == spv::OpStore ? (len > 1 ? w[1] : 0) : (len > 4 ? w[2] : 0);
          // The other operands are marked before the target is decided. The result id of a
          // declaration is passed over, since declaring a variable does not read it.
          for (uint32_t k = 1; k < len; ++k)
            if (w[k] != target && !(op == spv::OpVariable && k == 2)) name(w[k]);
          auto v = laneVars_.find(target);
          if (v != laneVars_.end() && coversWhole(v->second.type)) decided.emplace(target, true);
          return true;
        }
        default:
          break;
      }
      for (uint32_t k = 1; k < len; ++k) name(w[k]);
      return true;
    });
    if (!ok) return false;
    for (const auto& [id, first] : decided)
      if (first) p_.storedFirst.push_back({laneVars_[id].row, rowsOf(laneVars_[id].type)});
    // The entries come out of a hash map in no fixed order; sorting them by first row makes the
    // list the same on every decode.
    std::sort(p_.storedFirst.begin(), p_.storedFirst.end());
    return true;
  }

  // Whether a store of a value of type t writes every row of it.
  bool coversWhole(uint32_t t) {
    // Lists the rows a store would write, without a byte layout, and looks for any the list leaves
    // out. Such a row would keep its old contents if the variable were not zeroed.
    std::vector<uint32_t> offs;
    flatten(t, Layout{}, false, 0, offs);
    std::vector<bool> seen(rowsOf(t), false);
    for (uint32_t o : offs)
      if (o < seen.size()) seen[o] = true;
    return std::find(seen.begin(), seen.end(), false) == seen.end();
  }

  // Describes one input or output for linking and interpolation. Structs are refused, so each
  // entry stands for a single scalar, vector, matrix or array starting at row.
  bool addInterface(uint32_t id, uint32_t pointee, uint32_t row, bool input) {
    const Deco& d = decos_[id];
    if (types_[pointee].op == spv::OpTypeStruct) return fail("block interface variables are not supported");
    InterfaceVar v;
    v.location = d.location == ~0u ? 0 : d.location;
    v.builtin = d.builtin;
    v.row = row;
    v.rows = rowsOf(pointee);
    // Strips arrays, matrices and vectors down to the scalar, which decides the component type.
    // Anything that is neither a float nor signed, booleans included, is reported as Uint.
    uint32_t t = pointee;
    while (types_[t].op == spv::OpTypeArray || types_[t].op == spv::OpTypeVector || types_[t].op == spv::OpTypeMatrix)
      t = types_[t].elem;
    v.type = types_[t].op == spv::OpTypeFloat ? ComponentType::Float
             : types_[t].isSigned             ? ComponentType::Sint
                                              : ComponentType::Uint;
    // Integers cannot be interpolated, so they are flat even without the decoration.
    v.interp = d.flat || types_[t].op != spv::OpTypeFloat ? Interp::Flat
               : d.noperspective                          ? Interp::Linear
                                                          : Interp::Perspective;
    v.sampleRate = d.sample;
    std::string sem = d.semantic;
    // Splits the trailing digits off the semantic, so "TEXCOORD12" becomes "TEXCOORD" with index
    // 12, and a name without digits gets index 0. The name is put in upper case because HLSL
    // semantics ignore case.
    size_t end = sem.size();
    while (end > 0 && sem[end - 1] >= '0' && sem[end - 1] <= '9') --end;
    v.semantic = sem.substr(0, end);
    for (char& c : v.semantic) c = char(toupper(uint8_t(c)));
    v.semanticIndex = end < sem.size() ? uint32_t(std::stoul(sem.substr(end))) : 0;
    if (v.builtin == spv::BuiltInFragDepth) p_.writesDepth = true;
    (input ? p_.inputs : p_.outputs).push_back(v);
    return true;
  }

  // Works out what a resource variable is and reserves slots for it. info is changed for arrays,
  // so the caller must store it after this call.
  bool addResource(uint32_t id, uint32_t pointee, uint32_t storage, PtrInfo& info) {
    const Deco& d = decos_[id];
    ResourceUse r;
    if (d.binding == ~0u) return fail("resource without a binding");
    // The binding number carries both register class and register. With N registers per class,
    // binding 2N + 3 is register 3 of class 2. The descriptor set is taken as the register space.
    uint32_t cls = d.binding / kRegistersPerClass;
    if (cls > uint32_t(RegisterClass::UCounter)) return fail("resource binding outside the register classes");
    r.cls = RegisterClass(cls);
    r.reg = d.binding % kRegistersPerClass;
    r.space = d.set;
    uint32_t t = pointee;
    if (types_[t].op == spv::OpTypeArray) {
      r.count = types_[t].count;
      t = types_[t].elem;
      // Tells accessChain that the first index picks a slot and is not part of an address.
      info.resourceArray = true;
    } else if (types_[t].op == spv::OpTypeRuntimeArray && storage == spv::StorageClassUniformConstant) {
      return fail("unbounded resource arrays are not supported");
    }
    const TypeInfo& ty = types_[t];
    if (ty.op == spv::OpTypeSampler) {
      r.kind = ResourceKind::Sampler, r.slotKind = SlotKind::Sampler;
    } else if (ty.op == spv::OpTypeImage) {
      // Buffer images are told apart by their dimension first, so they are TexelBuffer whether
      // sampled or storage. For the rest, a sampled value of 2 marks an image used without a
      // sampler.
      r.kind = ty.dim == spv::DimBuffer ? ResourceKind::TexelBuffer
               : ty.sampled == 2        ? ResourceKind::StorageImage
                                        : ResourceKind::Texture;
      r.slotKind = SlotKind::Image;
    } else if (ty.op == spv::OpTypeSampledImage) {
      return fail("combined image samplers are not supported");
    } else {
      // Two encodings mean a storage buffer: the StorageBuffer class, or a struct decorated
      // BufferBlock in the Uniform class. What remains is a constant buffer.
      r.kind = storage == spv::StorageClassStorageBuffer || decos_[t].bufferBlock ? ResourceKind::StorageBuffer
                                                                                  : ResourceKind::ConstantBuffer;
      r.slotKind = SlotKind::Buffer;
    }
    // Slots are numbered separately for each slot kind, and an array takes a run of them. If 3
    // image slots are in use, an array of 4 images gets slots 3 to 6 and the counter moves to 7.
    r.firstSlot = p_.slots[int(r.slotKind)];
    p_.slots[int(r.slotKind)] += r.count;
    p_.resources.push_back(r);
    pointerConstant(id, 0, r.firstSlot);
    return true;
  }

  // Function parameters, block labels, phis and result rows, before translation.
  bool collectFunctions() {
    // Functions and blocks are numbered in the order they appear. translateFunctions appends them
    // in the same order, and the indices in calls and edges depend on the two walks agreeing.
    uint32_t fnCount = 0;
    uint32_t blockCount = 0;
    uint32_t currentLabel = 0;
    return forEach([&](uint32_t op, const uint32_t* w, uint32_t len) {
      switch (op) {
        case spv::OpFunction:
          functionIndex_[w[2]] = fnCount++;
          return true;
        case spv::OpLabel:
          blockIndex_[w[1]] = blockCount++;
          currentLabel = w[1];
          return true;
        case spv::OpVariable:
          return true;  // rows made in allocateVariables
        case spv::OpPhi: {
          Phi phi;
          resultType_[w[2]] = w[1];
          phi.rows = rowsOf(w[1]);
          phi.dstRow = resultRow(w[2], w[1]);
          // SPIR-V lists each pair as value, then parent block; the pair is stored the other way
          // round. Values may be defined later in the module, as on a loop's back edge, so ids are
          // kept and turned into rows in addEdge.
          for (uint32_t k = 3; k + 1 < len; k += 2) phi.incoming.push_back({w[k + 1], w[k]});
          phis_[currentLabel].push_back(phi);
          return true;
        }
        default:
          break;
      }
      bool hasResult = false, hasType = false;
      spv::HasResultAndType(spv::Op(op), &hasResult, &hasType);
      // Ids that already have rows, such as constants and undefined values, are left as they are.
      // Function parameters get theirs here, and calls later copy arguments into those rows.
      if (hasResult && hasType && len >= 3 && !row_.count(w[2])) {
        resultType_[w[2]] = w[1];
        resultRow(w[2], w[1]);
      }
      return true;
    });
  }

  // Returns the rows of an id, allocating them on first use, so asking again is harmless. At least
  // one row is reserved, which gives even the result of a void call a place other than row 0.
  uint32_t resultRow(uint32_t id, uint32_t typeId) {
    auto it = row_.find(id);
    if (it != row_.end()) return it->second;
    uint32_t rows = std::max(rowsOf(typeId), 1u);
    uint32_t r = alloc(rows);
    row_[id] = r;
    maxResult_ = std::max(maxResult_, rows);
    return r;
  }

  // Row 0 stands for a missing operand and holds zeros, so an absent or unknown id reads as 0.
  uint32_t rowOf(uint32_t id) {
    auto it = row_.find(id);
    return it == row_.end() ? 0 : it->second;
  }
  uint32_t rowsOfValue(uint32_t id) { return rowsOf(resultType_[id]); }
  const TypeInfo& typeOfValue(uint32_t id) { return types_[resultType_[id]]; }

  // Appends an instruction and returns it for the caller to fill in. The reference points into
  // p_.code and is good only until the next emit, which may move the vector. Scratch space is
  // raised to the result's rows plus 3.
  Instr& emit(Handler fn, uint32_t op, uint32_t dst = 0, uint32_t n = 0) {
    Instr in;
    in.fn = fn;
    in.op = op;
    in.dst = dst;
    in.n = n;
    p_.code.push_back(in);
    maxTemp_ = std::max(maxTemp_, n + 3);
    return p_.code.back();
  }

  // Position of the translation within a function. block is null between a terminator and the next
  // label, which is how an instruction outside a block is noticed.
  struct FnState {
    uint32_t index = 0;
    uint32_t returnType = 0;
    Block* block = nullptr;
    uint32_t label = 0;
  };

  bool translateFunctions() {
    FnState fs;
    Function* fn = nullptr;
    // Parameters are rows of their own; calls copy arguments into them.
    bool inFunction = false;
    uint32_t op = 0;
    return forEach([&](uint32_t opcode, const uint32_t* w, uint32_t len) -> bool {
      op = opcode;
      if (op == spv::OpFunction) {
        inFunction = true;
        p_.functions.emplace_back();
        fn = &p_.functions.back();
        fn->firstBlock = uint32_t(p_.blocks.size());
        fs = FnState{};
        fs.returnType = w[1];
        // Returned values get rows that belong to the function rather than to a call site. A void
        // function has none.
        if (rowsOf(w[1])) {
          fn->resultRows = rowsOf(w[1]);
          fn->resultRow = alloc(fn->resultRows);
        }
        return true;
      }
      if (!inFunction) return true;
      if (op == spv::OpFunctionEnd) {
        fn->blockCount = uint32_t(p_.blocks.size()) - fn->firstBlock;
        inFunction = false;
        return true;
      }
      if (op == spv::OpFunctionParameter) {
        uint32_t t = w[1];
        // A pointer parameter has no variable behind it while decoding, so its description comes
        // from the pointer type alone. The actual address arrives in its rows at each call.
        if (types_[t].op == spv::OpTypePointer) {
          PtrInfo info;
          info.storage = types_[t].storage;
          info.type = types_[t].elem;
          info.explicitLayout = explicitStorage(info.storage);
          ptrs_[w[2]] = info;
        }
        return true;
      }
      if (op == spv::OpLabel) {
        p_.blocks.emplace_back();
        fs.block = &p_.blocks.back();
        fs.block->first = uint32_t(p_.code.size());
        fs.label = w[1];
        return true;
      }
      if (!fs.block) return fail("instruction outside a block");
      if (!instruction(op, w, len, fs)) return false;
      if (fs.block && fs.block->term != Term::Unreachable) {
        fs.block->count = uint32_t(p_.code.size()) - fs.block->first;
      }
      return true;
    });
  }

  // Adds one edge and the copies that the target's phis need when entered from fromLabel. Edges
  // are appended one after another, and callers count on that: a block stores the index of its
  // first edge and a number of edges.
  uint32_t addEdge(uint32_t fromLabel, uint32_t toLabel) {
    Edge e;
    e.target = blockIndex_[toLabel];
    auto it = phis_.find(toLabel);
    if (it != phis_.end()) {
      e.copies = uint32_t(p_.pool.size());
      uint32_t rows = 0;
      for (const Phi& phi : it->second) {
        for (auto& [parent, value] : phi.incoming) {
          if (parent != fromLabel) continue;
          // Each copy is three pool words: source row, destination row, row count. A phi has one
          // value per parent, so the search ends at the first match.
          p_.pool.push_back(rowOf(value));
          p_.pool.push_back(phi.dstRow);
          p_.pool.push_back(phi.rows);
          rows += phi.rows;
          ++e.copyCount;
          break;
        }
      }
      // Phi copies take effect together, so there must be scratch room for all their rows at once.
      maxTemp_ = std::max(maxTemp_, rows + 1);
      const uint32_t* c = p_.pool.data() + e.copies;
      // apart means that no copy writes a row another copy reads, so they can be done one by one.
      // A swap of rows 10 and 11 is the typical counterexample: writing 10 first would destroy the
      // source of the second copy. A copy onto itself changes nothing and is not counted.
      e.apart = true;
      for (uint32_t k = 0; k < e.copyCount; ++k)
        for (uint32_t j = 0; j < e.copyCount; ++j) {
          const uint32_t dst = c[3 * k + 1], src = c[3 * j], n = c[3 * k + 2], m = c[3 * j + 2];
          if (dst < src + m && src < dst + n && !(k == j && dst == src)) e.apart = false;
        }
    }
    p_.edges.push_back(e);
    return uint32_t(p_.edges.size() - 1);
  }

  // Fixes the block's instruction count and clears the pointer, so anything before the next label
  // is an error. Edges, condition and cases must therefore be set before this call.
  void endBlock(FnState& fs, Term t) {
    fs.block->count = uint32_t(p_.code.size()) - fs.block->first;
    fs.block->term = t;
    fs.block = nullptr;
  }

  // Row offset of a composite member path, and the member's type.
  bool compositeOffset(uint32_t t, const uint32_t* idx, uint32_t count, uint32_t& off, uint32_t& outType) {
    // Adds up the rows that precede the selected member at each level. In a struct of a
    // four-component vector and an array of two three-component vectors, the path 1, 1, 2 gives 4
    // + 3 + 2 = 9 and ends at a scalar. The indices are literals, so one out of range fails the
    // decode and is not clamped.
    off = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const TypeInfo& ty = types_[t];
      uint32_t i = idx[k];
      switch (ty.op) {
        case spv::OpTypeStruct:
          if (i >= ty.members.size()) return fail("composite index out of range");
          for (uint32_t m = 0; m < i; ++m) off += rowsOf(ty.members[m]);
          t = ty.members[i];
          break;
        case spv::OpTypeArray:
        case spv::OpTypeVector:
        case spv::OpTypeMatrix:
          if (i >= ty.count) return fail("composite index out of range");
          off += i * rowsOf(ty.elem);
          t = ty.elem;
          break;
        default:
          return fail("composite index into a scalar");
      }
    }
    outType = t;
    return true;
  }

  // Folds a chain into one constant offset plus a list of terms for the indices known only at run
  // time. The type and layout reached are recorded for the new pointer, so chains can start from
  // other chains.
  bool accessChain(const uint32_t* w, uint32_t len) {
    uint32_t result = w[2], base = w[3];
    auto bi = ptrs_.find(base);
    if (bi == ptrs_.end()) return fail("access chain on an unknown pointer");
    PtrInfo info = bi->second;
    const bool expl = info.explicitLayout;
    uint32_t t = info.type;
    Layout lay = info.layout;
    uint32_t constOff = 0;
    std::vector<uint32_t> terms;
    uint32_t slotRow = 0, slotClamp = 0, constSlot = 0;
    uint32_t k = 4;
    // The first index into a resource array picks a slot and adds nothing to the offset. A
    // constant index is clamped to the last element. A dynamic one is passed as row + 1, so that 0
    // can mean "no slot index".
    if (info.resourceArray && k < len) {
      const TypeInfo& arr = types_[t];
      auto c = constVals_.find(w[k]);
      if (c != constVals_.end())
        constSlot = std::min(c->second[0], arr.count - 1);
      else
        slotRow = rowOf(w[k]) + 1, slotClamp = arr.count;
      t = arr.elem;
      ++k;
      // Cleared so that a chain built on this pointer treats its first index as an ordinary one.
      info.resourceArray = false;
    }
    for (; k < len; ++k) {
      const TypeInfo ty = types_[t];
      auto c = constVals_.find(w[k]);
      bool isConst = c != constVals_.end();
      uint32_t ci = isConst ? c->second[0] : 0;
      uint32_t stride = 0, clampTo = 0;
      switch (ty.op) {
        case spv::OpTypeStruct:
          // Members differ in type and offset, so the index has to be known while decoding.
          if (!isConst || ci >= ty.members.size()) return fail("bad struct index in access chain");
          if (expl) {
            constOff += memberDeco(t, ci).offset;
          } else {
            for (uint32_t m = 0; m < ci; ++m) constOff += rowsOf(ty.members[m]);
          }
          // The member's own decorations replace the layout carried so far.
          lay = memberLayout(t, ci);
          t = ty.members[ci];
          continue;
        case spv::OpTypeArray:
        case spv::OpTypeRuntimeArray:
          stride = expl ? decos_[t].arrayStride : rowsOf(ty.elem);
          // A runtime array has no length to clamp to here, which 0 expresses.
          clampTo = ty.op == spv::OpTypeArray ? ty.count : 0;
          lay.vecStride = 4;
          t = ty.elem;
          break;
        case spv::OpTypeMatrix:
          // Indexing a matrix picks a column. In a row-major matrix neighbouring columns are 4
          // bytes apart and the components of a column a whole stride. With stride 16, column 2
          // component 1 is at 2 * 4 + 16 = 24; column-major, it is at 2 * 16 + 4 = 36.
          stride = expl ? (lay.rowMajor ? 4 : lay.matrixStride) : rowsOf(ty.elem);
          clampTo = ty.count;
          lay.vecStride = expl ? (lay.rowMajor ? lay.matrixStride : 4) : 1;
          t = ty.elem;
          break;
        case spv::OpTypeVector:
          stride = expl ? lay.vecStride : 1;
          clampTo = ty.count;
          t = ty.elem;
          break;
        default:
          return fail("access chain into a scalar");
      }
      if (isConst) {
        // A constant index past the end is moved to the last element, so index 7 into 4 elements
        // reads element 3. The same bound goes into the pool for dynamic indices.
        if (clampTo && ci >= clampTo) ci = clampTo - 1;
        constOff += ci * stride;
      } else {
        // Each term is three words: the row of the index, its stride and its bound. The number of
        // terms goes into b, and the slot bound follows the last term.
        terms.push_back(rowOf(w[k]));
        terms.push_back(stride);
        terms.push_back(clampTo);
      }
    }
    PtrInfo out = info;
    out.type = t;
    out.layout = lay;
    ptrs_[result] = out;
    Instr& in = emit(ops::accessChain, spv::OpAccessChain, rowOf(result), kPointerRows);
    in.a = rowOf(base);
    in.b = uint32_t(terms.size() / 3);
    in.c = constOff;
    in.d = slotRow;
    in.extra = uint32_t(p_.pool.size());
    p_.pool.insert(p_.pool.end(), terms.begin(), terms.end());
    p_.pool.push_back(slotClamp);
    if (constSlot) {
      // A constant slot index: add it to the base slot through a constant row.
      uint32_t r = alloc(1);
      // The handler takes a slot index only from a row, so the constant gets one, in the same row
      // + 1 form as a dynamic index. Its bound is the index plus 1, as it was clamped above. Index
      // 0 needs none of this, as it leaves the slot unchanged.
      p_.constants.push_back({r, constSlot});
      in.d = r + 1;
      p_.pool.back() = constSlot + 1;
    }
    return true;
  }

  bool load(uint32_t dst, uint32_t typeId, uint32_t ptr) {
    auto it = ptrs_.find(ptr);
    if (it == ptrs_.end()) return fail("load through an unknown pointer");
    const PtrInfo& info = it->second;
    uint32_t rows = rowsOf(typeId);
    // Images and samplers are handles, not memory, so there are no offsets to list.
    if (info.storage == spv::StorageClassUniformConstant) {
      Instr& in = emit(ops::loadHandle, spv::OpLoad, dst, rows);
      in.a = rowOf(ptr);
      return true;
    }
    std::vector<uint32_t> offs;
    flatten(typeId, info.layout, info.explicitLayout, 0, offs);
    // The storage class decides where the offsets apply: register rows, shared words or buffer
    // bytes. Any other class has no handler and fails.
    Handler h = laneStorage(info.storage)                    ? ops::loadLane
                : info.storage == spv::StorageClassWorkgroup ? ops::loadShared
                : explicitStorage(info.storage)              ? ops::loadBuffer
                                                             : nullptr;
    if (!h) return fail("load from unsupported storage");
    Instr& in = emit(h, spv::OpLoad, dst, rows);
    in.a = rowOf(ptr);
    in.extra = poolOffsets(offs);
    return true;
  }

  bool store(uint32_t ptr, uint32_t value) {
    auto it = ptrs_.find(ptr);
    if (it == ptrs_.end()) return fail("store through an unknown pointer");
    const PtrInfo& info = it->second;
    std::vector<uint32_t> offs;
    // The offsets come from the pointee type, and the value's rows are matched with them in order.
    // Besides OpStore, variable initializers and OpCopyMemory go through here.
    flatten(info.type, info.layout, info.explicitLayout, 0, offs);
    Handler h = laneStorage(info.storage)                    ? ops::storeLane
                : info.storage == spv::StorageClassWorkgroup ? ops::storeShared
                : explicitStorage(info.storage)              ? ops::storeBuffer
                                                             : nullptr;
    if (!h) return fail("store to unsupported storage");
    Instr& in = emit(h, spv::OpStore);
    in.a = rowOf(ptr);
    in.b = rowOf(value);
    in.c = uint32_t(offs.size());
    in.extra = poolOffsets(offs);
    maxTemp_ = std::max(maxTemp_, in.c + 1);
    return true;
  }

  uint32_t imageInfo(uint32_t imageType) {
    const TypeInfo& t = types_[imageType];
    // Packs the image type into one word: dimension in bits 0 to 3, arrayed in bit 4, multisampled
    // in bit 5, depth in bit 6. A 2D array (dimension 1) gives 17, and 81 as a depth image. A
    // depth value of 2, "not stated", leaves bit 6 clear.
    return t.dim | t.arrayed << 4 | t.ms << 5 | (t.depth == 1 ? 1u : 0u) << 6;
  }

  // Builds the pool record of an image instruction. operandsAt: first word after
  // the coordinate (and dref) operands, or 0 when there are none.
  uint32_t imageRecord(uint32_t imageType, uint32_t coord, uint32_t dref, uint32_t comp, const uint32_t* w,
                       uint32_t len, uint32_t operandsAt) {
    // All fields start at 0, which as a row number means the operand is absent, so handlers can
    // tell what was given.
    uint32_t f[13] = {};
    f[ops::kInfo] = imageInfo(imageType);
    f[ops::kCoords] = rowOf(coord);
    f[ops::kDref] = dref ? rowOf(dref) : 0;
    f[ops::kComp] = comp ? rowOf(comp) : 0;
    if (operandsAt && operandsAt < len) {
      uint32_t mask = w[operandsAt];
      f[ops::kMask] = mask;
      uint32_t k = operandsAt + 1;
      // Takes the next operand id and returns its row. Past the end of the instruction it returns
      // 0 and does not read on.
      auto next = [&]() { return k < len ? rowOf(w[k++]) : 0u; };
      // Operands follow the mask in the order of its bits, lowest first, so these lines must stay
      // in this order; moving one would hand later fields the wrong ids. A gradient takes two
      // words.
      if (mask & spv::ImageOperandsBiasMask) f[ops::kBias] = next();
      if (mask & spv::ImageOperandsLodMask) f[ops::kLod] = next();
      if (mask & spv::ImageOperandsGradMask) f[ops::kGradX] = next(), f[ops::kGradY] = next();
      if (mask & spv::ImageOperandsConstOffsetMask) f[ops::kOffset] = next();
      if (mask & spv::ImageOperandsOffsetMask) f[ops::kOffset] = next();
      // The value is not recorded, but its word has to be consumed for the sample and minimum
      // level operands after it to line up.
      if (mask & spv::ImageOperandsConstOffsetsMask) next();
      if (mask & spv::ImageOperandsSampleMask) f[ops::kSample] = next();
      if (mask & spv::ImageOperandsMinLodMask) f[ops::kMinLod] = next();
    }
    uint32_t at = uint32_t(p_.pool.size());
    p_.pool.insert(p_.pool.end(), f, f + 13);
    return at;
  }

  // Accepts an image as well as a sampled image and returns the image type for both.
  uint32_t imageTypeOf(uint32_t value) {
    uint32_t t = resultType_[value];
    if (types_[t].op == spv::OpTypeSampledImage) t = types_[t].elem;
    return t;
  }

  bool ext(uint32_t dst, uint32_t typeId, uint32_t inst, const uint32_t* args, uint32_t nargs) {
    using namespace h;
    // Result rows. The handlers are told this count, so functions that reduce a vector to one
    // value need the operand's size passed separately, in c.
    const uint32_t n = rowsOf(typeId);
    auto a0 = nargs > 0 ? rowOf(args[0]) : 0, a1 = nargs > 1 ? rowOf(args[1]) : 0, a2 = nargs > 2 ? rowOf(args[2]) : 0;
    auto simple = [&](Handler fn) {
      // Extended instruction numbers overlap the core opcodes. Those fit in 16 bits, so setting
      // bit 16 keeps the two ranges apart.
      Instr& in = emit(fn, 0x10000 | inst, dst, n);
      in.a = a0, in.b = a1, in.c = a2;
      return true;
    };
    // Operand rows: vectors of the first argument (for length and friends).
    const uint32_t argRows = nargs > 0 ? rowsOfValue(args[0]) : 0;
    switch (inst) {
      case GLSLstd450Round:
        return simple(un<float, roundAway>);
      case GLSLstd450RoundEven:
        return simple(un<float, roundEven>);
      case GLSLstd450Trunc:
        return simple(un<float, trunc_>);
      case GLSLstd450FAbs:
        return simple(un<float, fabs_>);
      case GLSLstd450SAbs:
        return simple(un<uint32_t, sabs>);
      case GLSLstd450FSign:
        return simple(un<float, fsign>);
      case GLSLstd450SSign:
        return simple(un<uint32_t, ssign>);
      case GLSLstd450Floor:
        return simple(un<float, floor_>);
      case GLSLstd450Ceil:
        return simple(un<float, ceil_>);
      case GLSLstd450Fract:
        return simple(un<float, fract>);
      case GLSLstd450Radians:
        return simple(un<float, radians>);
      case GLSLstd450Degrees:
        return simple(un<float, degrees>);
      case GLSLstd450Sin:
        return simple(wideUn<&math::Wide::sin>);
      case GLSLstd450Cos:
        return simple(wideUn<&math::Wide::cos>);
      case GLSLstd450Tan:
        return simple(wideUn<&math::Wide::tan>);
      case GLSLstd450Asin:
        return simple(wideUn<&math::Wide::asin>);
      case GLSLstd450Acos:
        return simple(wideUn<&math::Wide::acos>);
      case GLSLstd450Atan:
        return simple(wideUn<&math::Wide::atan>);
      case GLSLstd450Sinh:
        return simple(un<float, sinh_>);
      case GLSLstd450Cosh:
        return simple(un<float, cosh_>);
      case GLSLstd450Tanh:
        return simple(un<float, tanh_>);
      case GLSLstd450Asinh:
        return simple(un<float, asinh_>);
      case GLSLstd450Acosh:
        return simple(un<float, acosh_>);
      case GLSLstd450Atanh:
        return simple(un<float, atanh_>);
      case GLSLstd450Atan2:
        return simple(wideBin<&math::Wide::atan2>);
      case GLSLstd450Pow:
        return simple(wideBin<&math::Wide::pow>);
      case GLSLstd450Exp:
        return simple(wideUn<&math::Wide::exp>);
      case GLSLstd450Log:
        return simple(wideUn<&math::Wide::log>);
      case GLSLstd450Exp2:
        return simple(wideUn<&math::Wide::exp2>);
      case GLSLstd450Log2:
        return simple(wideUn<&math::Wide::log2>);
      case GLSLstd450Sqrt:
        return simple(un<float, sqrt_>);
      case GLSLstd450InverseSqrt:
        return simple(un<float, rsqrt>);
      case GLSLstd450Determinant: {
        Instr& in = emit(ops::determinant, 0x10000 | inst, dst, n);
        // The result of a determinant is a single row, so the size of the matrix travels in c, as
        // its column count.
        in.a = a0, in.c = typeOfValue(args[0]).count;
        return true;
      }
      case GLSLstd450MatrixInverse: {
        Instr& in = emit(ops::inverse, 0x10000 | inst, dst, n);
        in.a = a0, in.c = typeOfValue(args[0]).count;
        return true;
      }
      case GLSLstd450ModfStruct:
        return simple(ops::modfStruct);
      case GLSLstd450FrexpStruct:
        return simple(ops::frexpStruct);
      case GLSLstd450Ldexp:
        return simple(ops::ldexp);
      case GLSLstd450FMin:
      case GLSLstd450NMin:
        return simple(bin<float, fmin_>);
      case GLSLstd450FMax:
      case GLSLstd450NMax:
        return simple(bin<float, fmax_>);
      case GLSLstd450UMin:
        return simple(bin<uint32_t, umin>);
      case GLSLstd450UMax:
        return simple(bin<uint32_t, umax>);
      case GLSLstd450SMin:
        return simple(bin<uint32_t, smin>);
      case GLSLstd450SMax:
        return simple(bin<uint32_t, smax>);
      case GLSLstd450FClamp:
      case GLSLstd450NClamp:
        return simple(tri<float, fclamp>);
      case GLSLstd450UClamp:
        return simple(tri<uint32_t, uclamp>);
      case GLSLstd450SClamp:
        return simple(tri<uint32_t, sclamp>);
      case GLSLstd450FMix:
        return simple(tri<float, fmix>);
      case GLSLstd450Step:
        return simple(bin<float, step>);
      case GLSLstd450SmoothStep:
        return simple(tri<float, smoothstep>);
      case GLSLstd450Fma:
        return simple(tri<float, fma_>);
      case GLSLstd450PackHalf2x16:
        return simple(ops::packHalf2x16);
      case GLSLstd450UnpackHalf2x16:
        return simple(ops::unpackHalf2x16);
      case GLSLstd450Length: {
        Instr& in = emit(ops::length, 0x10000 | inst, dst, n);
        in.a = a0, in.c = argRows;
        return true;
      }
      case GLSLstd450Distance: {
        Instr& in = emit(ops::distance, 0x10000 | inst, dst, n);
        in.a = a0, in.b = a1, in.c = argRows;
        return true;
      }
      case GLSLstd450Cross:
        return simple(ops::cross);
      case GLSLstd450Normalize:
        return simple(ops::normalize);
      case GLSLstd450FaceForward:
        return simple(ops::faceForward);
      case GLSLstd450Reflect:
        return simple(ops::reflect);
      case GLSLstd450Refract:
        return simple(ops::refract);
      case GLSLstd450FindILsb:
        return simple(un<uint32_t, findLsb>);
      case GLSLstd450FindSMsb:
        return simple(un<uint32_t, findSMsb>);
      case GLSLstd450FindUMsb:
        return simple(un<uint32_t, findUMsb>);
      default:
        return fail("unsupported GLSL.std.450 instruction " + std::to_string(inst));
    }
  }

  bool instruction(uint32_t op, const uint32_t* w, uint32_t len, FnState& fs) {
    using namespace h;
    // Reads words 1 and 2 as result type and result id, which holds for instructions with a
    // result. For stores, image writes and branches these words mean something else, and their
    // cases do not use dst and n.
    const uint32_t dst = len > 2 ? rowOf(w[2]) : 0;
    const uint32_t n = len > 1 ? rowsOf(w[1]) : 0;
    // Row of operand word k, or row 0 when the instruction is shorter than that. This lets
    // simple() fill three operands for unary instructions too.
    auto A = [&](uint32_t k) { return k < len ? rowOf(w[k]) : 0u; };
    auto simple = [&](Handler fn) {
      Instr& in = emit(fn, op, dst, n);
      in.a = A(3), in.b = A(4), in.c = A(5);
      return true;
    };
    switch (op) {
      // None of these emits code. Phis have become copies on the edges, and undefined values were
      // given zero rows when the module was collected.
      case spv::OpNop:
      case spv::OpLine:
      case spv::OpNoLine:
      case spv::OpSelectionMerge:
      case spv::OpLoopMerge:
      case spv::OpControlBarrier:
      case spv::OpMemoryBarrier:
      case spv::OpLifetimeStart:
      case spv::OpLifetimeStop:
      case spv::OpPhi:
      case spv::OpUndef:
      case spv::OpExtInstImport:
        return true;
      case spv::OpVariable:
        // A variable declared with an initializer acts as a store at this point.
        if (len > 4 && laneStorage(w[3])) return store(w[2], w[4]);
        return true;
      case spv::OpFAdd:
        return simple(bin<float, fadd>);
      case spv::OpFSub:
        return simple(bin<float, fsub>);
      case spv::OpFMul:
        return simple(bin<float, fmul>);
      case spv::OpFDiv:
        return simple(bin<float, fdiv>);
      case spv::OpFRem:
        return simple(bin<float, frem>);
      case spv::OpFMod:
        return simple(bin<float, fmodGlsl>);
      case spv::OpFNegate:
        return simple(un<float, fneg>);
      case spv::OpIAdd:
        return simple(bin<uint32_t, iadd>);
      case spv::OpISub:
        return simple(bin<uint32_t, isub>);
      case spv::OpIMul:
        return simple(bin<uint32_t, imul>);
      case spv::OpUDiv:
        return simple(bin<uint32_t, udiv>);
      case spv::OpSDiv:
        return simple(bin<uint32_t, sdiv>);
      case spv::OpUMod:
        return simple(bin<uint32_t, umod>);
      case spv::OpSRem:
        return simple(bin<uint32_t, srem>);
      case spv::OpSMod:
        return simple(bin<uint32_t, smod>);
      case spv::OpSNegate:
        return simple(un<uint32_t, ineg>);
      case spv::OpShiftLeftLogical:
        return simple(bin<uint32_t, shl>);
      case spv::OpShiftRightLogical:
        return simple(bin<uint32_t, shr>);
      case spv::OpShiftRightArithmetic:
        return simple(bin<uint32_t, sar>);
      case spv::OpBitwiseOr:
        return simple(bin<uint32_t, bor>);
      case spv::OpBitwiseAnd:
        return simple(bin<uint32_t, band>);
      case spv::OpBitwiseXor:
        return simple(bin<uint32_t, bxor>);
      case spv::OpNot:
        return simple(un<uint32_t, bnot>);
      case spv::OpBitCount:
        return simple(un<uint32_t, bitcount>);
      case spv::OpBitReverse:
        return simple(un<uint32_t, bitrev>);
      case spv::OpBitFieldInsert: {
        Instr& in = emit(ops::bitfieldInsert, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = A(5), in.d = A(6);
        return true;
      }
      case spv::OpBitFieldSExtract:
      case spv::OpBitFieldUExtract: {
        Instr& in = emit(ops::bitfieldExtract, op, dst, n);
        // Signed and unsigned extraction share a handler; d is 1 when the sign is to be extended.
        in.a = A(3), in.b = A(4), in.c = A(5), in.d = op == spv::OpBitFieldSExtract;
        return true;
      }
      case spv::OpLogicalNot:
        return simple(un<uint32_t, lnot>);
      case spv::OpLogicalOr:
        return simple(bin<uint32_t, lor>);
      case spv::OpLogicalAnd:
        return simple(bin<uint32_t, land>);
      case spv::OpLogicalEqual:
        return simple(bin<uint32_t, leq>);
      case spv::OpLogicalNotEqual:
        return simple(bin<uint32_t, lxor>);
      case spv::OpIEqual:
        return simple(cmp<uint32_t, ieq>);
      case spv::OpINotEqual:
        return simple(cmp<uint32_t, ine>);
      case spv::OpUGreaterThan:
        return simple(cmp<uint32_t, ugt>);
      case spv::OpUGreaterThanEqual:
        return simple(cmp<uint32_t, uge>);
      case spv::OpULessThan:
        return simple(cmp<uint32_t, ult>);
      case spv::OpULessThanEqual:
        return simple(cmp<uint32_t, ule>);
      case spv::OpSGreaterThan:
        return simple(cmp<uint32_t, sgt>);
      case spv::OpSGreaterThanEqual:
        return simple(cmp<uint32_t, sge>);
      case spv::OpSLessThan:
        return simple(cmp<uint32_t, slt>);
      case spv::OpSLessThanEqual:
        return simple(cmp<uint32_t, sle>);
      case spv::OpFOrdEqual:
        return simple(cmp<float, foeq>);
      case spv::OpFOrdNotEqual:
        return simple(cmp<float, fone>);
      case spv::OpFOrdLessThan:
        return simple(cmp<float, folt>);
      case spv::OpFOrdGreaterThan:
        return simple(cmp<float, fogt>);
      case spv::OpFOrdLessThanEqual:
        return simple(cmp<float, fole>);
      case spv::OpFOrdGreaterThanEqual:
        return simple(cmp<float, foge>);
      case spv::OpFUnordEqual:
        return simple(cmp<float, fueq>);
      case spv::OpFUnordNotEqual:
        return simple(cmp<float, fune>);
      case spv::OpFUnordLessThan:
        return simple(cmp<float, fult>);
      case spv::OpFUnordGreaterThan:
        return simple(cmp<float, fugt>);
      case spv::OpFUnordLessThanEqual:
        return simple(cmp<float, fule>);
      case spv::OpFUnordGreaterThanEqual:
        return simple(cmp<float, fuge>);
      case spv::OpIsNan:
        return simple(conv<float, uint32_t, h::isnan>);
      case spv::OpIsInf:
        return simple(conv<float, uint32_t, h::isinf>);
      case spv::OpConvertFToS:
        return simple(conv<float, int32_t, ftoi>);
      case spv::OpConvertFToU:
        return simple(conv<float, uint32_t, ftou>);
      case spv::OpConvertSToF:
        return simple(conv<int32_t, float, itof>);
      case spv::OpConvertUToF:
        return simple(conv<uint32_t, float, utof>);
      case spv::OpQuantizeToF16:
        return simple(un<float, quantize16>);
      // With every number 32 bits wide and registers holding plain words, width conversions and
      // bit casts leave the bits as they are, so a copy is enough.
      case spv::OpUConvert:
      case spv::OpSConvert:
      case spv::OpFConvert:
      case spv::OpBitcast:
      case spv::OpCopyObject:
      case spv::OpCopyLogical:
        return simple(ops::copy);
      case spv::OpCompositeConstruct: {
        Instr& in = emit(ops::construct, op, dst, n);
        // Number of parts. Each is a pair in the pool, first row and row count, because a part may
        // be a vector: building four components from a pair and two scalars lists counts 2, 1 and
        // 1.
        in.a = len - 3;
        in.extra = uint32_t(p_.pool.size());
        for (uint32_t k = 3; k < len; ++k) {
          p_.pool.push_back(rowOf(w[k]));
          p_.pool.push_back(rowsOfValue(w[k]));
        }
        return true;
      }
      case spv::OpCompositeExtract: {
        uint32_t off, t;
        // The path is made of literals, so the extracted member sits at a fixed distance from the
        // composite's first row and the extract becomes a plain copy.
        if (!compositeOffset(resultType_[w[3]], w + 4, len - 4, off, t)) return false;
        Instr& in = emit(ops::copy, op, dst, n);
        in.a = rowOf(w[3]) + off;
        return true;
      }
      case spv::OpCompositeInsert: {
        uint32_t off, t;
        if (!compositeOffset(resultType_[w[4]], w + 5, len - 5, off, t)) return false;
        Instr& in = emit(ops::insert, op, dst, n);
        // SPIR-V puts the object before the composite, hence the crossed operands: a is the
        // composite to copy, b the object that replaces d rows of it from offset c.
        in.a = rowOf(w[4]), in.b = rowOf(w[3]), in.c = off, in.d = rowsOf(t);
        return true;
      }
      case spv::OpVectorShuffle: {
        Instr& in = emit(ops::shuffle, op, dst, n);
        uint32_t n1 = rowsOfValue(w[3]);
        in.extra = uint32_t(p_.pool.size());
        for (uint32_t k = 5; k < len; ++k) {
          uint32_t c = w[k];
          // Component numbers run on from the first vector into the second. With a first vector of
          // 4, number 5 is component 1 of the second. All ones means an undefined component and is
          // passed on as it is.
          p_.pool.push_back(c == 0xFFFFFFFFu ? c : c < n1 ? rowOf(w[3]) + c : rowOf(w[4]) + (c - n1));
        }
        return true;
      }
      case spv::OpVectorExtractDynamic: {
        Instr& in = emit(ops::extractDynamic, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = rowsOfValue(w[3]);
        return true;
      }
      case spv::OpVectorInsertDynamic: {
        Instr& in = emit(ops::insertDynamic, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = A(5);
        return true;
      }
      case spv::OpSelect: {
        Instr& in = emit(ops::select, op, dst, n);
        // d is the size of the condition, which can be one boolean for the whole value or one per
        // component.
        in.a = A(3), in.b = A(4), in.c = A(5), in.d = rowsOfValue(w[3]);
        return true;
      }
      case spv::OpAny:
      case spv::OpAll: {
        Instr& in = emit(op == spv::OpAny ? ops::any : ops::all, op, dst, n);
        in.a = A(3), in.b = rowsOfValue(w[3]);
        return true;
      }
      case spv::OpDot: {
        Instr& in = emit(ops::dot, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = rowsOfValue(w[3]);
        return true;
      }
      case spv::OpVectorTimesScalar:
      case spv::OpMatrixTimesScalar:
        return simple(ops::vectorTimesScalar);
      case spv::OpMatrixTimesVector: {
        Instr& in = emit(ops::matrixTimesVector, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = typeOfValue(w[3]).count;
        return true;
      }
      case spv::OpVectorTimesMatrix: {
        Instr& in = emit(ops::vectorTimesMatrix, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = rowsOfValue(w[3]);
        return true;
      }
      case spv::OpMatrixTimesMatrix: {
        Instr& in = emit(ops::matrixTimesMatrix, op, dst, n);
        const TypeInfo& a = typeOfValue(w[3]);
        // c is the number of columns of the left matrix and d their height. The right matrix needs
        // no size of its own: its columns are c high, and their number follows from n / d.
        in.a = A(3), in.b = A(4), in.c = a.count, in.d = types_[a.elem].count;
        return true;
      }
      case spv::OpTranspose: {
        Instr& in = emit(ops::transpose, op, dst, n);
        const TypeInfo& a = typeOfValue(w[3]);
        in.a = A(3), in.c = a.count, in.d = types_[a.elem].count;
        return true;
      }
      case spv::OpOuterProduct: {
        Instr& in = emit(ops::outerProduct, op, dst, n);
        in.a = A(3), in.b = A(4), in.c = rowsOfValue(w[3]), in.d = rowsOfValue(w[4]);
        return true;
      }
      // The plain derivatives leave the precision to the implementation and use the coarse form
      // here.
      case spv::OpDPdx:
        return simple(ops::derivative<false, false>);
      case spv::OpDPdy:
        return simple(ops::derivative<true, false>);
      case spv::OpDPdxCoarse:
        return simple(ops::derivative<false, false>);
      case spv::OpDPdyCoarse:
        return simple(ops::derivative<true, false>);
      case spv::OpDPdxFine:
        return simple(ops::derivative<false, true>);
      case spv::OpDPdyFine:
        return simple(ops::derivative<true, true>);
      case spv::OpFwidth:
      case spv::OpFwidthCoarse:
        return simple(ops::fwidth<false>);
      case spv::OpFwidthFine:
        return simple(ops::fwidth<true>);
      case spv::OpExtInst:
        if (!extSets_.count(w[3])) return fail("unsupported extended instruction set");
        return ext(dst, w[1], w[4], w + 5, len - 5);
      case spv::OpAccessChain:
      case spv::OpInBoundsAccessChain:
        return accessChain(w, len);
      case spv::OpLoad:
        return load(dst, w[1], w[3]);
      case spv::OpStore:
        return store(w[1], w[2]);
      case spv::OpCopyMemory: {
        auto it = ptrs_.find(w[2]);
        if (it == ptrs_.end()) return fail("copy from an unknown pointer");
        uint32_t t = it->second.type;
        // Memory to memory copies go through fresh rows. store() looks its value up by id, so the
        // rows are registered under a made-up id, which differs from copy to copy because the load
        // adds an instruction each time.
        uint32_t tmp = alloc(std::max(rowsOf(t), 1u));
        uint32_t tmpId = 0xF0000000u + uint32_t(p_.code.size());
        row_[tmpId] = tmp;
        resultType_[tmpId] = t;
        return load(tmp, t, w[2]) && store(w[1], tmpId);
      }
      case spv::OpArrayLength: {
        auto it = ptrs_.find(w[3]);
        if (it == ptrs_.end()) return fail("array length of an unknown pointer");
        uint32_t s = it->second.type;
        const TypeInfo& st = types_[s];
        uint32_t m = w[4];
        if (st.op != spv::OpTypeStruct || m >= st.members.size()) return fail("bad OpArrayLength");
        Instr& in = emit(ops::arrayLength, op, dst, n);
        in.a = rowOf(w[3]);
        // Byte offset of the runtime array in its struct, and below it the stride of its elements:
        // what is needed besides the buffer's size to count the elements.
        in.b = memberDeco(s, m).offset;
        in.c = decos_[st.members[m]].arrayStride;
        return true;
      }
      case spv::OpSampledImage:
        return simple(ops::sampledImage);
      case spv::OpImage:
        return simple(ops::imageOfSampled);
      case spv::OpImageSampleImplicitLod:
      case spv::OpImageSampleExplicitLod: {
        Instr& in = emit(ops::sample, op, dst, n);
        in.a = A(3);
        // Word 5 holds the image operands mask if the instruction reaches that far. The depth
        // comparison forms carry the reference value there, so their mask is at word 6.
        in.extra = imageRecord(imageTypeOf(w[3]), w[4], 0, 0, w, len, len > 5 ? 5 : 0);
        return true;
      }
      case spv::OpImageSampleDrefImplicitLod:
      case spv::OpImageSampleDrefExplicitLod: {
        Instr& in = emit(ops::sample, op, dst, n);
        in.a = A(3);
        in.extra = imageRecord(imageTypeOf(w[3]), w[4], w[5], 0, w, len, len > 6 ? 6 : 0);
        return true;
      }
      case spv::OpImageQueryLod: {
        Instr& in = emit(ops::queryLod, op, dst, n);
        in.a = A(3);
        in.extra = imageRecord(imageTypeOf(w[3]), w[4], 0, 0, w, len, 0);
        return true;
      }
      case spv::OpImageGather:
      case spv::OpImageDrefGather: {
        Instr& in = emit(ops::gather, op, dst, n);
        in.a = A(3);
        bool dref = op == spv::OpImageDrefGather;
        // Word 5 is the reference value for a depth gather and the component to gather otherwise,
        // so it goes into one field of the record and the other stays 0.
        in.extra = imageRecord(imageTypeOf(w[3]), w[4], dref ? w[5] : 0, dref ? 0 : w[5], w, len, len > 6 ? 6 : 0);
        return true;
      }
      case spv::OpImageFetch:
      case spv::OpImageRead: {
        Instr& in = emit(ops::fetch, op, dst, n);
        in.a = A(3);
        in.extra = imageRecord(imageTypeOf(w[3]), w[4], 0, 0, w, len, len > 5 ? 5 : 0);
        return true;
      }
      case spv::OpImageWrite: {
        Instr& in = emit(ops::imageWrite, op);
        // There is no result, so the operands begin at word 1: image, coordinate, texel, then the
        // optional mask.
        in.a = rowOf(w[1]);
        in.b = rowOf(w[3]);
        in.c = rowsOfValue(w[3]);
        in.extra = imageRecord(imageTypeOf(w[1]), w[2], 0, 0, w, len, len > 4 ? 4 : 0);
        return true;
      }
      case spv::OpImageQuerySizeLod:
      case spv::OpImageQuerySize: {
        Instr& in = emit(ops::querySize, op, dst, n);
        in.a = A(3);
        // The level is passed as row + 1, with 0 for the query that has none.
        in.b = op == spv::OpImageQuerySizeLod ? A(4) + 1 : 0;
        in.c = imageInfo(imageTypeOf(w[3]));
        return true;
      }
      case spv::OpImageQueryLevels:
      case spv::OpImageQuerySamples: {
        Instr& in = emit(ops::queryLevels, op, dst, n);
        in.a = A(3);
        in.b = op == spv::OpImageQuerySamples;
        return true;
      }
      case spv::OpImageTexelPointer: {
        // This instruction takes a pointer to the image variable, not a loaded image, so the type
        // comes from the pointer table, with a resource array reduced to its element.
        auto it = ptrs_.find(w[3]);
        if (it == ptrs_.end()) return fail("texel pointer of an unknown image");
        uint32_t imageType = it->second.type;
        if (types_[imageType].op == spv::OpTypeArray) imageType = types_[imageType].elem;
        Instr& in = emit(ops::texelPointer, op, dst, kPointerRows);
        in.a = rowOf(w[3]);
        in.extra = imageRecord(imageType, w[4], 0, 0, w, len, 0);
        PtrInfo info;
        // Marks the pointer as leading to a texel. An atomic passes this class to its handler,
        // while load and store have no handler for it and refuse it.
        info.storage = spv::StorageClassImage;
        info.type = types_[w[1]].elem;
        ptrs_[w[2]] = info;
        return true;
      }
      case spv::OpAtomicLoad:
      case spv::OpAtomicExchange:
      case spv::OpAtomicIIncrement:
      case spv::OpAtomicIDecrement:
      case spv::OpAtomicIAdd:
      case spv::OpAtomicISub:
      case spv::OpAtomicSMin:
      case spv::OpAtomicUMin:
      case spv::OpAtomicSMax:
      case spv::OpAtomicUMax:
      case spv::OpAtomicAnd:
      case spv::OpAtomicOr:
      case spv::OpAtomicXor:
      case spv::OpAtomicCompareExchange:
      case spv::OpAtomicStore: {
        bool isStore = op == spv::OpAtomicStore;
        uint32_t ptr = isStore ? w[1] : w[3];
        auto it = ptrs_.find(ptr);
        if (it == ptrs_.end()) return fail("atomic on an unknown pointer");
        Instr& in = emit(ops::atomic, op, isStore ? 0 : dst, isStore ? 0 : n);
        in.a = rowOf(ptr);
        // One handler serves all atomics: the storage class tells it which memory to address and
        // extra which operation to perform.
        in.d = it->second.storage;
        in.extra = op;
        // The value's place varies. A store has no result, so its value is word 4.
        // Compare-exchange has two sets of semantics, which puts the new value at word 7 and the
        // comparator at word 8. The others have theirs at word 6, and loads, increments and
        // decrements have none.
        if (isStore)
          in.b = rowOf(w[4]);
        else if (op == spv::OpAtomicCompareExchange)
          in.b = A(7), in.c = A(8);
        else if (op != spv::OpAtomicLoad && op != spv::OpAtomicIIncrement && op != spv::OpAtomicIDecrement)
          in.b = A(6);
        return true;
      }
      case spv::OpFunctionCall: {
        // The callee may be defined further down; its index is already known from
        // collectFunctions.
        auto f = functionIndex_.find(w[3]);
        if (f == functionIndex_.end()) return fail("call of an unknown function");
        Instr& in = emit(ops::call, op, rowsOf(w[1]) ? dst : 0, rowsOf(w[1]));
        in.selfMasked = true;
        in.a = f->second;
        // Parameter rows are the callee's OpFunctionParameter results, in order.
        std::vector<uint32_t> params = parametersOf(w[3]);
        in.b = uint32_t(len - 4);
        if (params.size() != len - 4) return fail("call with the wrong number of arguments");
        in.extra = uint32_t(p_.pool.size());
        // Three words per argument: source row, parameter row, row count. Pointers are copied the
        // same way as values, as they are rows too.
        for (uint32_t k = 4; k < len; ++k) {
          p_.pool.push_back(rowOf(w[k]));
          p_.pool.push_back(rowOf(params[k - 4]));
          p_.pool.push_back(std::max(rowsOfValue(w[k]), 1u));
        }
        return true;
      }
      case spv::OpBranch:
        fs.block->edges = addEdge(fs.label, w[1]);
        fs.block->edgeCount = 1;
        endBlock(fs, Term::Branch);
        return true;
      case spv::OpBranchConditional:
        fs.block->cond = rowOf(w[1]);
        fs.block->edges = addEdge(fs.label, w[2]);
        // The index is not needed, as this edge directly follows the one for the true case.
        addEdge(fs.label, w[3]);
        fs.block->edgeCount = 2;
        endBlock(fs, Term::CondBranch);
        return true;
      case spv::OpSwitch: {
        fs.block->cond = rowOf(w[1]);
        fs.block->edges = addEdge(fs.label, w[2]);
        fs.block->edgeCount = 1;
        std::vector<uint32_t> literals;
        for (uint32_t k = 3; k + 1 < len; k += 2) {
          // Literal i belongs to edge i + 1, since the default edge comes first. Cases 5 and 9
          // give three edges (default, 5, 9) and the pool words 5 and 9. Selectors are 32 bits, so
          // a literal is one word and the pairs are two.
          literals.push_back(w[k]);
          addEdge(fs.label, w[k + 1]);
          ++fs.block->edgeCount;
        }
        fs.block->cases = poolOffsets(literals);
        endBlock(fs, Term::Switch);
        return true;
      }
      case spv::OpReturn:
        endBlock(fs, Term::Return);
        return true;
      case spv::OpReturnValue:
        fs.block->cond = rowOf(w[1]);
        endBlock(fs, Term::ReturnValue);
        return true;
      case spv::OpKill:
      case spv::OpTerminateInvocation:
        p_.usesDiscard = true;
        endBlock(fs, Term::Kill);
        return true;
      case spv::OpUnreachable:
        endBlock(fs, Term::Unreachable);
        return true;
      default:
        return fail("unsupported SPIR-V instruction " + std::to_string(op));
    }
  }

  // Parameter ids by function, so that repeated calls of one function scan the module only once.
  std::unordered_map<uint32_t, std::vector<uint32_t>> paramCache_;
  std::vector<uint32_t> parametersOf(uint32_t fnId) {
    auto it = paramCache_.find(fnId);
    if (it != paramCache_.end()) return it->second;
    std::vector<uint32_t> params;
    bool inside = false;
    // The result of the walk is ignored: false here means that the function's first label was
    // reached, and no parameters can follow it.
    forEach([&](uint32_t op, const uint32_t* w, uint32_t) {
      if (op == spv::OpFunction)
        inside = w[2] == fnId;
      else if (inside && op == spv::OpFunctionParameter)
        params.push_back(w[2]);
      else if (inside && op == spv::OpLabel)
        return false;
      return true;
    });
    paramCache_[fnId] = params;
    return params;
  }
};

// Arithmetic whose second operand is one constant in every row (a literal, a
// splat; the scalar of a vector times a scalar) takes that value from the
// instruction: the same operation on every lane, one row fewer read.
template <class Known>
void specializeConstantOperands(Program& p, const Known& known) {
  using namespace h;
  // Pairs a general handler with the version that takes its second operand from the instruction.
  struct Form {
    Handler general, constant;
    bool scalarOperand;  // the operand is one row whatever the result's count
  };
  static const Form kForms[] = {
      {bin<float, fadd>, binConstant<float, fadd>, false},
      {bin<float, fsub>, binConstant<float, fsub>, false},
      {bin<float, fmul>, binConstant<float, fmul>, false},
      {bin<uint32_t, iadd>, binConstant<uint32_t, iadd>, false},
      {bin<uint32_t, isub>, binConstant<uint32_t, isub>, false},
      {bin<uint32_t, imul>, binConstant<uint32_t, imul>, false},
      {ops::vectorTimesScalar, binConstant<float, fmul>, true},
      {cmp<uint32_t, ieq>, cmpConstant<uint32_t, ieq>, false},
      {cmp<uint32_t, ine>, cmpConstant<uint32_t, ine>, false},
      {cmp<uint32_t, ult>, cmpConstant<uint32_t, ult>, false},
      {cmp<uint32_t, slt>, cmpConstant<uint32_t, slt>, false},
      {cmp<float, folt>, cmpConstant<float, folt>, false},
      {cmp<float, fogt>, cmpConstant<float, fogt>, false},
  };
  for (Instr& in : p.fastCode) {
    const Form* form = nullptr;
    for (const Form& f : kForms)
      if (in.fn == f.general) form = &f;
    if (!form || !in.n) continue;
    uint32_t value;
    bool uniform = known(in.b, value);
    // Every row the operand covers must be known and hold the same bits: multiplying by (2, 2, 2)
    // qualifies, by (1, 2, 3) does not. For a vector times a scalar only the first row is checked,
    // since the rows after it belong to other values.
    for (uint32_t r = 1; uniform && !form->scalarOperand && r < in.n; ++r) {
      uint32_t next;
      uniform = known(in.b + r, next) && next == value;
    }
    // The value goes into d, which these handlers' instructions leave unused because simple()
    // fills only a, b and c.
    if (uniform) in.fn = form->constant, in.d = value;
  }
}

// The fast path's instructions: the decoded ones, with handlers for the forms
// that need less work replacing the general ones, one for one.
void specialize(Program& p) {
  // Rows whose contents are fixed for the whole run. Results of instructions do not appear here,
  // so a hit means the value can be built into the instruction.
  std::unordered_map<uint32_t, uint32_t> constant;  // row -> value
  for (auto [r, v] : p.constants) constant[r] = v;
  auto known = [&](uint32_t row, uint32_t& value) {
    auto it = constant.find(row);
    if (it == constant.end()) return false;
    value = it->second;
    return true;
  };
  // Starts from a copy, so p.code keeps the general handlers, and instruction i is the same
  // operation in both lists. Block ranges hold for either.
  p.fastCode = p.code;
  for (Instr& in : p.fastCode) {
    uint32_t at;
    // A pointer found among the constants leads to a whole variable, and its offset is the
    // variable's first row, so the address need not be worked out per lane. A store puts it in d
    // because b and c already hold the value and the number of rows.
    if (in.fn == ops::loadLane && known(in.a, at))
      in.fn = ops::loadVar, in.b = at;
    else if (in.fn == ops::storeLane && known(in.a, at))
      in.fn = ops::storeVar, in.d = at;
    else if (in.fn == ops::sample)
      in.fn = ops::sampleFast;
    else if (in.fn == ops::fetch)
      in.fn = ops::fetchFast;
    else if (in.fn == ops::imageWrite)
      in.fn = ops::imageWriteFast;
  }
  specializeConstantOperands(p, known);
}

}  // namespace

// Decodes a module into a finished program. On failure it returns null and, if error is given,
// puts the reason there.
std::shared_ptr<const Program> decodeProgram(const uint32_t* words, size_t count, uint32_t lanes, std::string* error) {
  auto p = std::make_shared<Program>();
  Decoder d(words, count, lanes, *p);
  std::string why;
  if (!d.run(why)) {
    if (error) *error = why;
    return nullptr;
  }
  if (p->stage == Stage::Compute) {
    // A compute program runs with as many lanes as its workgroup has invocations, so 8 by 8 by 1
    // makes 64 lanes and the lanes argument has no effect. The product is taken in 64 bits, as
    // 65536 * 65536 would come out as 0 in 32.
    uint64_t size = uint64_t(p->localSize[0]) * p->localSize[1] * p->localSize[2];
    if (size == 0 || size > 1024) {
      if (error) *error = "workgroup size must be 1 to 1024 invocations";
      return nullptr;
    }
    p->lanes = uint32_t(size);
  }
  // Needs the complete code and constants, so it comes after the decoder has succeeded.
  specialize(*p);
  p->jit = std::make_shared<ProgramJit>();
  return p;
}

}  // namespace softgpu
