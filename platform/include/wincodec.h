// Windows Imaging Component, the part a picture decode uses: the imaging
// factory, a memory stream, decoders (PNG, JPEG, GIF, BMP, TIFF, WebP over
// libpng, libjpeg-turbo, giflib, libtiff and libwebp) and the format converter
// to 32-bit BGRA or RGBA, straight or premultiplied. Methods are declared in their
// documented order, ending at the last one this system calls. Implemented in
// platform/wic, with CoInitializeEx and CoCreateInstance for the factory.
#pragma once

#include <windows.h>

// Turns an encoded picture in memory into 32-bit pixels. After CoInitializeEx, CoCreateInstance
// gives the factory; a stream is set over the bytes, a decoder made from the stream and a frame
// taken from the decoder. The frame goes into a format converter, whose CopyPixels fills the
// caller's buffer. Frame and converter share IWICBitmapSource, which is what lets one feed the
// other.
typedef GUID WICPixelFormatGUID;
typedef REFGUID REFWICPixelFormatGUID;

DEFINE_GUID(CLSID_WICImagingFactory2, 0x317d06e8, 0x5f24, 0x433d, 0xbd, 0xf7, 0x79, 0xce, 0x68, 0xd8, 0xab, 0xc2);
DEFINE_GUID(GUID_WICPixelFormat32bppBGRA, 0x6fddc324, 0x4e03, 0x4bfe, 0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f);
// Differs from the straight-alpha BGRA GUID in the last byte alone (0x10 against 0x0f), so
// comparisons must cover the whole GUID.
DEFINE_GUID(GUID_WICPixelFormat32bppPBGRA, 0x6fddc324, 0x4e03, 0x4bfe, 0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10);
DEFINE_GUID(GUID_WICPixelFormat32bppRGBA, 0xf5c7ad2d, 0x6a8d, 0x43dd, 0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9);
DEFINE_GUID(GUID_WICPixelFormat32bppPRGBA, 0x3cc4a650, 0xa527, 0x4d37, 0xa9, 0x16, 0x31, 0x42, 0xc7, 0xeb, 0xed, 0xba);

typedef enum WICDecodeOptions { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 } WICDecodeOptions;
typedef enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0 } WICBitmapDitherType;
typedef enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0 } WICBitmapPaletteType;

typedef struct WICRect {
  INT X, Y, Width, Height;
} WICRect;

#define COINIT_MULTITHREADED 0x0u
#define CLSCTX_INPROC_SERVER 0x1u
// The thread already runs in another COM mode. That CoInitializeEx call did not take effect, so it
// must not be paired with CoUninitialize.
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define WINCODEC_ERR_COMPONENTNOTFOUND ((HRESULT)0x88982F50L)
#define WINCODEC_ERR_BADIMAGE ((HRESULT)0x88982F60L)
#define WINCODEC_ERR_WRONGSTATE ((HRESULT)0x88982F04L)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT ((HRESULT)0x88982F80L)
#define WINCODEC_ERR_INSUFFICIENTBUFFER ((HRESULT)0x88982F8CL)

// Has no body here; a conversion to 32-bit colour needs no palette, so callers pass null.
struct IWICPalette;

struct IWICBitmapSource : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) = 0;
  // A null rect means the whole picture. The stride is in bytes and covers at least one row: 100 x
  // 50 pixels at 32 bits need a stride of 400 and a buffer of 20000.
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;
};

// Adds no methods, yet keeps a type and an IID of its own, and can be passed wherever a bitmap
// source is expected.
struct IWICBitmapFrameDecode : public IWICBitmapSource {};

struct IWICStream : public IUnknown {
  // Keep the buffer alive and unchanged while the stream or a decoder made from it is in use, as
  // the stream works on the caller's memory.
  virtual HRESULT STDMETHODCALLTYPE InitializeFromMemory(BYTE* buffer, DWORD size) = 0;
};

struct IWICBitmapDecoder : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;
};

struct IWICFormatConverter : public IWICBitmapSource {
  // Must succeed before the converter's size or pixels are read. Dither, palette and threshold
  // matter for indexed targets, so a 32-bit target takes none, null and 0.
  virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format,
                                               WICBitmapDitherType dither, IWICPalette* palette,
                                               double alphaThresholdPercent, WICBitmapPaletteType paletteType) = 0;
};

struct IWICImagingFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IWICStream* stream, const GUID* vendor,
                                                            WICDecodeOptions options, IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** stream) = 0;
};

WINADAPTER_IID(IWICBitmapSource, 0x00000120, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
WINADAPTER_IID(IWICBitmapFrameDecode, 0x3b16811b, 0x6a43, 0x4ec9, 0xa8, 0x13, 0x3d, 0x93, 0x0c, 0x13, 0xb9, 0x40);
WINADAPTER_IID(IWICStream, 0x135ff860, 0x22b7, 0x4ddf, 0xb0, 0xf6, 0x21, 0x8f, 0x4f, 0x29, 0x9a, 0x43);
WINADAPTER_IID(IWICBitmapDecoder, 0x9edde9e7, 0x8dee, 0x47ea, 0x99, 0xdf, 0xe6, 0xfa, 0xf2, 0xed, 0x44, 0xbf);
WINADAPTER_IID(IWICFormatConverter, 0x00000301, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
WINADAPTER_IID(IWICImagingFactory, 0xec5ec8a9, 0xc395, 0x4314, 0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70);

extern "C" {
// S_FALSE means the thread was already initialised in this mode; it still counts as a success and
// needs its own CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize(void);
// The iid must name the interface type of the pointer behind object, because the void** hides a
// mismatch from the compiler.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
}
