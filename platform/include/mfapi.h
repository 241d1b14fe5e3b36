// Media Foundation start-up, object creation, the attribute keys and media
// subtypes of video, and the helpers that pack two 32-bit values into one
// 64-bit attribute. Implemented in platform/mf over FFmpeg.
#pragma once

#include <mfobjects.h>

// Gives callers what they need to describe and carry video. They pass MF_VERSION to MFStartup,
// create media types, samples and buffers, then fill a media type by setting attributes under the
// keys below. The inline helpers store a pair of numbers as one UINT64, so setter and getter must
// agree on which half holds which value. Objects are released before the matching MFShutdown.
#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
// The shift binds tighter than the OR, so this is 0x00020070: SDK version in the high word, API
// version in the low word.
#define MF_VERSION (MF_SDK_VERSION << 16 | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

// Media types and subtypes (FOURCC or D3DFORMAT in the first field of the base GUID).
MF_DEFINE_GUID(MFMediaType_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
MF_DEFINE_GUID(MFMediaType_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
MF_DEFINE_GUID(MFVideoFormat_NV12, 0x3231564e, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// A D3DFORMAT number (0x16 is 22) fills the first field here, where NV12 and H264 have four
// character codes.
MF_DEFINE_GUID(MFVideoFormat_RGB32, 0x00000016, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
MF_DEFINE_GUID(MFVideoFormat_H264, 0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

// Media-type attributes.
MF_DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x48eba18e, 0xf8c9, 0x4687, 0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f);
MF_DEFINE_GUID(MF_MT_SUBTYPE, 0xf7e34c9a, 0x42e8, 0x4714, 0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5);
MF_DEFINE_GUID(MF_MT_FRAME_SIZE, 0x1652c33d, 0xd6b2, 0x4012, 0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d);
MF_DEFINE_GUID(MF_MT_FRAME_RATE, 0xc459a2e8, 0x3d2c, 0x4e44, 0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0);
MF_DEFINE_GUID(MF_MT_PIXEL_ASPECT_RATIO, 0xc6376a1e, 0x8d0a, 0x4027, 0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6);
// Stored as a UINT32 but read back as a signed number: a bottom-up image has a negative stride, so
// cast to INT32 before use.
MF_DEFINE_GUID(MF_MT_DEFAULT_STRIDE, 0x644b4e48, 0x1e02, 0x4516, 0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6);
MF_DEFINE_GUID(MF_MT_INTERLACE_MODE, 0xe2724bb8, 0xe676, 0x4806, 0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4, 0x4c, 0xcd);
MF_DEFINE_GUID(MF_MT_AVG_BITRATE, 0x20332624, 0xfb0d, 0x4d9e, 0xbd, 0x0d, 0xcb, 0xf6, 0x78, 0x6c, 0x10, 0x2e);
MF_DEFINE_GUID(MF_MT_YUV_MATRIX, 0x3e23d450, 0x2c75, 0x4d25, 0xa0, 0x0e, 0xb9, 0x16, 0x70, 0xd1, 0x23, 0x27);
MF_DEFINE_GUID(MF_MT_VIDEO_NOMINAL_RANGE, 0xc21b8ee5, 0xb956, 0x4071, 0x8d, 0xaf, 0x32, 0x5e, 0xdf, 0x5c, 0xab, 0x11);
MF_DEFINE_GUID(MF_MT_MINIMUM_DISPLAY_APERTURE, 0xd7388766, 0x18fe, 0x48c6, 0xa1, 0x77, 0xee, 0x89, 0x48, 0x67, 0xc8,
               0xc4);

typedef enum _MFVideoInterlaceMode {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2
} MFVideoInterlaceMode;
typedef enum _MFVideoTransferMatrix {
  MFVideoTransferMatrix_Unknown = 0,
  MFVideoTransferMatrix_BT709 = 1,
  MFVideoTransferMatrix_BT601 = 2,
} MFVideoTransferMatrix;
typedef enum _MFNominalRange {
  MFNominalRange_Unknown = 0,
  MFNominalRange_0_255 = 1,
  MFNominalRange_16_235 = 2,
} MFNominalRange;

// A fixed-point number equal to value + fract / 65536. With value 1 and fract 0x8000 it is 1.5;
// with value -1 and the same fract it is -0.5, because the fraction is added upwards.
typedef struct _MFOffset {
  WORD fract;
  short value;
} MFOffset;
typedef struct _MFVideoSIZE {
  LONG cx, cy;
} MFVideoSIZE;
typedef struct _MFVideoArea {
  MFOffset OffsetX;
  MFOffset OffsetY;
  MFVideoSIZE Area;
} MFVideoArea;

extern "C" {
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown(void);
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
}

// Two 32-bit values in one attribute: the first in the high half.
inline HRESULT MFSetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32 width, UINT32 height) {
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. 1920 x
  // 1080 becomes 0x0000078000000438.
  return attributes->SetUINT64(key, UINT64(width) << 32 | height);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32* width, UINT32* height) {
  // Starts at zero so that both outputs are defined, as 0, when the read fails without writing it.
  // The outputs are written on failure too, so callers check the result before using them.
  UINT64 packed = 0;
  HRESULT hr = attributes->GetUINT64(key, &packed);
  *width = UINT32(packed >> 32);
  *height = UINT32(packed);
  return hr;
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32 numerator, UINT32 denominator) {
  // The ratio is stored as given, not reduced: 60/2 and 30/1 are different attribute values.
  // 30000/1001 becomes 0x00007530000003E9.
  return attributes->SetUINT64(key, UINT64(numerator) << 32 | denominator);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32* numerator, UINT32* denominator) {
  // Works for ratios because both setters use the same layout, with the numerator where the width
  // would be.
  return MFGetAttributeSize(attributes, key, numerator, denominator);
}
