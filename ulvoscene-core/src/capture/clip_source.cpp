/*
 * Decodes a video file with the Media Foundation source reader and publishes its frames as BGRA in
 * the SourceShared that latestFrame copies from. start() launches readerThread and waits on a
 * promise that reportState fulfils with the first state. The thread agrees an output type with the
 * reader, describes it through probeFormat, then loops: read a sample, wait until it is due,
 * convert it, and swap the result in under the mutex. The format stays on the reader thread, while
 * the state and the stop request cross threads as atomics.
 */
#include "clip_source.h"

#include <mfreadwrite.h>
#include <wincodec.h>  // CoInitializeEx
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace ulvo::capture {

using Microsoft::WRL::ComPtr;

namespace {

uint32_t attributeOr(IMFMediaType* type, REFGUID key, uint32_t fallback) {
  UINT32 value = 0;
  return SUCCEEDED(type->GetUINT32(key, &value)) ? value : fallback;
}

inline uint8_t clampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Chroma weights scaled by 256, so 454 stands for about 1.77; convertNv12 takes the scale out
// again with a shift by 8.
struct Nv12Coefficients {
  int kb, gu, gv, kr;
};
constexpr Nv12Coefficients kBt601{454, -88, -183, 359};
constexpr Nv12Coefficients kBt709{475, -48, -120, 403};

// The sample's bytes: first row, pitch and the bytes from the first row on.
struct Locked {
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<IMF2DBuffer> picture;
  const uint8_t* first = nullptr;
  const uint8_t* begin = nullptr;
  size_t length = 0;
  LONG pitch = 0;
  // A non-null picture records that the 2-D lock is the one held, so the matching unlock is chosen
  // by it alone.
  ~Locked() {
    if (picture)
      picture->Unlock2D();
    else if (begin)
      buffer->Unlock();
  }
};

bool lockSample(IMFSample* sample, const ClipFormat& format, Locked& locked) {
  if (FAILED(sample->ConvertToContiguousBuffer(&locked.buffer))) return false;
  DWORD length = 0;
  locked.buffer->GetCurrentLength(&length);
  BYTE* first = nullptr;
  if (SUCCEEDED(locked.buffer.As(&locked.picture)) && SUCCEEDED(locked.picture->Lock2D(&first, &locked.pitch))) {
    BYTE* base = nullptr;
    // The memory the 2-D view lies in, for the bounds of what is read.
    if (SUCCEEDED(locked.buffer->Lock(&base, nullptr, nullptr))) {
      locked.buffer->Unlock();
      locked.begin = base;
      locked.length = length;
    }
    locked.first = first;
    return locked.begin != nullptr;
  }
  // The buffer may offer the 2-D interface and still refuse Lock2D; without this reset the
  // destructor would call Unlock2D for a lock that was never taken.
  locked.picture.Reset();
  BYTE* base = nullptr;
  if (FAILED(locked.buffer->Lock(&base, nullptr, nullptr))) return false;
  locked.begin = base;
  locked.length = length;
  locked.pitch = format.stride;
  // A bottom-up picture starts at the buffer's last row.
  locked.first = format.stride < 0 ? base + size_t(-int64_t(format.stride)) * (format.height - 1) : base;
  return true;
}

// Whether `rows` rows of `rowBytes` bytes, `pitch` apart from `first`, lie in the buffer.
bool rowsInside(const Locked& l, const uint8_t* first, int64_t pitch, uint32_t rows, size_t rowBytes) {
  if (rows == 0) return true;
  // Offsets are signed because a bottom-up picture has a negative pitch and its last row lies
  // lowest. With pitch -400, 3 rows of 400 bytes and a first offset of 800, the last row is at 0
  // and the range checked is 0 to 1200.
  const int64_t firstOffset = first - l.begin;
  const int64_t lastOffset = firstOffset + pitch * (rows - 1);
  const int64_t low = std::min(firstOffset, lastOffset), high = std::max(firstOffset, lastOffset) + int64_t(rowBytes);
  return low >= 0 && high <= int64_t(l.length);
}

bool convertNv12(const Locked& l, const ClipFormat& f, std::vector<uint8_t>& out) {
  if (l.pitch <= 0) return false;
  // Luma rows, then half as many chroma rows, all inside the buffer.
  if (!rowsInside(l, l.first, l.pitch, f.height + (f.height + 1) / 2, size_t(l.pitch))) return false;
  const uint32_t b = f.downscale;
  const uint32_t outW = f.visibleWidth / b, outH = f.visibleHeight / b;
  const Nv12Coefficients& k = f.bt709 ? kBt709 : kBt601;
  const uint8_t* luma = l.first;
  const uint8_t* chroma = l.first + size_t(f.height) * l.pitch;
  const size_t pitch = size_t(l.pitch);
  out.resize(size_t(outW) * outH * 4);
  uint8_t* dst = out.data();
  // One chroma pair serves a 2 x 2 block of luma, so the origin is rounded down to even: a
  // visibleX of 5 starts at 4.
  const uint32_t x0 = f.visibleX & ~1u, y0 = f.visibleY & ~1u;
  for (uint32_t i = 0; i < outH; ++i) {
    const uint32_t y = y0 + b * i;
    for (uint32_t j = 0; j < outW; ++j, dst += 4) {
      const uint32_t x = x0 + b * j;
      int lumaValue = luma[y * pitch + x];
      // Averages a 2 x 2 block whatever the factor, with 2 added to round. The neighbours at +1
      // stay inside the area because the output size is the rounded-down quotient and each step is
      // at least 2 pixels.
      if (b >= 2)
        lumaValue =
            (lumaValue + luma[y * pitch + x + 1] + luma[(y + 1) * pitch + x] + luma[(y + 1) * pitch + x + 1] + 2) >> 2;
      const uint8_t* uv = chroma + (y >> 1) * pitch + (x & ~1u);
      int yy, u, v;
      if (f.fullRange) {
        yy = lumaValue * 256, u = (uv[0] - 128) * 256, v = (uv[1] - 128) * 256;
      } else {
        // Stretches limited range to full range in 1/256 units. Luma 235 with neutral chroma gives
        // 219 * 298 = 65262, and (65262 + 128) >> 8 is 255; luma 16 gives 0.
        yy = (lumaValue - 16) * 298, u = (uv[0] - 128) * 291, v = (uv[1] - 128) * 291;
      }
      dst[0] = clampByte((((u * k.kb) >> 8) + 128 + yy) >> 8);
      dst[1] = clampByte((yy + ((k.gu * u + k.gv * v) >> 8) + 128) >> 8);
      dst[2] = clampByte((((v * k.kr) >> 8) + 128 + yy) >> 8);
      dst[3] = 255;
    }
  }
  return true;
}

bool convertRgb32(const Locked& l, const ClipFormat& f, std::vector<uint8_t>& out) {
  if (l.pitch == 0) return false;
  const int64_t pitch = l.pitch;
  // The pitch is signed, so stepping down the picture also works when rows run backwards in
  // memory. The downscale factor is not applied here; probeFormat leaves it at 1 for RGB32.
  const uint8_t* top = l.first + pitch * f.visibleY + f.visibleX * 4;
  const size_t rowBytes = size_t(f.visibleWidth) * 4;
  if (!rowsInside(l, top, pitch, f.visibleHeight, rowBytes)) return false;
  out.resize(rowBytes * f.visibleHeight);
  for (uint32_t i = 0; i < f.visibleHeight; ++i) {
    uint8_t* dst = out.data() + rowBytes * i;
    std::memcpy(dst, top + pitch * i, rowBytes);
    // The fourth byte of RGB32 carries no dependable alpha, so every pixel is made opaque.
    for (size_t a = 3; a < rowBytes; a += 4) dst[a] = 255;
  }
  return true;
}

}  // namespace

bool probeFormat(IMFMediaType* type, bool nv12, ClipFormat& f) {
  UINT32 width = 0, height = 0;
  if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0) return false;
  // Starting from defaults matters when the type changes mid-stream: nothing of the former format
  // survives, and a type without a usable rate falls back to 25/1.
  f = ClipFormat{};
  f.nv12 = nv12;
  f.width = width, f.height = height;
  UINT32 numerator = 0, denominator = 0;
  if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) && denominator != 0)
    f.rateNumerator = numerator, f.rateDenominator = denominator;
  // The attribute is stored unsigned but holds a signed value; the cast brings back the negative
  // stride of a bottom-up picture.
  f.stride = int32_t(attributeOr(type, MF_MT_DEFAULT_STRIDE, nv12 ? width : width * 4));
  const uint32_t matrix = attributeOr(type, MF_MT_YUV_MATRIX, 0);
  // A matrix that is neither BT.709 nor BT.601, or is absent, is decided by height: 720 rows and
  // up count as BT.709.
  f.bt709 = matrix == MFVideoTransferMatrix_BT709 || (matrix != MFVideoTransferMatrix_BT601 && height >= 720);
  f.fullRange = attributeOr(type, MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235) == MFNominalRange_0_255;
  f.visibleWidth = width, f.visibleHeight = height;
  MFVideoArea area{};
  UINT32 size = 0;
  if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size)) &&
      size == sizeof area && area.Area.cx > 0 && area.Area.cy > 0) {
    const uint32_t x = uint32_t(std::max<int>(0, area.OffsetX.value));
    const uint32_t y = uint32_t(std::max<int>(0, area.OffsetY.value));
    // The sums are 64-bit so that they cannot wrap. An aperture reaching outside the picture is
    // ignored as a whole, and the full picture stays visible. A 1920 x 1088 picture with a 1920 x
    // 1080 aperture loses its 8 extra rows.
    if (uint64_t(x) + uint32_t(area.Area.cx) <= width && uint64_t(y) + uint32_t(area.Area.cy) <= height)
      f.visibleX = x, f.visibleY = y, f.visibleWidth = uint32_t(area.Area.cx), f.visibleHeight = uint32_t(area.Area.cy);
  }
  // Takes the smallest whole factor that fits both limits: 3840 x 2160 gives 2, and so does 1921 x
  // 1080, which comes out as 960 x 540.
  if (nv12)
    while (f.visibleWidth / f.downscale > 1920 || f.visibleHeight / f.downscale > 1080) ++f.downscale;
  return true;
}

bool convertSampleToBgra(IMFSample* sample, const ClipFormat& format, std::vector<uint8_t>& out) {
  Locked locked;
  if (!sample || !lockSample(sample, format, locked)) return false;
  return format.nv12 ? convertNv12(locked, format, out) : convertRgb32(locked, format, out);
}

ClipSource::ClipSource(std::wstring path, bool loop, bool firstFrameOnly)
    : SharedLiveSource(std::make_shared<SourceShared>()),
      path_(std::move(path)),
      loop_(loop),
      firstFrameOnly_(firstFrameOnly) {}

ClipSource::~ClipSource() {
  // The request must come before the join, since a looping clip would otherwise keep the thread
  // running. The join still waits for a ReadSample in progress.
  shared_->stop = true;
  if (reader_.joinable()) reader_.join();
}

LiveState ClipSource::start() {
  // The thread stays joinable after its function has returned, so a clip that ended or failed is
  // not started again by a second call.
  if (reader_.joinable()) return state();
  if (GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    shared_->state = int32_t(LiveState::FileMissing);
    return LiveState::FileMissing;
  }
  // Set before the thread exists, so that it cannot overwrite a state the reader has already
  // reported.
  shared_->state = int32_t(LiveState::Opening);
  auto firstState = std::make_shared<std::promise<LiveState>>();
  std::future<LiveState> first = firstState->get_future();
  reader_ = std::thread(readerThread, ReaderArgs{shared_, path_, loop_, firstFrameOnly_, firstState});
  return first.get();
}

void ClipSource::reportState(ReaderArgs& args, LiveState state) {
  args.shared->state = int32_t(state);
  // A promise accepts one value and throws on a second, so later states go to the atomic only.
  if (!args.reported) {
    args.reported = true;
    args.firstState->set_value(state);
  }
}

void ClipSource::readerThread(ReaderArgs args) {
  using Clock = std::chrono::steady_clock;
  SourceShared& shared = *args.shared;
  const bool comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  const bool mfStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
  {
    // The inner scope releases the reader and its samples before MFShutdown and CoUninitialize run
    // below.
    ComPtr<IMFSourceReader> reader;
    ComPtr<IMFAttributes> attributes;
    ClipFormat format;
    bool ready = mfStarted && SUCCEEDED(MFCreateAttributes(&attributes, 1)) &&
                 SUCCEEDED(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1)) &&
                 SUCCEEDED(MFCreateSourceReaderFromURL(args.path.c_str(), attributes.Get(), &reader)) &&
                 SUCCEEDED(reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE)) &&
                 SUCCEEDED(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE));
    bool nv12 = true;
    if (ready) {
      auto ask = [&](const GUID& subtype) {
        ComPtr<IMFMediaType> type;
        return SUCCEEDED(MFCreateMediaType(&type)) && SUCCEEDED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) &&
               SUCCEEDED(type->SetGUID(MF_MT_SUBTYPE, subtype)) &&
               SUCCEEDED(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get()));
      };
      // NV12 is tried first; RGB32, which the video processing attribute lets the reader produce,
      // is the fallback.
      if (!ask(MFVideoFormat_NV12)) nv12 = false, ready = ask(MFVideoFormat_RGB32);
    }
    // The requested type names only the subtype, so size, stride and colour are read back from the
    // type the reader settled on.
    auto probe = [&] {
      ComPtr<IMFMediaType> current;
      if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &current)) ||
          !probeFormat(current.Get(), nv12, format))
        return false;
      std::lock_guard lock(shared.mutex);
      shared.frameRate = double(format.rateNumerator) / double(format.rateDenominator);
      return true;
    };
    if (!ready || !probe()) {
      reportState(args, LiveState::Failed);
      ready = false;
    }

    std::vector<uint8_t> frame;
    std::optional<std::pair<Clock::time_point, LONGLONG>> anchor;
    bool delivered = false, sampleSinceSeek = false;
    while (ready && !shared.stop) {
      DWORD flags = 0;
      LONGLONG timestamp = 0;
      ComPtr<IMFSample> sample;
      if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &timestamp, &sample))) {
        reportState(args, LiveState::Failed);
        break;
      }
      if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) && !probe()) {
        reportState(args, LiveState::Failed);
        break;
      }
      if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
        if (!args.loop) {
          reportState(args, LiveState::Ended);
          break;
        }
        // A looping clip that came to its end again without a sample has
        // nothing to play: a failure, rather than seeking for ever.
        PROPVARIANT start;
        PropVariantInit(&start);
        start.vt = VT_I8;
        if (!sampleSinceSeek || FAILED(reader->SetCurrentPosition(GUID_NULL, start))) {
          reportState(args, LiveState::Failed);
          break;
        }
        // Time stamps start over after the seek; with the old anchor the new frames would look
        // long overdue and be dropped.
        anchor.reset();
        sampleSinceSeek = false;
        continue;
      }
      // A successful read may carry no sample, for instance at a gap in the stream.
      if (!sample) continue;
      sampleSinceSeek = true;
      const Clock::time_point now = Clock::now();
      if (!anchor) anchor.emplace(now, timestamp);
      // Time stamps count 100 ns units: a difference of 400000 becomes 40000 microseconds, so the
      // frame is due 40 ms after the anchor.
      const Clock::time_point due =
          anchor->first + std::chrono::nanoseconds(((timestamp - anchor->second) / 10) * 1000);
      const uint64_t frameMicroseconds =
          format.rateNumerator ? uint64_t(format.rateDenominator) * 1000000u / format.rateNumerator : 40000u;
      // Drops a frame that is over one frame duration late, to catch up without converting it. The
      // first frame is exempt, so a slow start still shows a picture.
      if (delivered && !args.firstFrameOnly && due + std::chrono::microseconds(frameMicroseconds) < now) continue;
      // Sleeps in steps of 2 ms so that a stop request is noticed well before a distant due time.
      while (!shared.stop) {
        const Clock::time_point step = Clock::now();
        if (step >= due) break;
        std::this_thread::sleep_until(step + std::chrono::milliseconds(2));
      }
      if (shared.stop) break;
      if (!convertSampleToBgra(sample.Get(), format, frame)) continue;
      {
        std::lock_guard lock(shared.mutex);
        // The swap keeps the lock short and hands the old buffer back for reuse. Size and counter
        // change under the same lock, so latestFrame cannot pair a frame with the wrong size.
        shared.frame.swap(frame);
        shared.width = int32_t(format.visibleWidth / format.downscale);
        shared.height = int32_t(format.visibleHeight / format.downscale);
        ++shared.frameCounter;
      }
      delivered = true;
      // Reported after the frame is stored, so a caller woken from start() finds it there.
      reportState(args, LiveState::Running);
      if (args.firstFrameOnly) break;
    }
    // A stop before the first frame leaves the loop unreported; without this, start() would wait
    // for ever on the promise.
    if (!args.reported) reportState(args, shared.stop ? LiveState::Stopped : LiveState::Failed);
  }
  if (mfStarted) MFShutdown();
  if (comInitialised) CoUninitialize();
}

}  // namespace ulvo::capture
