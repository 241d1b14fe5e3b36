// Root signatures in the documented binary form: a DXBC container with one
// "RTS0" part. The part starts with a header (version 1 for 1.0 and 2 for 1.1,
// parameter count and offset, static-sampler count and offset, flags); each
// parameter is {type, visibility, offset of its payload}; a table's payload is
// {range count, offset of its ranges} followed by the ranges (five words in
// 1.0, six with the flags before the table offset in 1.1); root constants are
// {register, space, count}; root descriptors {register, space} plus flags in
// 1.1; static samplers are the 13 words of D3D12_STATIC_SAMPLER_DESC. Offsets
// count from the start of the part. Payloads follow the parameter headers in
// parameter order, then the static samplers.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <d3dcompiler.h>

#include <cstring>

#include "fnv1a.h"

namespace ulvo::d3d12 {
namespace {

// Packs the four letters with the first in the lowest byte, so "DXBC" gives 0x43425844 and its
// letters lie in reading order once stored little-endian. The array type takes exactly four
// letters and their terminating zero; a literal of another length does not compile.
constexpr uint32_t fourcc(const char (&s)[5]) {
  // Each char passes through uint8_t first: a plain char may be signed, and a negative one would
  // otherwise spread its sign bits over the other three letters.
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Grows a byte vector word by word in the machine's own byte order, which matches the format on
// little-endian machines. The current size of bytes doubles as the offset of the next word, and
// the offsets in the output are computed from it.
struct Writer {
  std::vector<uint8_t> bytes;
  void u32(uint32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  // Overwrites a word that was already written as a placeholder; it does not grow the vector, so
  // offset + 4 must lie within bytes.
  void at(size_t offset, uint32_t v) { memcpy(bytes.data() + offset, &v, 4); }
};

// Bounds-checked access to borrowed bytes. ok is sticky: one read outside clears it and nothing
// sets it again, so callers can read a batch of fields and test it once afterwards.
struct Reader {
  const uint8_t* data;
  size_t size;
  bool ok = true;
  uint32_t u32(size_t offset) {
    // Subtracting after the first test avoids the wrap that offset + 4 could suffer. With size 24,
    // offset 20 still reads and offset 21 fails.
    if (offset > size || size - offset < 4) {
      ok = false;
      return 0;
    }
    uint32_t v;
    // memcpy because the offset comes from the input and need not be aligned to four bytes.
    memcpy(&v, data + offset, 4);
    return v;
  }
};

// Relies on SAMPLER being the highest of the range types, which run from 0 to 3.
bool descriptorRange(D3D12_DESCRIPTOR_RANGE_TYPE t) { return t <= D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER; }

// The 1.0 meaning of 1.1's flags: everything volatile except static samplers.
D3D12_DESCRIPTOR_RANGE_FLAGS flags10(D3D12_DESCRIPTOR_RANGE_TYPE t) {
  // A sampler descriptor refers to no data behind it, so the DATA flags do not apply to sampler
  // ranges and only the descriptor itself is marked volatile.
  return t == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER
             ? D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE
             : D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;
}

// Both versions as one view, for the writer and the checks.
struct ParameterView {
  // type decides which of the fields below counts: ranges for tables, constants for 32-bit
  // constants, descriptor for the rest. The others stay empty or zero.
  D3D12_ROOT_PARAMETER_TYPE type;
  D3D12_SHADER_VISIBILITY visibility;
  std::vector<D3D12_DESCRIPTOR_RANGE1> ranges;
  D3D12_ROOT_CONSTANTS constants;
  D3D12_ROOT_DESCRIPTOR1 descriptor;
};

// Copies the parameters of either version into 1.1 terms, filling in the flags 1.0 cannot express.
// It follows the array pointers unchecked and takes any version but 1.0 as 1.1, so the version and
// pointers must be verified first, as checkRootSignature does.
std::vector<ParameterView> parameters(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc) {
  std::vector<ParameterView> out;
  if (desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_0) {
    const D3D12_ROOT_SIGNATURE_DESC& d = desc.Desc_1_0;
    for (UINT i = 0; i < d.NumParameters; ++i) {
      const D3D12_ROOT_PARAMETER& p = d.pParameters[i];
      ParameterView v{p.ParameterType, p.ShaderVisibility, {}, {}, {}};
      // The payloads share a union in the D3D12 structure, so the type must be looked at before
      // any of them is read.
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
        for (UINT r = 0; r < p.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12_DESCRIPTOR_RANGE& g = p.DescriptorTable.pDescriptorRanges[r];
          v.ranges.push_back({g.RangeType, g.NumDescriptors, g.BaseShaderRegister, g.RegisterSpace,
                              flags10(g.RangeType), g.OffsetInDescriptorsFromTableStart});
        }
      } else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
        v.constants = p.Constants;
      } else {
        // An unknown type also lands here; checkRootSignature then refuses it by its type without
        // looking at the descriptor.
        v.descriptor = {p.Descriptor.ShaderRegister, p.Descriptor.RegisterSpace,
                        D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
      }
      out.push_back(std::move(v));
    }
  } else {
    const D3D12_ROOT_SIGNATURE_DESC1& d = desc.Desc_1_1;
    for (UINT i = 0; i < d.NumParameters; ++i) {
      const D3D12_ROOT_PARAMETER1& p = d.pParameters[i];
      ParameterView v{p.ParameterType, p.ShaderVisibility, {}, {}, {}};
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
        v.ranges.assign(p.DescriptorTable.pDescriptorRanges,
                        p.DescriptorTable.pDescriptorRanges + p.DescriptorTable.NumDescriptorRanges);
      else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS)
        v.constants = p.Constants;
      else
        v.descriptor = p.Descriptor;
      out.push_back(std::move(v));
    }
  }
  return out;
}

UINT staticSamplerCount(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& d) {
  return d.Version == D3D_ROOT_SIGNATURE_VERSION_1_0 ? d.Desc_1_0.NumStaticSamplers : d.Desc_1_1.NumStaticSamplers;
}
const D3D12_STATIC_SAMPLER_DESC* staticSamplers(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& d) {
  return d.Version == D3D_ROOT_SIGNATURE_VERSION_1_0 ? d.Desc_1_0.pStaticSamplers : d.Desc_1_1.pStaticSamplers;
}
D3D12_ROOT_SIGNATURE_FLAGS rootFlags(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& d) {
  return d.Version == D3D_ROOT_SIGNATURE_VERSION_1_0 ? d.Desc_1_0.Flags : d.Desc_1_1.Flags;
}

}  // namespace

// Returns an empty string for an acceptable description, otherwise the first problem found. The
// order matters: the version picks the union member, the pointer checks come next, and only then
// may parameters() walk the arrays.
std::string checkRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc) {
  if (desc.Version != D3D_ROOT_SIGNATURE_VERSION_1_0 && desc.Version != D3D_ROOT_SIGNATURE_VERSION_1_1)
    return "only root signature versions 1.0 and 1.1 are available";
  const bool v10 = desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_0;
  const UINT count = v10 ? desc.Desc_1_0.NumParameters : desc.Desc_1_1.NumParameters;
  // The cast to const void* gives both arms of the conditional a common type; the two parameter
  // pointers are unrelated types. A null pointer is accepted when the count is zero.
  if (count && !(v10 ? static_cast<const void*>(desc.Desc_1_0.pParameters) : desc.Desc_1_1.pParameters))
    return "the parameters are missing";
  if (staticSamplerCount(desc) && !staticSamplers(desc)) return "the static samplers are missing";
  if (!v10)
    for (UINT i = 0; i < count; ++i) {
      const auto& p = desc.Desc_1_1.pParameters[i];
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE && p.DescriptorTable.NumDescriptorRanges &&
          !p.DescriptorTable.pDescriptorRanges)
        return format("the ranges of parameter %u are missing", i);
    }
  else
    for (UINT i = 0; i < count; ++i) {
      const auto& p = desc.Desc_1_0.pParameters[i];
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE && p.DescriptorTable.NumDescriptorRanges &&
          !p.DescriptorTable.pDescriptorRanges)
        return format("the ranges of parameter %u are missing", i);
    }
  uint32_t cost = 0;  // in 32-bit words: tables 1, root descriptors 2, constants their count
  // From here on both versions go through the same checks, since the pointers that parameters()
  // follows have been tested above.
  std::vector<ParameterView> params = parameters(desc);
  for (size_t i = 0; i < params.size(); ++i) {
    const ParameterView& p = params[i];
    if (p.visibility > D3D12_SHADER_VISIBILITY_MESH) return format("parameter %zu has an unknown visibility", i);
    switch (p.type) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        cost += 1;
        // Catches a range count of zero, which the pointer checks above let through even with a
        // null pointer.
        if (p.ranges.empty()) return format("the descriptor table of parameter %zu has no ranges", i);
        bool samplers = false, others = false;
        for (const auto& r : p.ranges) {
          if (!descriptorRange(r.RangeType)) return format("parameter %zu has a range of unknown type", i);
          (r.RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER ? samplers : others) = true;
          if (r.NumDescriptors == 0) return format("parameter %zu has an empty range", i);
        }
        // Samplers live in a descriptor heap of their own, and a table is one stretch of a single
        // heap, so it cannot cover both kinds.
        if (samplers && others) return format("the descriptor table of parameter %zu mixes samplers with views", i);
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        // For example, one table, two root CBVs and 16 constants cost 1 + 4 + 16 = 21 words.
        // Static samplers add nothing to the cost.
        cost += p.constants.Num32BitValues;
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV:
        cost += 2;
        break;
      default:
        return format("parameter %zu has an unknown type", i);
    }
  }
  if (cost > 64) return format("the root signature takes %u 32-bit words; at most 64 fit", cost);
  return {};
}

// Expects a description that checkRootSignature has accepted. Offsets not known in advance are
// written as zero and patched once the position is reached. The result is the bare part;
// container() wraps it.
std::vector<uint8_t> writeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc) {
  const bool v11 = desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_1;
  std::vector<ParameterView> params = parameters(desc);
  Writer w;
  w.u32(v11 ? 2 : 1);
  w.u32(uint32_t(params.size()));
  // The parameter headers start right behind this header of six words, 6 * 4 = 24 bytes.
  w.u32(24);
  w.u32(staticSamplerCount(desc));
  w.u32(0);  // static-sampler offset, below
  w.u32(rootFlags(desc));
  const size_t headers = w.bytes.size();
  for (const ParameterView& p : params) {
    w.u32(p.type);
    w.u32(p.visibility);
    w.u32(0);  // payload offset, below
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const ParameterView& p = params[i];
    // Each parameter header is 12 bytes with the payload offset in its third word. For the first
    // parameter that word is at 24 + 0 + 8 = 32; if it is the only one, its payload starts at 36.
    w.at(headers + i * 12 + 8, uint32_t(w.bytes.size()));
    switch (p.type) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        w.u32(uint32_t(p.ranges.size()));
        // The size is taken before this word is appended, so 4 is added to point just past it.
        // With a lone table at 36, the count is at 36, this word at 40, and it holds 44, where the
        // ranges begin.
        w.u32(uint32_t(w.bytes.size() + 4));
        for (const auto& r : p.ranges) {
          w.u32(r.RangeType);
          w.u32(r.NumDescriptors);
          w.u32(r.BaseShaderRegister);
          w.u32(r.RegisterSpace);
          // The flags word exists only in 1.1 and moves the table offset from byte 16 to byte 20
          // of the range; readRootSignature must use the same positions.
          if (v11) w.u32(r.Flags);
          w.u32(r.OffsetInDescriptorsFromTableStart);
        }
        break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        w.u32(p.constants.ShaderRegister);
        w.u32(p.constants.RegisterSpace);
        w.u32(p.constants.Num32BitValues);
        break;
      default:
        w.u32(p.descriptor.ShaderRegister);
        w.u32(p.descriptor.RegisterSpace);
        if (v11) w.u32(p.descriptor.Flags);
        break;
    }
  }
  // Word 4 of the header, the placeholder from above. It is set even without static samplers and
  // then equals the size of the part. A lone 1.1 table with one range ends at 44 + 24 = 68.
  w.at(16, uint32_t(w.bytes.size()));
  const D3D12_STATIC_SAMPLER_DESC* samplers = staticSamplers(desc);
  for (UINT i = 0; i < staticSamplerCount(desc); ++i) {
    uint32_t words[13];
    // The sampler is copied as raw words, floats included, so the build must stop if the structure
    // ever differs from 13 words.
    static_assert(sizeof(D3D12_STATIC_SAMPLER_DESC) == sizeof words);
    memcpy(words, &samplers[i], sizeof words);
    for (uint32_t v : words) w.u32(v);
  }
  return w.bytes;
}

namespace {

// A container of one part; the digest only identifies the contents.
std::vector<uint8_t> container(uint32_t code, const std::vector<uint8_t>& part) {
  Writer w;
  w.u32(fourcc("DXBC"));
  // Room for the 16-byte digest, which can be computed only after everything behind it is in
  // place.
  for (int i = 0; i < 4; ++i) w.u32(0);
  w.u32(1);
  // Total size: 32 header bytes, one 4-byte part offset, 8 bytes of part code and length, then the
  // contents. A part of 68 bytes gives 112. findPart demands that this equals the number of bytes
  // it is given.
  w.u32(uint32_t(32 + 4 + 8 + part.size()));
  w.u32(1);
  // Offset of the only part: right after the header and the single entry of the offset table, 32 +
  // 4.
  w.u32(36);
  w.u32(code);
  w.u32(uint32_t(part.size()));
  w.bytes.insert(w.bytes.end(), part.begin(), part.end());
  // Hashing starts at byte 20, behind the magic and the digest, so the digest does not depend on
  // its own field. The second half hashes the same bytes again with a value derived from the first
  // half.
  uint64_t a = text::fnv1a64(w.bytes.data() + 20, w.bytes.size() - 20);
  uint64_t b = text::fnv1a64(w.bytes.data() + 20, w.bytes.size() - 20, a ^ 0x9E3779B97F4A7C15ull);
  memcpy(w.bytes.data() + 4, &a, 8);
  memcpy(w.bytes.data() + 12, &b, 8);
  return w.bytes;
}

// The RTS0 part of a container, or the bytes themselves when they are a bare part.
bool findPart(const uint8_t* p, size_t size, const uint8_t*& part, size_t& partSize, std::string* error) {
  // part is set to point into the caller's bytes without a copy, so it is usable only as long as
  // they are.
  Reader r{p, size};
  // A bare part begins with its version number, 1 or 2, which cannot be mistaken for the magic.
  // Input under four bytes also takes this branch and fails later, when readRootSignature reads
  // the header.
  if (r.u32(0) != fourcc("DXBC")) {
    part = p, partSize = size;
    return true;
  }
  uint32_t total = r.u32(24), count = r.u32(28);
  if (!r.ok || total != size || count > 64) {
    if (error) *error = "the container's size or part count is damaged";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = r.u32(32 + 4 * size_t(i));
    uint32_t code = r.u32(offset), length = r.u32(size_t(offset) + 4);
    // ok must be tested first: the two reads succeeding proves offset + 8 <= size, so the
    // subtraction cannot wrap. With size 112 and offset 36, a length of 68 fits and 69 is refused.
    if (!r.ok || length > size - offset - 8) {
      if (error) *error = "a part of the container lies outside it";
      return false;
    }
    // The first match wins and parts with other codes are skipped, so a container that holds more
    // than a root signature, such as a compiled shader, works too.
    if (code == fourcc("RTS0")) {
      part = p + offset + 8, partSize = length;
      return true;
    }
  }
  if (error) *error = "the container holds no root signature";
  return false;
}

}  // namespace

// The caller owns the returned reference; null means the blob could not be created.
ID3DBlob* makeBlob(std::vector<uint8_t> bytes) {
  ID3DBlob* blob = nullptr;
  if (FAILED(D3DCreateBlob(bytes.size(), &blob))) return nullptr;
  memcpy(blob->GetBufferPointer(), bytes.data(), bytes.size());
  return blob;
}

// Parses into a local layout and hands it over at the end, so layout and version stay untouched on
// failure. 1.0 input is raised to 1.1 structures with the same flags that parameters() fills in;
// version tells which one was read. error may be null.
bool readRootSignature(const void* data, size_t size, RootLayout& layout, D3D_ROOT_SIGNATURE_VERSION& version,
                       std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!data || size == 0) return fail("no root signature bytes");
  const uint8_t* part;
  size_t partSize;
  if (!findPart(static_cast<const uint8_t*>(data), size, part, partSize, error)) return false;
  Reader r{part, partSize};
  uint32_t v = r.u32(0), count = r.u32(4), paramOffset = r.u32(8), samplerCount = r.u32(12), samplerOffset = r.u32(16),
           flags = r.u32(20);
  if (!r.ok) return fail("the root signature is too short");
  if (v != 1 && v != 2) return fail("the root signature has an unknown version");
  const bool v11 = v == 2;
  // Every parameter takes at least 12 header bytes, every sampler 52: counts
  // beyond the size are damage, not something to allocate for.
  if (count > partSize / 12 || samplerCount > partSize / 52) return fail("the root signature's counts are damaged");
  RootLayout out;
  out.flags = D3D12_ROOT_SIGNATURE_FLAGS(flags);
  out.parameters.resize(count);
  // Runs parallel to the parameters: ranges[i] belongs to parameter i and stays empty unless that
  // is a table.
  out.ranges.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Widened to size_t before the arithmetic, so on 64-bit builds a large offset from the input
    // cannot wrap around to a small one that passes the bounds check.
    size_t h = size_t(paramOffset) + 12 * size_t(i);
    D3D12_ROOT_PARAMETER1& p = out.parameters[i];
    p = {};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE(r.u32(h));
    p.ShaderVisibility = D3D12_SHADER_VISIBILITY(r.u32(h + 4));
    size_t at = r.u32(h + 8);
    switch (p.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
        uint32_t ranges = r.u32(at), rangeOffset = r.u32(at + 4);
        const size_t stride = v11 ? 24 : 20;
        // Bounds the loop below by what the part could hold. In a part of 68 bytes, a 1.1 table
        // may claim at most 68 / 24 = 2 ranges.
        if (ranges > partSize / stride) return fail("a descriptor table's range count is damaged");
        for (uint32_t k = 0; k < ranges; ++k) {
          size_t g = size_t(rangeOffset) + stride * k;
          D3D12_DESCRIPTOR_RANGE1 range{};
          range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE(r.u32(g));
          range.NumDescriptors = r.u32(g + 4);
          range.BaseShaderRegister = r.u32(g + 8);
          range.RegisterSpace = r.u32(g + 12);
          range.Flags = v11 ? D3D12_DESCRIPTOR_RANGE_FLAGS(r.u32(g + 16)) : flags10(range.RangeType);
          // The flags word of 1.1 sits before this one, hence byte 20 instead of 16.
          range.OffsetInDescriptorsFromTableStart = r.u32(g + (v11 ? 20 : 16));
          // A range read outside the part yields type 0, which passes here; the ok test after the
          // switch is what refuses it.
          if (!descriptorRange(range.RangeType)) return fail("a descriptor range has an unknown type");
          out.ranges[i].push_back(range);
        }
        break;
      }
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        p.Constants = {r.u32(at), r.u32(at + 4), r.u32(at + 8)};
        break;
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_SRV:
      case D3D12_ROOT_PARAMETER_TYPE_UAV:
        p.Descriptor = {r.u32(at), r.u32(at + 4),
                        v11 ? D3D12_ROOT_DESCRIPTOR_FLAGS(r.u32(at + 8)) : D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
        break;
      default:
        return fail("a root parameter has an unknown type");
    }
    // One test covers this parameter's header and payload, because failed reads return 0 and leave
    // ok cleared.
    if (!r.ok) return fail("a root parameter lies outside the root signature");
  }
  for (uint32_t i = 0; i < samplerCount; ++i) {
    uint32_t words[13];
    // 52 bytes per sampler, 13 words of 4. The count was bounded above, so ok can wait until after
    // the loop.
    for (int k = 0; k < 13; ++k) words[k] = r.u32(size_t(samplerOffset) + 52 * size_t(i) + 4 * k);
    D3D12_STATIC_SAMPLER_DESC s;
    memcpy(&s, words, sizeof s);
    out.staticSamplers.push_back(s);
  }
  if (!r.ok) return fail("a static sampler lies outside the root signature");
  // Point the tables at their own ranges.
  for (uint32_t i = 0; i < count; ++i)
    if (out.parameters[i].ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
      out.parameters[i].DescriptorTable = {UINT(out.ranges[i].size()), out.ranges[i].data()};
  // The table pointers aim at the buffers inside ranges. Moving vectors passes those buffers on,
  // so the pointers stay valid; a copied layout would still point into its source.
  layout = std::move(out);
  version = v11 ? D3D_ROOT_SIGNATURE_VERSION_1_1 : D3D_ROOT_SIGNATURE_VERSION_1_0;
  return true;
}

namespace {

// Serialises with the errors the platform reports in its error blob.
HRESULT serialize(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob, ID3DBlob** errors) {
  // Both outputs are cleared before any check, so a failing call does not leave stale pointers
  // with the caller.
  if (blob) *blob = nullptr;
  if (errors) *errors = nullptr;
  if (!desc || !blob) return E_INVALIDARG;
  std::string why = checkRootSignature(*desc);
  if (!why.empty()) {
    if (errors) {
      why = "D3D12 root signature: " + why;
      std::vector<uint8_t> text(why.begin(), why.end());
      // The terminating zero lets the caller read the blob's contents as a C string.
      text.push_back(0);
      *errors = makeBlob(std::move(text));
    }
    return E_INVALIDARG;
  }
  *blob = makeBlob(container(fourcc("RTS0"), writeRootSignature(*desc)));
  return S_OK;
}

// The deserialisers keep the layout they read and answer it in either version.
class Deserializer final : public ID3D12VersionedRootSignatureDeserializer, public ID3D12RootSignatureDeserializer {
 public:
  // Builds both descriptions once, so the getters only hand out pointers. The 1.1 one points
  // straight into layout_; the 1.0 one needs its own parameters and ranges, because those
  // structures lack the flags.
  Deserializer(RootLayout layout, D3D_ROOT_SIGNATURE_VERSION version) : layout_(std::move(layout)), version_(version) {
    d11_.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    d11_.Desc_1_1 = {UINT(layout_.parameters.size()), layout_.parameters.data(), UINT(layout_.staticSamplers.size()),
                     layout_.staticSamplers.data(), layout_.flags};
    for (size_t i = 0; i < layout_.parameters.size(); ++i) {
      const D3D12_ROOT_PARAMETER1& p = layout_.parameters[i];
      D3D12_ROOT_PARAMETER q{};
      q.ParameterType = p.ParameterType;
      q.ShaderVisibility = p.ShaderVisibility;
      // Added for every parameter, tables or not, to keep the indices of ranges10_ and params10_
      // in step.
      ranges10_.emplace_back();
      if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
        for (const auto& r : layout_.ranges[i])
          ranges10_.back().push_back({r.RangeType, r.NumDescriptors, r.BaseShaderRegister, r.RegisterSpace,
                                      r.OffsetInDescriptorsFromTableStart});
      } else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
        q.Constants = p.Constants;
      } else {
        q.Descriptor = {p.Descriptor.ShaderRegister, p.Descriptor.RegisterSpace};
      }
      params10_.push_back(q);
    }
    // The table pointers are set in a second pass, when all ranges have been added and no growth
    // can move them any more.
    for (size_t i = 0; i < params10_.size(); ++i)
      if (params10_[i].ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
        params10_[i].DescriptorTable = {UINT(ranges10_[i].size()), ranges10_[i].data()};
    d10_.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
    // Static samplers and root flags have the same form in both versions, so both descriptions
    // share the one array in layout_.
    d10_.Desc_1_0 = {UINT(params10_.size()), params10_.data(), UINT(layout_.staticSamplers.size()),
                     layout_.staticSamplers.data(), layout_.flags};
  }

  // Both bases derive from IUnknown, so a plain conversion would be ambiguous. IUnknown is
  // answered through the versioned interface each time, since COM identifies an object by that
  // pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12VersionedRootSignatureDeserializer)) {
      *object = static_cast<ID3D12VersionedRootSignatureDeserializer*>(this);
    } else if (riid == __uuidof(ID3D12RootSignatureDeserializer)) {
      *object = static_cast<ID3D12RootSignatureDeserializer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    // Uses the decremented value rather than reading the counter again, so just one thread sees
    // zero and deletes.
    if (!left) delete this;
    return left;
  }
  // The description belongs to this object and must not be used after its last Release. For a
  // version other than 1.0 and 1.1, *desc is left null.
  HRESULT STDMETHODCALLTYPE GetRootSignatureDescAtVersion(D3D_ROOT_SIGNATURE_VERSION version,
                                                          const D3D12_VERSIONED_ROOT_SIGNATURE_DESC** desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    if (version == D3D_ROOT_SIGNATURE_VERSION_1_0) {
      *desc = &d10_;
    } else if (version == D3D_ROOT_SIGNATURE_VERSION_1_1) {
      *desc = &d11_;
    } else {
      return E_INVALIDARG;
    }
    return S_OK;
  }
  // Answers in the version the bytes were written in, as readRootSignature reported it.
  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* STDMETHODCALLTYPE GetUnconvertedRootSignatureDesc() override {
    return version_ == D3D_ROOT_SIGNATURE_VERSION_1_0 ? &d10_ : &d11_;
  }
  const D3D12_ROOT_SIGNATURE_DESC* STDMETHODCALLTYPE GetRootSignatureDesc() override { return &d10_.Desc_1_0; }

 private:
  // Starts at one, the reference that deserialize holds and gives up after its QueryInterface.
  std::atomic<ULONG> references_{1};
  RootLayout layout_;
  D3D_ROOT_SIGNATURE_VERSION version_;
  std::vector<D3D12_ROOT_PARAMETER> params10_;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> ranges10_;
  // These point into the members above, so the object must stay in place; the atomic counter
  // already rules out copying and moving it.
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC d10_{}, d11_{};
};

HRESULT deserialize(const void* data, SIZE_T size, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  RootLayout layout;
  D3D_ROOT_SIGNATURE_VERSION version;
  if (!readRootSignature(data, size, layout, version, nullptr)) return E_INVALIDARG;
  auto* d = new Deserializer(std::move(layout), version);
  // On success the caller's reference joins the initial one and Release leaves it alone. For an
  // unknown riid, Release drops the last reference and deletes the object, so both outcomes share
  // this path.
  HRESULT hr = d->QueryInterface(riid, out);
  d->Release();
  return hr;
}

}  // namespace

}  // namespace ulvo::d3d12

using namespace ulvo::d3d12;

extern "C" HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                                      D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                                      ID3DBlob** errors) {
  // This entry point takes 1.0 only. serialize() is not reached here, so the outputs must be
  // cleared on the spot.
  if (!desc || version != D3D_ROOT_SIGNATURE_VERSION_1_0) {
    if (blob) *blob = nullptr;
    if (errors) *errors = nullptr;
    return E_INVALIDARG;
  }
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC v{};
  v.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
  // A shallow copy: the arrays remain the caller's and are read only during this call.
  v.Desc_1_0 = *desc;
  return serialize(&v, blob, errors);
}

extern "C" HRESULT WINAPI D3D12SerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc,
                                                               ID3DBlob** blob, ID3DBlob** errors) {
  return serialize(desc, blob, errors);
}

// Shares deserialize() with the versioned entry point below; riid alone selects the interface, so
// either function can return either one.
extern "C" HRESULT WINAPI D3D12CreateRootSignatureDeserializer(LPCVOID data, SIZE_T size, REFIID riid, void** out) {
  return deserialize(data, size, riid, out);
}

extern "C" HRESULT WINAPI D3D12CreateVersionedRootSignatureDeserializer(LPCVOID data, SIZE_T size, REFIID riid,
                                                                        void** out) {
  return deserialize(data, size, riid, out);
}
