/*
 * Decodes pictures with WIC and gives them to rive's image assets. One template does the decoding
 * and asks its caller for the buffer, so the vector and array variants differ just in how they
 * allocate. The loader queues decoded pixels during an import. uploadPending then turns the queue
 * into textures, and must run while the imported file is alive, because the queue holds plain
 * pointers to its assets.
 */
#include "wic_image.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rive/assets/image_asset.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/rive_render_path.hpp"

namespace ulvo {

using Microsoft::WRL::ComPtr;

namespace {

// Decodes into whatever `allocate` gives for the byte count.
template <class Allocate>
bool decodeWic(const uint8_t* bytes, uint32_t size, uint32_t& width, uint32_t& height, Allocate&& allocate) {
  if (!bytes || size == 0) return false;
  // The result is not checked: on a thread already set to another apartment model the call fails,
  // and the factory is created in the existing one.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                              reinterpret_cast<void**>(factory.GetAddressOf()))))
    return false;
  ComPtr<IWICStream> stream;
  // The stream reads the caller's memory without copying it, so `bytes` must stay valid until
  // CopyPixels is done. The cast is there because the interface takes a non-const pointer.
  if (FAILED(factory->CreateStream(&stream)) || FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), size)))
    return false;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
    return false;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, &frame))) return false;
  ComPtr<IWICFormatConverter> converter;
  // The converter works as pixels are pulled through it, so a damaged picture may pass here and
  // fail in CopyPixels.
  if (FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  UINT w = 0, h = 0;
  if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0) return false;
  // The header's size is outside input: its byte count must fit CopyPixels'
  // 32-bit buffer size before anything is allocated for it.
  const uint64_t byteCount = uint64_t(w) * h * 4;
  // 32768 x 32768 x 4 is 4294967296, one too many, and is refused. As h is at least 1, the row
  // size w * 4 below then fits in 32 bits too.
  if (byteCount > UINT32_MAX) return false;
  uint8_t* destination = allocate(byteCount);
  if (!destination || FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(byteCount), destination)))
    return false;
  // Written last, so a failed decode leaves the caller's width and height untouched, though its
  // buffer may already have been replaced.
  width = w;
  height = h;
  return true;
}

// The variable's presence counts, not its value. Failed decodes are reported without it.
bool logAssets() { return std::getenv("ULVOSCENE_LOG_ASSETS") != nullptr; }

}  // namespace

bool decodeImageWic(const uint8_t* bytes, uint32_t size, std::vector<uint8_t>& pixels, uint32_t& width,
                    uint32_t& height) {
  return decodeWic(bytes, size, width, height, [&](uint64_t count) {
    pixels.assign(count, 0);
    return pixels.data();
  });
}

bool decodeBitmapWic(const uint8_t* bytes, uint32_t size, std::unique_ptr<uint8_t[]>& pixels, uint64_t& byteCount,
                     uint32_t& width, uint32_t& height) {
  return decodeWic(bytes, size, width, height, [&](uint64_t count) {
    // The array is not zeroed first, as CopyPixels fills it. `byteCount` is set before the copy,
    // so it has meaning just when the result is true.
    pixels.reset(new uint8_t[count]);
    byteCount = count;
    return pixels.get();
  });
}

std::unique_ptr<Bitmap> decodeBitmap(const uint8_t* bytes, size_t size) {
  // The upper limit must be tested before the cast to 32 bits, which would turn a size of
  // 4294967312 into 16.
  if (!bytes || size == 0 || size > UINT32_MAX) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  if (!decodeBitmapWic(bytes, static_cast<uint32_t>(size), bitmap->pixels, bitmap->byteCount, bitmap->width,
                       bitmap->height))
    return nullptr;
  bitmap->pixelFormat = 2;
  return bitmap;
}

bool WicImageLoader::loadContents(rive::FileAsset& asset, rive::Span<const uint8_t> bytes, rive::Factory* factory) {
  if (!asset.is<rive::ImageAsset>() || bytes.size() == 0) return false;
  auto& image = static_cast<rive::ImageAsset&>(asset);
  // Factory mode gives the asset its image at once and bypasses the queue. Without a factory it
  // falls through to the decoding below.
  if (factoryMode && factory) {
    rive::rcp<rive::RenderImage> decoded = factory->decodeImage(bytes);
    if (!decoded) return false;
    image.renderImage(std::move(decoded));
    if (logAssets()) std::fprintf(stderr, "[ulvoscene] image asset '%s' deferred\n", asset.name().c_str());
    return true;
  }
  Pending record{&image, {}, 0, 0};
  if (bytes.size() > UINT32_MAX ||
      !decodeImageWic(bytes.data(), static_cast<uint32_t>(bytes.size()), record.pixels, record.width, record.height)) {
    std::fprintf(stderr, "[ulvoscene] image asset '%s' (%zu bytes): decode failed\n", asset.name().c_str(),
                 bytes.size());
    return false;
  }
  if (logAssets())
    std::fprintf(stderr, "[ulvoscene] image asset '%s' decoded %ux%u\n", asset.name().c_str(), record.width,
                 record.height);
  // Moving the record hands the pixel buffer over instead of copying it.
  m_pending.push_back(std::move(record));
  return true;
}

void WicImageLoader::uploadPending(rive::gpu::RenderContext* context) {
  for (Pending& record : m_pending) {
    // Without a context the loop ends, but the queue is still cleared below, so those pixels are
    // gone and a later call cannot upload them.
    if (!context) break;
    // The backend builds the mip chain on the CPU.
    rive::rcp<rive::gpu::Texture> texture = context->impl()->makeImageTexture(
        record.width, record.height, rive::gpu::mipLevelCountFor(record.width, record.height),
        rive::gpu::ImageTextureLayout::rgba8, record.pixels.data(), true, true, false, true);
    if (texture) record.asset->renderImage(rive::make_rcp<rive::RiveRenderImage>(std::move(texture)));
  }
  m_pending.clear();
}

}  // namespace ulvo
