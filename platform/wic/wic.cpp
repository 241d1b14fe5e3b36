// The imaging factory, streams, decoders and the format converter as COM
// objects over the decoders of decoders.cpp; COM's per-thread initialisation.
#define INITGUID
#include <wincodec.h>

#include "com_object.h"
#include "decoders.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using ulvo::win32::ComObject;

// Counts this thread's successful CoInitializeEx calls that CoUninitialize has not yet balanced.
// It is per thread, so initialising one thread does not let another create objects.
thread_local int comInits = 0;

// A decoded or converted picture; frames and converters are both sources.
class PictureSource : public ComObject<IWICBitmapFrameDecode, IWICBitmapSource> {
 public:
  // The two flags only describe how the bytes are already laid out. Nothing is converted here, so
  // the caller must pass flags that match the pixels.
  PictureSource(ulvo::wic::Decoded picture, bool premultiplied, bool rgba = false)
      : picture_(std::move(picture)), premultiplied_(premultiplied), rgba_(rgba) {}
  HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    *w = picture_.width;
    *h = picture_.height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    if (rgba_)
      *format = premultiplied_ ? GUID_WICPixelFormat32bppPRGBA : GUID_WICPixelFormat32bppRGBA;
    else
      *format = premultiplied_ ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    if (!x || !y) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT; }
  // A null rect means the whole picture. The stride is the distance between destination rows and
  // may exceed a row's length; the padding between rows is left untouched.
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    WICRect r = rect ? *rect : WICRect{0, 0, INT(picture_.width), INT(picture_.height)};
    // The sums are made in 64 bits so that X + Width cannot overflow, and the negative checks come
    // first because a negative value would turn huge when widened. In a picture 4 wide, X = 3 with
    // Width = 2 gives 5 and is refused.
    if (!buffer || r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || uint64_t(r.X) + r.Width > picture_.width ||
        uint64_t(r.Y) + r.Height > picture_.height)
      return E_INVALIDARG;
    uint64_t rowBytes = uint64_t(r.Width) * 4;
    if (stride < rowBytes) return E_INVALIDARG;
    // The last row needs only its pixels, not a full stride: 2 pixels by 3 rows at stride 16 needs
    // 16 × 2 + 8 = 40 bytes. Zero height is let through first, since Height - 1 would wrap to a
    // huge number.
    if (r.Height > 0 && uint64_t(stride) * (r.Height - 1) + rowBytes > bufferSize)
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    // Source rows are packed without padding, so they advance by the picture's width and not by
    // the stride. With width 4, X = 1 and Y = 2, the first source byte is (2 × 4 + 1) × 4 = 36.
    for (INT y = 0; y < r.Height; ++y)
      std::memcpy(buffer + size_t(y) * stride, picture_.bgra.data() + (size_t(r.Y + y) * picture_.width + r.X) * 4,
                  rowBytes);
    return S_OK;
  }
  const ulvo::wic::Decoded& picture() const { return picture_; }
  bool premultiplied() const { return premultiplied_; }

 private:
  ulvo::wic::Decoded picture_;
  bool premultiplied_;
  bool rgba_;  // the pixels' bytes are in R, G, B, A order
};

// Does all its work in Initialize, which stores the finished result as a PictureSource. The other
// calls forward to that object and answer WINCODEC_ERR_WRONGSTATE until it exists.
class Converter final : public ComObject<IWICFormatConverter, IWICBitmapSource> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format, WICBitmapDitherType,
                                       IWICPalette*, double, WICBitmapPaletteType) override {
    if (!source) return E_INVALIDARG;
    // A converter converts once; a second result would overwrite the pointer and lose its
    // reference. A failed Initialize stores nothing, so it may be tried again.
    if (converted_) return WINCODEC_ERR_WRONGSTATE;
    const bool premultiply = format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppPRGBA;
    const bool rgba = format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPRGBA;
    if (!premultiply && !rgba && format != GUID_WICPixelFormat32bppBGRA) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // Our sources are all our own PictureSources in straight BGRA.
    auto* own = dynamic_cast<PictureSource*>(source);
    // The pixels are read straight from the PictureSource and not through CopyPixels, so another
    // kind of source, including a Converter, is refused.
    if (!own) return E_NOINTERFACE;
    // The work is done on a copy, so the same frame can be converted again to another format.
    ulvo::wic::Decoded copy = own->picture();
    // Pixels that are already premultiplied are skipped, or alpha would be applied twice. Adding
    // 127 rounds to the nearest value: 101 × 128 = 12928, plus 127 is 13055, and dividing by 255
    // gives 51 where plain truncation gives 50.
    if (premultiply && !own->premultiplied())
      for (size_t i = 0; i < copy.bgra.size(); i += 4)
        for (int c = 0; c < 3; ++c)
          copy.bgra[i + c] = static_cast<uint8_t>((copy.bgra[i + c] * copy.bgra[i + 3] + 127) / 255);
    if (rgba)
      for (size_t i = 0; i < copy.bgra.size(); i += 4) std::swap(copy.bgra[i], copy.bgra[i + 2]);
    // The new object starts with one reference, which converted_ owns until the destructor
    // releases it.
    converted_ = new PictureSource(std::move(copy), premultiply, rgba);
    return S_OK;
  }
  ~Converter() override {
    if (converted_) converted_->Release();
  }
  HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override {
    return converted_ ? converted_->GetSize(w, h) : WINCODEC_ERR_WRONGSTATE;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* f) override {
    return converted_ ? converted_->GetPixelFormat(f) : WINCODEC_ERR_WRONGSTATE;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    return converted_ ? converted_->GetResolution(x, y) : WINCODEC_ERR_WRONGSTATE;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT; }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* buffer) override {
    return converted_ ? converted_->CopyPixels(r, stride, size, buffer) : WINCODEC_ERR_WRONGSTATE;
  }

 private:
  PictureSource* converted_ = nullptr;
};

class Stream final : public ComObject<IWICStream> {
 public:
  // Only the pointer is kept, so the caller's buffer must outlive every read through this stream.
  // A null buffer is accepted when the size is 0.
  HRESULT STDMETHODCALLTYPE InitializeFromMemory(BYTE* buffer, DWORD size) override {
    if (!buffer && size) return E_INVALIDARG;
    bytes_ = buffer;
    size_ = size;
    return S_OK;
  }
  const BYTE* bytes() const { return bytes_; }
  DWORD size() const { return size_; }

 private:
  const BYTE* bytes_ = nullptr;
  DWORD size_ = 0;
};

// Holds a picture that is decoded before construction and presents it as a single frame.
class Decoder final : public ComObject<IWICBitmapDecoder> {
 public:
  explicit Decoder(ulvo::wic::Decoded picture) : picture_(std::move(picture)) {}
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 1;
    return S_OK;
  }
  // Each call makes a new PictureSource from the stored picture, marked as straight alpha. The
  // caller owns its one reference.
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (!frame) return E_INVALIDARG;
    if (index != 0) return E_INVALIDARG;
    *frame = new PictureSource(picture_, false);
    return S_OK;
  }

 private:
  ulvo::wic::Decoded picture_;
};

class Factory final : public ComObject<IWICImagingFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IWICStream* stream, const GUID*, WICDecodeOptions,
                                                    IWICBitmapDecoder** decoder) override {
    if (!stream || !decoder) return E_INVALIDARG;
    auto* own = dynamic_cast<Stream*>(stream);
    if (!own) return E_NOINTERFACE;
    ulvo::wic::Decoded picture;
    // Decoding happens here and not in GetFrame, so damaged or unknown data fails at this call.
    // The decoder then keeps only the picture and no link to the stream.
    if (!ulvo::wic::decodePicture(own->bytes(), own->size(), picture)) return WINCODEC_ERR_COMPONENTNOTFOUND;
    *decoder = new Decoder(std::move(picture));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) override {
    if (!converter) return E_INVALIDARG;
    *converter = new Converter();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** stream) override {
    if (!stream) return E_INVALIDARG;
    *stream = new Stream();
    return S_OK;
  }
};

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void*, DWORD coInit) {
  // A refused mode leaves the count alone, so it must not be paired with CoUninitialize. S_FALSE
  // below is a success that does count and needs its own CoUninitialize.
  if (coInit != COINIT_MULTITHREADED) return RPC_E_CHANGED_MODE;
  return comInits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
  // Surplus calls are ignored; a negative count would get past the comInits == 0 test in
  // CoCreateInstance.
  if (comInits > 0) --comInits;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return E_INVALIDARG;          // no aggregation
  if (comInits == 0) return E_UNEXPECTED;  // CO_E_NOTINITIALIZED on Windows
  if (clsid != CLSID_WICImagingFactory2) return REGDB_E_CLASSNOTREG;
  auto* factory = new Factory();
  // The factory is born with one reference and a successful QueryInterface adds another. The
  // Release below drops the first, which leaves the caller with exactly one, or frees the factory
  // if the interface was unknown.
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // extern "C"
