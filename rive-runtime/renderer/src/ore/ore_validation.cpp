// Checks of uploads, samplers, texture formats, bind groups and setBindGroup.
#include "rive/renderer/ore/ore_validation.hpp"

#include "ore_refusal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rive::ore {

namespace {

// Checks descriptors before they reach the device and words the reason for a refusal. A check
// returns true to accept and stops at its first failure; uploadRestriction alone is reversed.
// validateUpload also fills in defaults and starts the upload itself. For bind groups,
// checkBindGroupAgainstShader compares the entries with the layout, sortBindGroupEntries lists the
// dynamic uniform buffers by binding, and validateSetBindGroup later matches the dynamic offsets
// to that list by index.
struct BlockShape {
  uint32_t width, height, bytes;
};
// Block formats: 0 in width for the others.
BlockShape blockShape(TextureFormat f) {
  const uint32_t i = uint32_t(f);
  // Relies on the block formats holding the enum values 17 to 24 without gaps; a format added
  // among them needs a look here.
  if (i < 17 || i > 24) return {0, 0, 0};
  const uint32_t bytes = f == TextureFormat::bc1RgbaUnorm || f == TextureFormat::etc2Rgb8unorm ? 8 : 16;
  if (f == TextureFormat::astc6x6Unorm) return {6, 6, bytes};
  if (f == TextureFormat::astc8x8Unorm) return {8, 8, bytes};
  return {4, 4, bytes};
}

// Shifting a 32-bit value by 32 or more is undefined, hence the first test. No extent falls below
// 1: size 5 gives 2 at mip 1 and 1 at mip 3.
uint32_t mipExtent(uint32_t size, uint32_t mip) { return mip >= 32 ? 1 : std::max(1u, size >> mip); }

}  // namespace

// Hook for limits of a particular texture class. Returning true stops the upload; this default
// restricts nothing.
bool Texture::uploadRestriction(const TextureUploadDesc&, std::string*) { return false; }

// Completes d in place: zero extents, bytesPerRow and rowsPerImage are replaced by real values
// before upload sees them. After a refusal d may already be partly filled in.
bool Texture::validateUpload(TextureUploadDesc& d, std::string* error) {
  constexpr size_t kCap = 256;
  if (!d.data) return refuse(error, kCap, "upload: data is null");
  if (d.mipLevel >= m_mipLevelCount)
    return refuse(error, kCap, "upload: mipLevel %u exceeds %u levels", d.mipLevel, m_mipLevelCount);
  const uint32_t layers = layerCount();
  if (d.layer >= layers) return refuse(error, kCap, "upload: layer %u exceeds %u layers", d.layer, layers);
  const uint32_t mw = mipExtent(m_width, d.mipLevel);
  const uint32_t mh = mipExtent(m_height, d.mipLevel);
  // Only a 3D texture loses depth with each mip. The others have depth 1, so z must be 0 and array
  // slices are chosen through layer.
  const uint32_t md = m_type == TextureType::d3 ? mipExtent(m_depthOrArrayLayers, d.mipLevel) : 1;
  // The origin must lie strictly inside the mip, so the subtractions below cannot wrap and always
  // leave at least 1.
  if (d.x >= mw || d.y >= mh || d.z >= md)
    return refuse(error, kCap, "upload: origin (%u, %u, %u) outside mip %u (%ux%ux%u)", d.x, d.y, d.z, d.mipLevel, mw,
                  mh, md);
  // Zero means the rest of the mip: at x 4 in a mip 16 wide, width becomes 12.
  if (d.width == 0) d.width = mw - d.x;
  if (d.height == 0) d.height = mh - d.y;
  if (d.depth == 0) d.depth = md - d.z;
  // Summed in 64 bits, since a width near the 32-bit limit would otherwise wrap and pass.
  if (uint64_t(d.x) + d.width > mw || uint64_t(d.y) + d.height > mh || uint64_t(d.z) + d.depth > md)
    return refuse(error, kCap, "upload: region %ux%ux%u at (%u, %u, %u) exceeds mip %u (%ux%ux%u)", d.width, d.height,
                  d.depth, d.x, d.y, d.z, d.mipLevel, mw, mh, md);
  const BlockShape block = blockShape(m_format);
  uint32_t rows = d.height;
  if (block.width) {
    // A partial block is accepted only where the region ends at the mip's edge. With 4 wide blocks
    // in a mip 10 wide, x 8 with width 2 passes, but x 4 with width 2 does not.
    const bool wholeWidth = d.width % block.width == 0 || d.x + d.width == mw;
    const bool wholeHeight = d.height % block.height == 0 || d.y + d.height == mh;
    if (d.x % block.width || d.y % block.height || !wholeWidth || !wholeHeight)
      return refuse(error, kCap, "upload: region %ux%u at (%u, %u) is not whole %ux%u blocks", d.width, d.height, d.x,
                    d.y, block.width, block.height);
    // From here rows counts block rows, rounded up: a height of 10 with 4 high blocks gives 3.
    rows = (d.height + block.height - 1) / block.height;
    // A bc1 region 10 wide covers 3 blocks of 8 bytes, so a row needs 24 bytes.
    const uint64_t rowBytes = uint64_t((d.width + block.width - 1) / block.width) * block.bytes;
    if (d.bytesPerRow && d.bytesPerRow < rowBytes)
      return refuse(error, kCap, "upload: bytesPerRow %u does not cover %llu bytes of blocks", d.bytesPerRow,
                    (unsigned long long)rowBytes);
    // Unlike for plain formats, no default is filled in. The test above lets zero through so that
    // it gets this message.
    if (d.bytesPerRow == 0) return refuse(error, kCap, "upload: bytesPerRow is required for block compressed formats");
  } else {
    const uint32_t texel = texelSize(m_format);
    const uint64_t rowBytes = uint64_t(d.width) * texel;
    if (d.bytesPerRow == 0) {
      // Rows are taken as tightly packed. The cap keeps the narrowing to 32 bits from wrapping to
      // a small value.
      d.bytesPerRow = uint32_t(std::min<uint64_t>(rowBytes, UINT32_MAX));
    } else if ((texel && d.bytesPerRow % texel) || d.bytesPerRow < rowBytes) {
      // A given stride must be a whole number of texels and cover the row: 10 texels of 4 bytes
      // need at least 40, and 42 is refused.
      return refuse(error, kCap, "upload: bytesPerRow %u does not cover %u texels of %u bytes", d.bytesPerRow, d.width,
                    texel);
    }
  }
  // Measured in block rows for block formats and in texel rows otherwise, the same unit as rows.
  if (d.rowsPerImage && d.rowsPerImage < rows) {
    if (block.width)
      return refuse(error, kCap, "upload: rowsPerImage %u is less than the region's %u block rows", d.rowsPerImage,
                    rows);
    return refuse(error, kCap, "upload: rowsPerImage %u is less than height %u", d.rowsPerImage, rows);
  }
  if (d.rowsPerImage) rows = d.rowsPerImage;
  d.rowsPerImage = rows;
  // Every row counts at its full stride, including the last: 3 rows at 256 bytes and depth 1 need
  // 768. A dataSize of zero skips the comparison.
  const uint64_t needed = uint64_t(rows) * d.depth * d.bytesPerRow;
  if (d.dataSize && d.dataSize < needed)
    return refuse(error, kCap, "upload: data is %u bytes but the region needs %llu", d.dataSize,
                  (unsigned long long)needed);
  // Runs last, so an override sees a descriptor with its defaults filled in and its region inside
  // the mip.
  if (uploadRestriction(d, error)) return false;
  upload(d);
  return true;
}

// Counts 0 and 1 both pass as single sampled. The device limit is compared only when a context is
// given and its features are known.
bool validateSampleCount(const Context* context, uint32_t count, std::string* error) {
  if (count < 2) return true;
  // Clearing the lowest set bit leaves zero only for a power of two: 6 & 5 is 4 and is refused, 4
  // & 3 is 0.
  if (count & (count - 1)) return refuse(error, 192, "sampleCount must be a power of two (got %u)", count);
  if (context && context->featuresKnown() && count > context->features().maxSamples)
    return refuse(error, 192,
                  "sampleCount %u exceeds device maximum of %u; query features().maxSamples before creating MSAA "
                  "textures",
                  count, context->features().maxSamples);
  return true;
}

bool validateSamplerDesc(const Context* context, const SamplerDesc& d, std::string* error) {
  // Written so that a NaN level of detail is refused as well.
  if (!(d.maxLod >= d.minLod))
    return refuse(error, 192, "GPUSampler.new: minLod (%g) > maxLod (%g)", d.minLod, d.maxLod);
  const uint32_t a = d.maxAnisotropy;
  // Zero needs the first test, because the bit test alone would let it through; 12 fails as 12 &
  // 11 is 8.
  if (a < 1 || a > 16 || (a & (a - 1)))
    return refuse(error, 192, "GPUSampler.new: maxAnisotropy must be a power of two in [1, 16] (got %u)", a);
  // A value of 1 means no anisotropy, so neither the filters nor the device feature matter.
  if (a == 1) return true;
  if (d.minFilter != Filter::linear || d.magFilter != Filter::linear || d.mipmapFilter != Filter::linear)
    return refuse(error, 192, "GPUSampler.new: maxAnisotropy=%u needs linear min, mag and mipmap filters", a);
  if (context && context->featuresKnown() && !context->features().anisotropicFiltering)
    return refuse(error, 192,
                  "GPUSampler.new: maxAnisotropy=%u requires anisotropicFiltering feature, which the active backend "
                  "does not support",
                  a);
  return true;
}

// A BC format is refused only when the features are known and lack bc; without a context or known
// features it passes.
bool validateTextureFormat(const Context* context, TextureFormat format, std::string* error) {
  const bool isBC = format == TextureFormat::bc1RgbaUnorm || format == TextureFormat::bc3RgbaUnorm ||
                    format == TextureFormat::bc7RgbaUnorm;
  if (isBC && context && context->featuresKnown() && !context->features().bc)
    return refuse(error, 192,
                  "GPUTexture.new: BC formats require the bc feature, which the active backend does not support");
  return true;
}

namespace {

const char* kindWord(BindingKind kind) {
  switch (kind) {
    case BindingKind::uniformBuffer:
      return "uniform buffer";
    case BindingKind::storageBufferRO:
    case BindingKind::storageBufferRW:
      return "storage buffer";
    case BindingKind::sampledTexture:
      return "texture";
    case BindingKind::storageTexture:
      return "storage texture";
    case BindingKind::sampler:
      return "sampler";
    case BindingKind::comparisonSampler:
      return "comparison sampler";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new kind is left out above.
  return "binding";
}

// Indexed by the enum's value, so the words must stay in its order.
const char* dimensionWord(ViewDimension d) {
  static const char* const kWords[] = {"2d", "cube", "3d", "2d array", "cube array"};
  return uint32_t(d) < std::size(kWords) ? kWords[uint32_t(d)] : "?";
}

// The letters r, e and a are spoken with a leading vowel and take "an". Values above 25 are not
// looked up by name and give "this", so the message reads "this view".
std::string formatWithArticle(TextureFormat f) {
  if (uint32_t(f) > 25) return "this";
  const char* name = textureFormatName(f);
  const bool vowelSound = name[0] == 'r' || name[0] == 'e' || name[0] == 'a';
  return std::string(vowelSound ? "an " : "a ") + name;
}

// The article is part of the text, because the caller's message puts "texture" right after it.
const char* sampleTypeWords(SampleType t) {
  switch (t) {
    case SampleType::float_:
      return "a float";
    case SampleType::unfilterableFloat:
      return "an unfilterable float";
    case SampleType::depth:
      return "a depth";
    case SampleType::sint:
      return "an sint";
    case SampleType::uint:
      return "a uint";
  }
  return "a";
}

// Tells whether a view of this format can be read as the wanted sample type. Depth formats serve
// depth and unfilterableFloat, never float_; 32-bit float colour formats serve float_ only when
// the device can filter them.
bool servesSampleType(const TextureView* view, SampleType wanted, bool float32Filterable) {
  const TextureFormat f = view->texture()->format();
  const TextureAspect aspect = view->aspect();
  switch (f) {
    case TextureFormat::rgba32float:
    case TextureFormat::rg32float:
    case TextureFormat::r32float:
      return wanted == SampleType::unfilterableFloat || (wanted == SampleType::float_ && float32Filterable);
    case TextureFormat::depth16unorm:
    case TextureFormat::depth32float:
      return wanted == SampleType::unfilterableFloat || wanted == SampleType::depth;
    case TextureFormat::depth24plusStencil8:
    case TextureFormat::depth32floatStencil8:
      // Of a combined format, the stencil aspect reads as uint. Any other aspect is treated as
      // depth, so the caller must first turn away views that select both.
      if (aspect == TextureAspect::stencilOnly) return wanted == SampleType::uint;
      return wanted == SampleType::unfilterableFloat || wanted == SampleType::depth;
    default:
      return wanted == SampleType::float_ || wanted == SampleType::unfilterableFloat;
  }
}

bool s_shortUniformWarned = false;  // once per process; a plain flag suffices

// The array that serves a layout entry of this kind.
int arrayOfKind(BindingKind kind) {
  switch (kind) {
    case BindingKind::uniformBuffer:
      return 0;
    case BindingKind::storageBufferRO:
    case BindingKind::storageBufferRW:
      return 1;
    case BindingKind::sampledTexture:
    case BindingKind::storageTexture:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

// Runs two ways: first over the layout's entries, to find missing or repeated bindings, then over
// each array of the descriptor, to check what is bound. Without a layout there is nothing to
// compare, and the group passes. allow holds the device's relaxations of the WebGPU rules.
bool checkBindGroupAgainstShader(const BindGroupDesc& d, const Features& allow, std::string* error) {
  BindGroupLayout* layout = d.layout;
  if (!layout) return true;
  constexpr size_t kCap = 256;
  const uint32_t g = layout->groupIndex();
  const char* rule = allow.hasAllowances() ? "this device" : "WebGPU";

  for (const BindGroupLayoutEntry& le : layout->entries()) {
    uint32_t count = 0;
    // Only the array that fits the entry's kind is counted. A texture offered at a sampler's
    // binding therefore leaves the sampler empty here, and is turned away in the texture loop if
    // empty entries are allowed.
    switch (arrayOfKind(le.kind)) {
      case 0:
        for (uint32_t i = 0; i < d.uniformBufferCount; ++i) count += d.uniformBuffers[i].binding == le.binding;
        break;
      case 1:
        for (uint32_t i = 0; i < d.storageBufferCount; ++i) count += d.storageBuffers[i].binding == le.binding;
        break;
      case 2:
        for (uint32_t i = 0; i < d.textureCount; ++i) count += d.textures[i].binding == le.binding;
        break;
      default:
        for (uint32_t i = 0; i < d.samplerCount; ++i) count += d.samplers[i].binding == le.binding;
        break;
    }
    if (count > 1)
      return refuse(error, kCap, "@group(%u) @binding(%u): the bind group binds this %s more than once", g, le.binding,
                    kindWord(le.kind));
    // Writable entries need both allowances to stay empty, the others just emptyEntriesAllowed. A
    // storageBufferRO is among the others.
    const bool writable = le.kind == BindingKind::storageBufferRW || le.kind == BindingKind::storageTexture;
    if (count == 0 && !(allow.emptyEntriesAllowed && (!writable || allow.emptyStorageEntriesAllowed)))
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): the bind group leaves this %s empty, and WebGPU requires every entry of "
                    "the layout",
                    g, le.binding, kindWord(le.kind));
  }

  // An entry the layout does not declare: ignored with one warning per layout where the device allows it.
  auto undeclared = [&](uint32_t binding, const char* what, const char* refusal) {
    if (allow.undeclaredEntriesIgnored) {
      if (layout->claimUndeclaredWarning())
        fprintf(stderr,
                "rive ore: @group(%u) @binding(%u): the bind group offers %s the layout does not declare; ignored "
                "here, refused on WebGPU\n",
                g, binding, what);
      return true;
    }
    return refuse(error, kCap, "@group(%u) @binding(%u): the layout has no %s here", g, binding, refusal);
  };

  for (uint32_t i = 0; i < d.uniformBufferCount; ++i) {
    const BufferBinding& b = d.uniformBuffers[i];
    const BindGroupLayoutEntry* le = layout->findEntry(b.binding);
    if (!le) {
      if (!undeclared(b.binding, "a uniform buffer", "uniform buffer")) return false;
      continue;
    }
    if (le->kind != BindingKind::uniformBuffer)
      return refuse(error, kCap, "@group(%u) @binding(%u): the layout has no uniform buffer here", g, b.binding);
    // Comes before any use of the buffer below.
    if (!b.buffer) return refuse(error, kCap, "@group(%u) @binding(%u): binds no %s", g, b.binding, "buffer");
    if (b.buffer->usage() != BufferUsage::uniform)
      return refuse(error, kCap, "@group(%u) @binding(%u): binds a buffer made without uniform usage", g, b.binding);
    // The base offset is held to 256 whatever the device's own alignment; uniformOffsetAlignmentOf
    // plays no part here.
    if (b.offset % 256)
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): offset %u is not a multiple of %u, which WebGPU requires of uniform "
                    "buffers",
                    g, b.binding, b.offset, 256u);
    const uint64_t bufferSize = b.buffer->size();
    // The offset is tested by itself because a size of zero means the rest of the buffer. It also
    // keeps the subtraction below from wrapping.
    if (b.offset > bufferSize || (b.size && uint64_t(b.offset) + b.size > bufferSize))
      return refuse(error, kCap, "@group(%u) @binding(%u): offset %u + size %u exceeds the %llu byte buffer", g,
                    b.binding, b.offset, b.size, (unsigned long long)bufferSize);
    // A zero size at offset 256 of a 1024 byte buffer binds 768 bytes. An offset equal to the
    // buffer's size gets this far and binds 0.
    const uint64_t bound = b.size ? b.size : bufferSize - b.offset;
    if (bound < le->minBindingSize) {
      if (!allow.shortUniformBindingsAllowed)
        return refuse(error, kCap, "@group(%u) @binding(%u): binds %llu bytes but the shader's uniform block needs %u",
                      g, b.binding, (unsigned long long)bound, le->minBindingSize);
      // The flag is shared by all layouts and contexts, so later short bindings pass silently.
      if (!s_shortUniformWarned) {
        s_shortUniformWarned = true;
        fprintf(stderr,
                "rive ore: @group(%u) @binding(%u) binds %llu bytes but the shader's uniform block needs %u; reads "
                "past the end return zero\n",
                g, b.binding, (unsigned long long)bound, le->minBindingSize);
      }
    }
  }

  for (uint32_t i = 0; i < d.textureCount; ++i) {
    const TextureBinding& t = d.textures[i];
    const BindGroupLayoutEntry* le = layout->findEntry(t.binding);
    if (!le) {
      if (!undeclared(t.binding, "a texture", "texture")) return false;
      continue;
    }
    if (le->kind != BindingKind::sampledTexture && le->kind != BindingKind::storageTexture)
      return refuse(error, kCap, "@group(%u) @binding(%u): the layout has no texture here", g, t.binding);
    if (!t.view) return refuse(error, kCap, "@group(%u) @binding(%u): binds no %s", g, t.binding, "texture view");
    // The checks below compare sampling properties, so a storage texture, or a view without a
    // texture, is done here.
    if (le->kind != BindingKind::sampledTexture || !t.view->texture()) continue;
    const Texture* texture = t.view->texture();
    if (t.view->dimension() != le->viewDimension)
      return refuse(error, kCap, "@group(%u) @binding(%u): binds a %s view where the shader declares a %s texture", g,
                    t.binding, dimensionWord(t.view->dimension()), dimensionWord(le->viewDimension));
    // Both sides are reduced to yes or no; the exact sample count is not compared.
    if ((texture->sampleCount() > 1) != le->multisampled) {
      if (le->multisampled)
        return refuse(error, kCap,
                      "@group(%u) @binding(%u): the shader declares a multisampled texture but the view has 1 sample",
                      g, t.binding);
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): binds a multisampled view where the shader declares a single sampled "
                    "texture",
                    g, t.binding);
    }
    // Must precede servesSampleType, which would take a view of both aspects for a depth view.
    if (hasStencil(texture->format()) && t.view->aspect() == TextureAspect::all)
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): the view selects both depth and stencil, and WebGPU binds one aspect; "
                    "make it depth only",
                    g, t.binding);
    if (!servesSampleType(t.view, le->sampleType, allow.float32Filterable))
      return refuse(error, kCap, "@group(%u) @binding(%u): %s cannot read %s view where the layout asks %s texture", g,
                    t.binding, rule, formatWithArticle(texture->format()).c_str(), sampleTypeWords(le->sampleType));
  }

  for (uint32_t i = 0; i < d.storageBufferCount; ++i) {
    const BufferBinding& b = d.storageBuffers[i];
    const BindGroupLayoutEntry* le = layout->findEntry(b.binding);
    if (!le) {
      if (!undeclared(b.binding, "a storage buffer", "storage buffer")) return false;
      continue;
    }
    if (le->kind != BindingKind::storageBufferRO && le->kind != BindingKind::storageBufferRW)
      return refuse(error, kCap, "@group(%u) @binding(%u): the layout has no storage buffer here", g, b.binding);
    if (!b.buffer) return refuse(error, kCap, "@group(%u) @binding(%u): binds no %s", g, b.binding, "storage buffer");
    if (b.buffer->usage() != BufferUsage::storage)
      return refuse(error, kCap, "@group(%u) @binding(%u): binds a buffer made without storage usage", g, b.binding);
    const uint64_t bufferSize = b.buffer->size();
    // A zero size again stands for the rest of the buffer, so only the offset is tested then.
    if (b.offset > bufferSize || (b.size && uint64_t(b.offset) + b.size > bufferSize))
      return refuse(error, kCap, "@group(%u) @binding(%u): offset %u + size %u exceeds the %llu byte storage buffer", g,
                    b.binding, b.offset, b.size, (unsigned long long)bufferSize);
  }

  for (uint32_t i = 0; i < d.samplerCount; ++i) {
    const SamplerBinding& s = d.samplers[i];
    const BindGroupLayoutEntry* le = layout->findEntry(s.binding);
    if (!le) {
      if (!undeclared(s.binding, "a sampler", "sampler")) return false;
      continue;
    }
    if (le->kind != BindingKind::sampler && le->kind != BindingKind::comparisonSampler)
      return refuse(error, kCap, "@group(%u) @binding(%u): the layout has no sampler here", g, s.binding);
    if (!s.sampler) return refuse(error, kCap, "@group(%u) @binding(%u): binds no %s", g, s.binding, "sampler");
    // The checks below read the sampler's compare and filter state, so they are skipped when it is
    // not known.
    if (!s.sampler->stateKnown()) continue;
    // Comparison and plain samplers are not interchangeable in either direction; this test and the
    // next cover one direction each.
    if (le->kind == BindingKind::comparisonSampler && !s.sampler->hasCompare())
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): the shader declares a sampler_comparison but the sampler has no compare "
                    "function",
                    g, s.binding);
    if (le->kind == BindingKind::sampler && s.sampler->hasCompare())
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): binds a comparison sampler where the shader declares a plain sampler", g,
                    s.binding);
    // Needs all three: a filtering sampler, an entry marked nonFiltering, and a device without the
    // allowance.
    if (s.sampler->filtering() && le->nonFiltering && !allow.depthSamplerFiltering)
      return refuse(error, kCap,
                    "@group(%u) @binding(%u): this sampler only reads depth textures, so WebGPU needs it "
                    "non-filtering; give it nearest filters",
                    g, s.binding);
  }
  return true;
}

// context must not be null here, unlike in validateSampleCount, which accepts a null one.
bool validateBindGroup(const Context* context, const BindGroupDesc& desc, std::string* error) {
  return checkBindGroupAgainstShader(desc, context->features(), error);
}

// Rebuilds the list from scratch. A dynamic entry of the layout that has no buffer bound is left
// out, so the list can be shorter than the group's declared dynamic count.
void sortBindGroupEntries(BindGroup* group, const BindGroupDesc& desc) {
  group->m_dynamic.clear();
  if (!desc.layout) return;
  for (uint32_t i = 0; i < desc.uniformBufferCount; ++i) {
    const BufferBinding& b = desc.uniformBuffers[i];
    if (!b.buffer || !desc.layout->hasDynamicOffset(b.binding)) continue;
    const uint64_t bufferSize = b.buffer->size();
    // A zero size is resolved to the rest of the buffer, or to 0 if the offset lies past the end,
    // so that the subtraction cannot wrap.
    const uint32_t size = b.size ? b.size : b.offset > bufferSize ? 0 : uint32_t(bufferSize - b.offset);
    group->m_dynamic.push_back({b.binding, b.offset, size, bufferSize});
  }
  // The position in this order is what pairs an entry with its dynamic offset, whatever order the
  // descriptor listed the buffers in.
  std::stable_sort(group->m_dynamic.begin(), group->m_dynamic.end(),
                   [](const DynamicUniformBuffer& a, const DynamicUniformBuffer& b) { return a.binding < b.binding; });
}

// Falls back to 256 until the device's features are known.
uint32_t uniformOffsetAlignmentOf(const Context* context) {
  return context && context->featuresKnown() ? context->features().minUniformBufferOffsetAlignment : 256;
}

// offsets must hold count values and is not read when count is 0. The group index and the count's
// upper limit are checked even for a null group, which then passes.
bool validateSetBindGroup(uint32_t groupIndex, const BindGroup* group, const uint32_t* offsets, uint32_t count,
                          uint32_t alignment, std::string* error) {
  constexpr size_t kCap = 192;
  if (groupIndex >= kMaxBindGroups)
    return refuse(error, kCap, "setBindGroup: groupIndex must be in [0, %u) (got %u)", kMaxBindGroups, groupIndex);
  if (count > kMaxDynamicOffsets)
    return refuse(error, kCap, "setBindGroup: dynamicOffsets count %u exceeds maximum of %u", count,
                  kMaxDynamicOffsets);
  if (!group) return true;
  if (group->layout() && group->layout()->groupIndex() != groupIndex)
    return refuse(error, kCap, "setBindGroup: BindGroup was made for group %u, not %u", group->layout()->groupIndex(),
                  groupIndex);
  // The match is exact, so a group without dynamic uniform buffers takes no offsets at all.
  if (count != group->declaredDynamicCount())
    return refuse(error, kCap,
                  "setBindGroup: dynamicOffsets count %u does not match the BindGroup's declared dynamic UBO count %u",
                  count, group->declaredDynamicCount());
  const auto& dynamic = group->dynamicUniformBuffers();
  for (uint32_t i = 0; i < count; ++i) {
    // An alignment of zero turns this test off, which also avoids a division by zero.
    if (alignment && offsets[i] % alignment)
      return refuse(error, kCap,
                    "setBindGroup: dynamicOffsets[%u] = %u is not a multiple of %u (alignment requirement)", i,
                    offsets[i], alignment);
    // If a declared buffer is not bound, the list is shorter and index i no longer names the same
    // binding, so the range test is left out.
    if (dynamic.size() == count) {
      const DynamicUniformBuffer& r = dynamic[i];
      // The dynamic offset adds to the bound one. Offset 256 with size 64 in a 1024 byte buffer
      // can move by 512, ending at 832, but not by 768, ending at 1088. A binding that already
      // reaches the buffer's end accepts only 0.
      if (uint64_t(r.offset) + r.size + offsets[i] > r.bufferSize)
        return refuse(error, kCap,
                      "setBindGroup: dynamicOffsets[%u] = %u moves @binding(%u) past the end of its %llu byte buffer",
                      i, offsets[i], r.binding, (unsigned long long)r.bufferSize);
    }
  }
  return true;
}

}  // namespace rive::ore
