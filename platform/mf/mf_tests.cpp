// The reader and the writer together: a clip written through the sink writer
// reads back with its frames, colours, time stamps and media-type attributes;
// looping by seeking to 0; and the refusals of files that are no clip.
#include <gtest/gtest.h>
#include <mferror.h>
#include <mfreadwrite.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drives the sink writer and the source reader against each other with synthetic clips, so no
// sample video is needed. writeClip encodes known colours to a file under scratch, openReader asks
// for an output format, and readAll copies the decoded frames for checking. A MediaFoundation
// object at the top of a test raises the start-up count and lowers it again at scope end; declared
// first, it outlives the Ref objects below it. One test leaves it out to see the refusals before
// start-up, so the other tests must leave the count at zero.
struct MediaFoundation {
  MediaFoundation() { EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK); }
  ~MediaFoundation() { MFShutdown(); }
};

// Widens byte by byte, which is right for ASCII paths only; the names passed to scratch are ASCII.
std::wstring wide(const fs::path& path) {
  std::string s = path.string();
  return std::wstring(s.begin(), s.end());
}

// The process id in the directory name keeps parallel runs apart. The directory is shared by the
// whole process, so a test that removes clip.parent_path() removes every scratch file at once.
fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("ulvo_mf_tests_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// Owns one COM reference and releases it at scope end. Do not copy a Ref: both copies would
// release the same pointer.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  // Hands out the address of p for creation calls to fill. It does not release what p already
  // holds, so use it on an empty Ref only.
  T** operator&() { return &p; }
  T* operator->() { return p; }
  operator T*() { return p; }
};

// Frames before half the count red over blue (B, G, R, X bytes), the rest green.
bool writeClip(const fs::path& path, UINT32 width, UINT32 height, int frames, UINT32 fps) {
  Ref<IMFSinkWriter> writer;
  if (FAILED(MFCreateSinkWriterFromURL(wide(path).c_str(), nullptr, nullptr, &writer))) return false;
  Ref<IMFMediaType> out, in;
  MFCreateMediaType(&out);
  out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  out->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  out->SetUINT32(MF_MT_AVG_BITRATE, 2000000);
  MFSetAttributeSize(out, MF_MT_FRAME_SIZE, width, height);
  MFSetAttributeRatio(out, MF_MT_FRAME_RATE, fps, 1);
  // Starts at a value other than 0 so that the check below proves AddStream wrote the index.
  DWORD stream = 9;
  if (FAILED(writer->AddStream(out, &stream)) || stream != 0) return false;
  MFCreateMediaType(&in);
  in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  // A positive stride declares the rows top-down. Without this attribute the writer would take
  // them as bottom-up and the clip would come out upside down.
  in->SetUINT32(MF_MT_DEFAULT_STRIDE, width * 4);
  MFSetAttributeSize(in, MF_MT_FRAME_SIZE, width, height);
  MFSetAttributeRatio(in, MF_MT_FRAME_RATE, fps, 1);
  if (FAILED(writer->SetInputMediaType(0, in, nullptr)) || FAILED(writer->BeginWriting())) return false;
  // Sample times count 100-nanosecond units: 25 frames a second give 400000, and 30 give 333333
  // after integer division.
  const LONGLONG duration = 10000000 / fps;
  for (int i = 0; i < frames; ++i) {
    Ref<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(width * height * 4, &buffer);
    BYTE* bytes = nullptr;
    buffer->Lock(&bytes, nullptr, nullptr);
    for (UINT32 y = 0; y < height; ++y)
      for (UINT32 x = 0; x < width; ++x) {
        BYTE* p = bytes + (y * width + x) * 4;
        // With 4 frames, 0 and 1 are red over blue and 2 and 3 are green; with 2 frames only frame
        // 1 is green.
        const bool green = i >= frames / 2, red = y < height / 2;
        p[0] = green ? 0 : red ? 0 : 255, p[1] = green ? 255 : 0, p[2] = green ? 0 : red ? 255 : 0, p[3] = 255;
      }
    buffer->Unlock();
    // WriteSample checks the current length, not the capacity, and refuses less than a full
    // picture, 12288 bytes for 64 x 48.
    buffer->SetCurrentLength(width * height * 4);
    Ref<IMFSample> sample;
    MFCreateSample(&sample);
    // The sample takes its own reference, so the buffer outlives the Ref that goes at the end of
    // this turn.
    sample->AddBuffer(buffer);
    sample->SetSampleTime(i * duration);
    sample->SetSampleDuration(duration);
    if (FAILED(writer->WriteSample(0, sample))) return false;
  }
  // Finalize writes out the frames the encoder still holds and then the trailer, so its result
  // decides whether the clip is whole.
  return SUCCEEDED(writer->Finalize());
}

// Opens the file, leaves only the first video stream selected and requests the subtype. When a
// later step fails, the reader is already in the caller's Ref, which releases it.
HRESULT openReader(const fs::path& path, bool processing, const GUID& subtype, IMFSourceReader** reader) {
  Ref<IMFAttributes> attributes;
  MFCreateAttributes(&attributes, 1);
  attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, processing ? 1 : 0);
  HRESULT hr = MFCreateSourceReaderFromURL(wide(path).c_str(), attributes, reader);
  if (FAILED(hr)) return hr;
  (*reader)->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
  hr = (*reader)->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE);
  if (FAILED(hr)) return hr;
  Ref<IMFMediaType> type;
  MFCreateMediaType(&type);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  return (*reader)->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type);
}

struct Frame {
  LONGLONG time = -1;
  std::vector<BYTE> bytes;
  LONG pitch = 0;
};

// Reads frames until the end of the stream.
std::vector<Frame> readAll(IMFSourceReader* reader) {
  std::vector<Frame> frames;
  // The bound ends the loop even if the reader never reports the end of the stream.
  for (int guard = 0; guard < 100; ++guard) {
    DWORD flags = 0;
    LONGLONG time = 0;
    Ref<IMFSample> sample;
    // A read error ends the list just as the end of the stream does, so a caller sees it as
    // missing frames. The refusal test relies on this.
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, &sample))) break;
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    Ref<IMFMediaBuffer> buffer;
    sample->ConvertToContiguousBuffer(&buffer);
    Ref<IMF2DBuffer> picture;
    EXPECT_EQ(buffer->QueryInterface(__uuidof(IMF2DBuffer), reinterpret_cast<void**>(&picture)), S_OK);
    Frame f;
    f.time = time;
    BYTE* first = nullptr;
    picture->Lock2D(&first, &f.pitch);
    DWORD length = 0;
    buffer->GetCurrentLength(&length);
    // The bytes are copied because buffer and sample are released at the end of each turn. Reading
    // forward from the first row needs a positive pitch.
    f.bytes.assign(first, first + length);
    picture->Unlock2D();
    frames.push_back(std::move(f));
  }
  return frames;
}

// H.264 is lossy and the conversion to YUV and back rounds, so each channel may be off by up to
// 12.
void expectNear(const BYTE* bgr, int b, int g, int r, const char* what) {
  EXPECT_NEAR(bgr[0], b, 12) << what;
  EXPECT_NEAR(bgr[1], g, 12) << what;
  EXPECT_NEAR(bgr[2], r, 12) << what;
}

TEST(MediaFoundation, AWrittenClipReadsBackAsRgb32WithItsColoursAndTimes) {
  MediaFoundation mf;
  const fs::path clip = scratch("halves.mp4");
  ASSERT_TRUE(writeClip(clip, 64, 48, 4, 25));
  Ref<IMFSourceReader> reader;
  ASSERT_EQ(openReader(clip, true, MFVideoFormat_RGB32, &reader), S_OK);
  Ref<IMFMediaType> type;
  ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type), S_OK);
  UINT32 w = 0, h = 0, num = 0, den = 0, stride = 0;
  MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
  MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den);
  type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 48u);
  // Compares the quotient, since the rate may come back as any equal fraction.
  EXPECT_EQ(num / den, 25u);
  EXPECT_EQ(stride, 256u);

  std::vector<Frame> frames = readAll(reader);
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i].time, i * 400000);
    // The offsets below are built on a pitch of 256 (64 x 4), so a different pitch must stop the
    // test here.
    ASSERT_EQ(frames[i].pitch, 256);
    // Row 8 and row 40 at column 32 lie well inside the halves, which meet at row 24, so blending
    // at the border does not reach them.
    const BYTE* top = &frames[i].bytes[8 * 256 + 32 * 4];
    const BYTE* bottom = &frames[i].bytes[40 * 256 + 32 * 4];
    if (i < 2) {
      expectNear(top, 0, 0, 255, "red top");
      expectNear(bottom, 255, 0, 0, "blue bottom");
    } else {
      expectNear(top, 0, 255, 0, "green");
      expectNear(bottom, 0, 255, 0, "green");
    }
  }

  // Seeking to 0 starts the clip again.
  PROPVARIANT zero;
  // Clears the whole value, so only the type needs setting for a position of 0.
  PropVariantInit(&zero);
  zero.vt = VT_I8;
  ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, zero), S_OK);
  std::vector<Frame> again = readAll(reader);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[0].time, 0);
  fs::remove_all(clip.parent_path());
}

// H.264 codes whole 16 x 16 blocks, so 72 x 40 is stored as 80 x 48. NV12 output reports that
// stored size, and the aperture carries the visible 72 x 40.
TEST(MediaFoundation, Nv12KeepsTheDecodersAlignmentWithTheVisibleAreaAsAperture) {
  MediaFoundation mf;
  const fs::path clip = scratch("aligned.mp4");
  ASSERT_TRUE(writeClip(clip, 72, 40, 2, 30));
  Ref<IMFSourceReader> reader;
  ASSERT_EQ(openReader(clip, false, MFVideoFormat_NV12, &reader), S_OK);
  Ref<IMFMediaType> type;
  ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type), S_OK);
  UINT32 w = 0, h = 0, stride = 0, matrix = 0, range = 0;
  MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
  type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride);
  EXPECT_EQ(type->GetUINT32(MF_MT_YUV_MATRIX, &matrix), S_OK);
  EXPECT_EQ(type->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range), S_OK);
  EXPECT_EQ(w, 80u);
  EXPECT_EQ(h, 48u);
  EXPECT_EQ(stride, 80u);
  EXPECT_EQ(matrix, UINT32(MFVideoTransferMatrix_BT709));
  EXPECT_EQ(range, UINT32(MFNominalRange_16_235));
  MFVideoArea area{};
  UINT32 size = 0;
  ASSERT_EQ(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area, &size), S_OK);
  EXPECT_EQ(size, sizeof area);
  EXPECT_EQ(area.Area.cx, 72);
  EXPECT_EQ(area.Area.cy, 40);

  std::vector<Frame> frames = readAll(reader);
  ASSERT_EQ(frames.size(), 2u);
  // NV12 has a full luma plane and half as many chroma bytes: 80 x 48 x 3 / 2 = 5760.
  ASSERT_EQ(frames[0].bytes.size(), 80u * 48 * 3 / 2);
  // BT.709 limited red: Y = 16 + 219 x 0.2126 = 63; blue: 16 + 219 x 0.0722 = 32.
  EXPECT_NEAR(frames[0].bytes[8 * 80 + 36], 63, 6);
  // Row 32 is below the colour border at row 20 and still inside the 40 visible rows; column 36 is
  // the middle of the visible width.
  EXPECT_NEAR(frames[0].bytes[32 * 80 + 36], 32, 6);
  // Frame 1 green: Y = 16 + 219 x 0.7152 = 173.
  EXPECT_NEAR(frames[1].bytes[8 * 80 + 36], 173, 6);
  fs::remove_all(clip.parent_path());
}

TEST(MediaFoundation, FilesThatAreNoClipAreRefused) {
  MediaFoundation mf;
  const fs::path text = scratch("notes.txt"), clip = scratch("whole.mp4"), cut = scratch("cut.mp4");
  std::ofstream(text) << "not a video at all\n";
  ASSERT_TRUE(writeClip(clip, 64, 48, 4, 25));
  {
    std::ifstream in(clip, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // MP4 as written here has its index at the end, so the first half of the file lacks it.
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
  }
  struct Case {
    const char* what;
    fs::path path;
    bool processing;
    GUID subtype;
  } cases[] = {
      {"missing file", scratch("missing.mp4"), true, MFVideoFormat_RGB32},
      {"text file", text, true, MFVideoFormat_RGB32},
      {"truncated clip", cut, true, MFVideoFormat_RGB32},
      {"RGB32 without the video processor", clip, false, MFVideoFormat_RGB32},
      {"a compressed output type", clip, true, MFVideoFormat_H264},
  };
  for (Case& c : cases) {
    Ref<IMFSourceReader> reader;
    HRESULT hr = openReader(c.path, c.processing, c.subtype, &reader);
    // Refusal may come at opening or later: a reader that does open passes only if it yields no
    // frame.
    if (SUCCEEDED(hr)) {
      // A reader that opened must fail to deliver frames.
      EXPECT_TRUE(readAll(reader).empty()) << c.what;
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.what;
    }
  }
  fs::remove_all(clip.parent_path());
}

TEST(MediaFoundation, NothingOpensBeforeStartUpOrWithAnotherVersion) {
  Ref<IMFSourceReader> reader;
  Ref<IMFSinkWriter> writer;
  EXPECT_EQ(MFCreateSourceReaderFromURL(L"/tmp/x.mp4", nullptr, &reader), MF_E_PLATFORM_NOT_INITIALIZED);
  EXPECT_EQ(MFCreateSinkWriterFromURL(L"/tmp/x.mp4", nullptr, nullptr, &writer), MF_E_PLATFORM_NOT_INITIALIZED);
  // The version is refused before the count is raised, so no MFShutdown has to follow.
  EXPECT_EQ(MFStartup(0x10070, MFSTARTUP_LITE), MF_E_BAD_STARTUP_VERSION);
}

// Two buffers of capacity 3 hold 2 bytes each. The joined length must be 4, not 6, which shows
// that current lengths are used and the unset third bytes are left out.
TEST(MediaFoundation, SamplesJoinTheirBuffersIntoOne) {
  Ref<IMFSample> sample;
  MFCreateSample(&sample);
  for (BYTE v : {BYTE(1), BYTE(2)}) {
    Ref<IMFMediaBuffer> b;
    MFCreateMemoryBuffer(3, &b);
    BYTE* p = nullptr;
    b->Lock(&p, nullptr, nullptr);
    p[0] = p[1] = v;
    b->Unlock();
    b->SetCurrentLength(2);
    sample->AddBuffer(b);
  }
  Ref<IMFMediaBuffer> joined;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(&joined), S_OK);
  DWORD count = 0, length = 0;
  sample->GetBufferCount(&count);
  joined->GetCurrentLength(&length);
  // The joined buffer has taken the place of the two originals inside the sample.
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(length, 4u);
  BYTE* p = nullptr;
  joined->Lock(&p, nullptr, nullptr);
  EXPECT_EQ(std::vector<BYTE>(p, p + 4), (std::vector<BYTE>{1, 1, 2, 2}));
  joined->Unlock();
  LONGLONG t = 0;
  EXPECT_EQ(sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
}

}  // namespace
