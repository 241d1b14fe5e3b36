/*
 * Encodes a synthetic video into a file. The entry point rejects unusable arguments, starts COM
 * and Media Foundation, and hands over to a helper that sets up a sink writer and feeds it one
 * picture in system memory per frame. The helper holds its COM objects in smart pointers, so they
 * are released before the platform is shut down. A failed step ends the work with false.
 */
#include "test_clip_writer.h"

#include <mfreadwrite.h>
#include <wincodec.h>  // CoInitializeEx
#include <wrl/client.h>

#include <cstring>

namespace ulvo::capture {

using Microsoft::WRL::ComPtr;

namespace {

bool writeFrames(const std::wstring& path, uint32_t width, uint32_t height, int32_t count, uint32_t fps) {
  // Media Foundation counts time in units of 100 ns, so 30 frames a second give 333333, with the
  // remainder dropped.
  const LONGLONG duration = 10000000 / fps;
  ComPtr<IMFSinkWriter> writer;
  if (FAILED(MFCreateSinkWriterFromURL(path.c_str(), nullptr, nullptr, &writer))) return false;
  ComPtr<IMFMediaType> output, input;
  if (FAILED(MFCreateMediaType(&output)) || FAILED(output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264)) ||
      FAILED(output->SetUINT32(MF_MT_AVG_BITRATE, 2000000)) ||
      FAILED(output->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive)) ||
      FAILED(MFSetAttributeSize(output.Get(), MF_MT_FRAME_SIZE, width, height)) ||
      FAILED(MFSetAttributeRatio(output.Get(), MF_MT_FRAME_RATE, fps, 1)) ||
      FAILED(MFSetAttributeRatio(output.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1)))
    return false;
  DWORD stream = 0;
  if (FAILED(writer->AddStream(output.Get(), &stream))) return false;
  // The positive default stride marks the rows as top-down; without it RGB32 rows could be read
  // bottom-up and red would land below blue.
  if (FAILED(MFCreateMediaType(&input)) || FAILED(input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)) ||
      FAILED(input->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive)) ||
      FAILED(input->SetUINT32(MF_MT_DEFAULT_STRIDE, width * 4)) ||
      FAILED(MFSetAttributeSize(input.Get(), MF_MT_FRAME_SIZE, width, height)) ||
      FAILED(MFSetAttributeRatio(input.Get(), MF_MT_FRAME_RATE, fps, 1)) ||
      FAILED(MFSetAttributeRatio(input.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1)) ||
      FAILED(writer->SetInputMediaType(stream, input.Get(), nullptr)) || FAILED(writer->BeginWriting()))
    return false;
  const DWORD bytes = width * height * 4;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* pixels = nullptr;
    if (FAILED(MFCreateMemoryBuffer(bytes, &buffer)) || FAILED(buffer->Lock(&pixels, nullptr, nullptr))) return false;
    // With 5 frames, 0 and 1 are split into red and blue and 2 to 4 are green; a single frame is
    // green.
    const bool green = i >= count / 2;
    for (uint32_t y = 0; y < height; ++y) {
      // B, G, R, X: red above the middle row, blue below; green in the second half.
      static constexpr uint8_t kRed[4] = {0, 0, 255, 255}, kBlue[4] = {255, 0, 0, 255}, kGreen[4] = {0, 255, 0, 255};
      const uint8_t* colour = green ? kGreen : y < height / 2 ? kRed : kBlue;
      BYTE* row = pixels + size_t(y) * width * 4;
      for (uint32_t x = 0; x < width; ++x) std::memcpy(row + x * 4, colour, 4);
    }
    buffer->Unlock();
    ComPtr<IMFSample> sample;
    // A new memory buffer reports a current length of 0, so the length has to be set or the sample
    // would count as empty.
    if (FAILED(buffer->SetCurrentLength(bytes)) || FAILED(MFCreateSample(&sample)) ||
        FAILED(sample->AddBuffer(buffer.Get())) || FAILED(sample->SetSampleTime(i * duration)) ||
        FAILED(sample->SetSampleDuration(duration)) || FAILED(writer->WriteSample(stream, sample.Get())))
      return false;
  }
  // Finalize flushes what the encoder still holds and completes the file.
  return SUCCEEDED(writer->Finalize());
}

}  // namespace

bool writeTestClip(const std::wstring& path, uint32_t width, uint32_t height, int32_t frameCount,
                   uint32_t framesPerSecond) {
  if (path.empty() || width == 0 || height == 0 || frameCount <= 0 || framesPerSecond == 0) return false;
  // The frame buffer's size is a 32-bit length.
  if (uint64_t(width) * height * 4 > 0xFFFFFFFFu) return false;
  // S_FALSE (already initialised on this thread) counts as success and needs its own
  // CoUninitialize. If the thread is already in another apartment mode the call fails, and the
  // work goes on without a matching uninitialise.
  const bool comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  const bool started = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
  const bool written = started && writeFrames(path, width, height, frameCount, framesPerSecond);
  if (started) MFShutdown();
  if (comInitialised) CoUninitialize();
  return written;
}

}  // namespace ulvo::capture
