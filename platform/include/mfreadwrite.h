// The Media Foundation source reader and sink writer. Methods are declared in
// their documented order, ending at the last one this system calls.
// Implemented in platform/mf over FFmpeg (libavformat, libavcodec, libswscale).
#pragma once

#include <mfapi.h>

// Reads and writes media files as streams of IMFSample. A reader has its streams selected and an
// output type set, then ReadSample is called until the end-of-stream flag appears. A writer needs
// a strict order: AddStream, SetInputMediaType for that stream, BeginWriting, WriteSample as often
// as needed, then Finalize.
MF_DEFINE_GUID(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 0xfb394f3d, 0xccf1, 0x42ee, 0xbb, 0xb3, 0xf9, 0xb8, 0x45, 0xd5,
               0x68, 0x1d);

#define MF_SOURCE_READER_INVALID_STREAM_INDEX 0xFFFFFFFFu
#define MF_SOURCE_READER_ALL_STREAMS 0xFFFFFFFEu
// Shares its value with ALL_STREAMS; the call decides the meaning, all streams when selecting and
// whichever comes next when reading.
#define MF_SOURCE_READER_ANY_STREAM 0xFFFFFFFEu
#define MF_SOURCE_READER_FIRST_AUDIO_STREAM 0xFFFFFFFDu
#define MF_SOURCE_READER_FIRST_VIDEO_STREAM 0xFFFFFFFCu

// Bits that can arrive together, so test them with & and not with ==.
typedef enum MF_SOURCE_READER_FLAG {
  MF_SOURCE_READERF_ERROR = 0x1,
  MF_SOURCE_READERF_ENDOFSTREAM = 0x2,
  MF_SOURCE_READERF_NEWSTREAM = 0x4,
  MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10,
  MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20,
  MF_SOURCE_READERF_STREAMTICK = 0x100,
} MF_SOURCE_READER_FLAG;

struct IMFSourceReader : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD typeIndex, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
  // The reserved pointer is passed as null.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) = 0;
  // With GUID_NULL as the time format, the position is a VT_I8 value in 100-nanosecond units, held
  // in hVal.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) = 0;
  // Success does not promise a sample: at the end of the stream or at a gap the pointer is null,
  // so check the flags and the pointer before using it.
  virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream,
                                               DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) = 0;
};

struct IMFSinkWriter : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* targetType, DWORD* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD stream, IMFMediaType* inputType,
                                                      IMFAttributes* encodingParameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD stream, IMFSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD stream, LONGLONG timestamp) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD stream, LPVOID context) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD stream) = 0;
  // Completes the file. Without it the output may lack what a player needs to open it, even though
  // every WriteSample succeeded.
  virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;
};

WINADAPTER_IID(IMFSourceReader, 0x70ae66f2, 0xc809, 0x4e4f, 0x89, 0x15, 0xbd, 0xcb, 0x40, 0x6b, 0x79, 0x93);
WINADAPTER_IID(IMFSinkWriter, 0x3137f1cd, 0xfe5e, 0x4805, 0xa5, 0xd8, 0xfb, 0x47, 0x74, 0x48, 0xcb, 0x3d);

extern "C" {
HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader);
HRESULT MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                  IMFSinkWriter** writer);
}
