// The source reader over libavformat and libavcodec: the first video stream of
// a file decoded to NV12 (at the decoder's 16-pixel alignment, with the
// visible area as the minimum display aperture, as the H.264 decoder reports
// it) or, with video processing enabled, to RGB32 through libswscale. Time
// stamps are in 100-nanosecond units from the stream's start.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <mfreadwrite.h>

#include "mf_objects.h"
#include "mf_platform.h"
#include "wide_text.h"

namespace ulvo::mf {

namespace {

// One tick in this base is a ten-millionth of a second, and av_rescale_q converts between it and a
// stream's own time base. A stamp of 3000 in a 1/90000 base becomes 333333.
constexpr AVRational kHundredNanoseconds{1, 10000000};

// Adding 15 before clearing the low four bits rounds up: 1080 gives 1095 and then 1088, while 1920
// stays 1920.
UINT32 align16(int v) { return UINT32((v + 15) & ~15); }

// One demuxer and one decoder feed one caller. open() must succeed before any other method runs,
// SetCurrentMediaType then picks the output, and each ReadSample pulls one frame through nextFrame
// and converts it in makeSample.
class SourceReader final : public ComObject<IMFSourceReader> {
 public:
  // Each of these release calls accepts a null pointer, so the destructor also serves a reader
  // whose open() stopped halfway or found no video stream.
  ~SourceReader() override {
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
  }

  // An early return leaves whatever was already allocated in the members; the creating function
  // then releases the reader and the destructor frees it.
  HRESULT open(const std::string& path, bool videoProcessing) {
    videoProcessing_ = videoProcessing;
    // On failure avformat_open_input frees the context itself and leaves format_ null.
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    if (avformat_find_stream_info(format_, nullptr) < 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    video_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Streams of every kind start selected, but ReadSample delivers only the one at video_.
    selected_.assign(format_->nb_streams, true);
    if (video_ < 0) return S_OK;  // the reader opens; the first video stream does not exist
    const AVStream* stream = format_->streams[video_];
    // From here on a video stream exists. Without one, decoder_, frame_ and packet_ stay null,
    // which is why the other methods test video_ before they use them.
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return MF_E_UNSUPPORTED_FORMAT;
    decoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!decoder_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(decoder_, stream->codecpar) < 0) return MF_E_UNSUPPORTED_FORMAT;
    // With a single thread, decoding happens inside the send and receive calls, and no frames are
    // held back for parallel work.
    decoder_->thread_count = 1;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) return MF_E_UNSUPPORTED_FORMAT;
    // This is the visible size from the container. ReadSample replaces it when a decoded frame
    // turns out to have another size.
    width_ = stream->codecpar->width, height_ = stream->codecpar->height;
    if (width_ <= 0 || height_ <= 0) return MF_E_UNSUPPORTED_FORMAT;
    return S_OK;
  }

  // The all-streams constant is refused here, since resolve() finds no single index for it.
  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) override {
    if (!selected) return E_POINTER;
    int index = resolve(stream);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    *selected = selected_[index];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) override {
    // This must come before resolve(), which would answer -1 for the all-streams constant.
    if (stream == MF_SOURCE_READER_ALL_STREAMS) {
      selected_.assign(selected_.size(), selected != FALSE);
      return S_OK;
    }
    int index = resolve(stream);
    if (index < 0) return MF_E_INVALIDSTREAMNUMBER;
    selected_[index] = selected != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD typeIndex, IMFMediaType** type) override {
    if (!type) return E_POINTER;
    // The second test matters when the file has no video: resolve() then returns -1 for the
    // first-video constant, which equals video_ and would pass the first test.
    if (resolve(stream) != video_ || video_ < 0) return MF_E_INVALIDSTREAMNUMBER;
    // The stream has a single native type, so enumeration ends at index 1.
    if (typeIndex != 0) return MF_E_NO_MORE_TYPES;
    *type = describe(false);
    return S_OK;
  }
  // Until an output has been chosen this gives the same description as the native type, because
  // describe() finds output_ at None.
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
    if (!type) return E_POINTER;
    if (resolve(stream) != video_ || video_ < 0) return MF_E_INVALIDSTREAMNUMBER;
    *type = describe(true);
    return S_OK;
  }
  // Only the major type and the subtype are read; a size or rate in the caller's type has no
  // effect. A refused type leaves the earlier choice in place.
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
    if (!type) return E_POINTER;
    if (resolve(stream) != video_ || video_ < 0) return MF_E_INVALIDSTREAMNUMBER;
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
    if (subtype == MFVideoFormat_NV12)
      output_ = Output::Nv12;
    else if (subtype == MFVideoFormat_RGB32 && videoProcessing_)
      output_ = Output::Rgb32;
    else
      return MF_E_INVALIDMEDIATYPE;  // colour conversion needs the video processor
    return S_OK;
  }
  // Only GUID_NULL is accepted as the time format, with a signed 64-bit count of 100-nanosecond
  // units.
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) override {
    if (timeFormat != GUID_NULL || position.vt != VT_I8) return E_INVALIDARG;
    if (video_ < 0) return MF_E_INVALIDREQUEST;
    const AVStream* stream = format_->streams[video_];
    int64_t target = av_rescale_q(position.hVal.QuadPart, kHundredNanoseconds, stream->time_base);
    // Callers count from zero while the container may not, so the start time is added here and
    // taken off again in ReadSample.
    if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
    // The backward flag lands on a key frame at or before the target. The next samples can
    // therefore be earlier than the requested position, and the caller reads on until it gets
    // there.
    if (av_seek_frame(format_, video_, target, AVSEEK_FLAG_BACKWARD) < 0) return E_FAIL;
    // The flush drops frames from the old position and also ends draining, so a decoder that had
    // reached the end accepts packets again.
    avcodec_flush_buffers(decoder_);
    // Left set, this would make nextFrame report the end as soon as the decoder asked for input.
    inputEnded_ = false;
    return S_OK;
  }
  // The call is synchronous. The stream flags and the sample pointer are required, while the
  // stream index and the time stamp may be null.
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD, DWORD* actualStream, DWORD* streamFlags,
                                       LONGLONG* timestamp, IMFSample** sample) override {
    if (!started()) return MF_E_PLATFORM_NOT_INITIALIZED;
    if (!streamFlags || !sample) return E_POINTER;
    *streamFlags = 0;
    *sample = nullptr;
    int index = resolve(stream);
    if (index < 0 || index != video_) return MF_E_INVALIDSTREAMNUMBER;
    // A caller that has not yet set a media type is turned away here, before anything is decoded.
    if (!selected_[index] || output_ == Output::None) return MF_E_INVALIDREQUEST;
    if (actualStream) *actualStream = DWORD(index);
    int got = nextFrame();
    if (got < 0) {
      *streamFlags = MF_SOURCE_READERF_ERROR;
      return E_FAIL;
    }
    // The end of the stream is a success with a null sample, so callers must look at the flag or
    // the pointer before using the sample.
    if (got == 0) {
      *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
      return S_OK;
    }
    // The new size is stored before makeSample runs, so the buffer is laid out for this frame. The
    // flag tells the caller to fetch the media type again.
    if (frame_->width != width_ || frame_->height != height_) {
      width_ = frame_->width, height_ = frame_->height;
      *streamFlags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
    }
    const AVStream* s = format_->streams[video_];
    int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = 0;
    if (s->start_time != AV_NOPTS_VALUE) pts -= s->start_time;
    const LONGLONG time = av_rescale_q(pts, s->time_base, kHundredNanoseconds);
    if (timestamp) *timestamp = time;
    HRESULT hr = makeSample(time, sample);
    // makeSample has written the picture into the sample's own buffer, so the decoder's frame can
    // be let go whether or not that succeeded.
    av_frame_unref(frame_);
    return hr;
  }

 private:
  enum class Output { None, Nv12, Rgb32 };

  // Turns a caller's stream number into an index into format_->streams and selected_. The result
  // is -1 both for an unknown number and for a first video stream that does not exist.
  int resolve(DWORD stream) const {
    if (stream == MF_SOURCE_READER_FIRST_VIDEO_STREAM) return video_;
    if (stream < selected_.size()) return int(stream);
    return -1;
  }

  // 1 with a frame in frame_, 0 at the end of the stream, -1 on a failure.
  int nextFrame() {
    // The decoder is asked first and fed only when it wants input, because one packet may yield no
    // frame or several.
    for (;;) {
      int r = avcodec_receive_frame(decoder_, frame_);
      if (r == 0) return 1;
      if (r == AVERROR_EOF) return 0;
      if (r != AVERROR(EAGAIN)) return -1;
      // The decoder wants input but there is none left; returning keeps the loop from spinning.
      if (inputEnded_) return 0;
      r = av_read_frame(format_, packet_);
      // Any failed read counts as the end of input, not just the end of the file.
      if (r < 0) {
        inputEnded_ = true;
        // A null packet starts draining: frames held back for reordering come out in the following
        // rounds, and then AVERROR_EOF.
        if (avcodec_send_packet(decoder_, nullptr) < 0) return 0;
        continue;
      }
      if (packet_->stream_index == video_) r = avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
      // For a packet of another stream r still holds the successful read, so only the decoder's
      // refusal can end the loop here.
      if (r < 0 && r != AVERROR(EAGAIN)) return -1;
    }
  }

  // Picks the matrix for RGB conversion. A tag in the stream decides; otherwise the height does,
  // so untagged 1280x720 counts as BT.709 and untagged 720x576 as BT.601.
  bool bt709() const {
    if (decoder_->colorspace == AVCOL_SPC_BT709) return true;
    if (decoder_->colorspace == AVCOL_SPC_BT470BG || decoder_->colorspace == AVCOL_SPC_SMPTE170M) return false;
    return height_ >= 720;
  }

  // Builds the native type when current is false and the chosen output type otherwise. In the
  // native form a codec other than H.264 gets no subtype.
  IMFMediaType* describe(bool current) const {
    IMFMediaType* type = newMediaType();
    const AVStream* stream = format_->streams[video_];
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    const bool nv12 = current && output_ == Output::Nv12, rgb = current && output_ == Output::Rgb32;
    if (nv12)
      type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    else if (rgb)
      type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    else if (stream->codecpar->codec_id == AV_CODEC_ID_H264)
      type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    // NV12 reports the padded size, so a 1920x1080 stream is described as 1920x1088 with a
    // 1920x1080 aperture.
    const UINT32 width = nv12 ? align16(width_) : UINT32(width_), height = nv12 ? align16(height_) : UINT32(height_);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    // An unknown average rate falls back to the stream's base rate; if that is unknown too, the
    // attribute is left out.
    AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) MFSetAttributeRatio(type, MF_MT_FRAME_RATE, UINT32(rate.num), UINT32(rate.den));
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (nv12) type->SetUINT32(MF_MT_DEFAULT_STRIDE, width);
    if (rgb) type->SetUINT32(MF_MT_DEFAULT_STRIDE, width * 4);
    // Matrix and range are given only when the stream states them. The guess by height in bt709()
    // is not passed on as a fact.
    if (!rgb) {
      if (decoder_->colorspace == AVCOL_SPC_BT709)
        type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
      else if (decoder_->colorspace == AVCOL_SPC_BT470BG || decoder_->colorspace == AVCOL_SPC_SMPTE170M)
        type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
      if (decoder_->color_range == AVCOL_RANGE_JPEG)
        type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
      else if (decoder_->color_range == AVCOL_RANGE_MPEG)
        type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    }
    // When both sides are already multiples of 16, as with 1280x720, there is no padding and no
    // aperture is set.
    if (nv12 && (width != UINT32(width_) || height != UINT32(height_))) {
      MFVideoArea area{{0, 0}, {0, 0}, {width_, height_}};
      type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof area);
    }
    return type;
  }

  // Its layout must agree with describe(): the same alignment and the same stride, since callers
  // find their way in the buffer by the media type.
  HRESULT makeSample(LONGLONG time, IMFSample** out) {
    const bool nv12 = output_ == Output::Nv12;
    const int pitch = nv12 ? int(align16(width_)) : width_ * 4;
    const int rows = nv12 ? int(align16(height_)) : height_;
    // NV12 adds half a plane of interleaved chroma to the luma: 1920 x 1088 x 3 / 2 is 3133440
    // bytes.
    const size_t bytes = nv12 ? size_t(pitch) * rows * 3 / 2 : size_t(pitch) * rows;
    // The cached context is reused while size and format stay the same and replaced when they
    // change. Source and target sizes are equal by now, so this converts the pixel format without
    // resizing.
    scaler_ =
        sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format), width_, height_,
                             nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler_) return MF_E_UNSUPPORTED_FORMAT;
    if (!nv12) {
      // Set for each frame, because a context that was just replaced starts with default colour
      // settings. The target is full range, and 1 << 16 means a factor of one.
      const int* coefficients = sws_getCoefficients(bt709() ? SWS_CS_ITU709 : SWS_CS_ITU601);
      sws_setColorspaceDetails(scaler_, coefficients, frame_->color_range == AVCOL_RANGE_JPEG, coefficients, 1, 0,
                               1 << 16, 1 << 16);
    }
    auto* buffer = new MemoryBuffer(DWORD(bytes));
    // sws_scale writes only the visible area, so the padding to the right and below keeps this
    // fixed fill.
    std::memset(buffer->data(), nv12 ? 16 : 0, bytes);
    // Chroma starts after the padded rows, not after the visible ones: at 1920 x 1088 bytes for a
    // 1080-line picture.
    uint8_t* planes[4] = {buffer->data(), nv12 ? buffer->data() + size_t(pitch) * rows : nullptr, nullptr, nullptr};
    int pitches[4] = {pitch, nv12 ? pitch : 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, pitches);
    buffer->SetCurrentLength(DWORD(bytes));
    buffer->setPicture(0, pitch);
    IMFSample* sample = nullptr;
    MFCreateSample(&sample);
    sample->AddBuffer(buffer);
    // The sample holds its own reference, so the one from creation is given up.
    buffer->Release();
    sample->SetSampleTime(time);
    AVRational rate = format_->streams[video_]->avg_frame_rate;
    // The duration is one frame at the average rate: 30/1 gives 333333 units. Without a known rate
    // it stays unset.
    if (rate.num > 0) sample->SetSampleDuration(av_rescale_q(1, av_inv_q(rate), kHundredNanoseconds));
    *out = sample;
    return S_OK;
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  // Index of the video stream in format_->streams, or -1 if the file has none.
  int video_ = -1;
  int width_ = 0, height_ = 0;
  // One entry per stream of the file, indexed by the result of resolve().
  std::vector<bool> selected_;
  bool videoProcessing_ = false;
  // Set once the demuxer has no more packets and the decoder is draining; only a seek clears it.
  bool inputEnded_ = false;
  Output output_ = Output::None;
};

}  // namespace

}  // namespace ulvo::mf

// The out pointer is cleared before the work starts, so a failed open leaves it null. On success
// the caller owns the reader's first reference.
extern "C" HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader) {
  if (!url || !reader) return E_POINTER;
  *reader = nullptr;
  if (!ulvo::mf::started()) return MF_E_PLATFORM_NOT_INITIALIZED;
  UINT32 processing = 0;
  if (attributes) attributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &processing);
  // This level is shared by the whole process, so it also silences other users of the libav
  // libraries.
  av_log_set_level(AV_LOG_QUIET);  // failures are answered as results, not printed
  auto* source = new ulvo::mf::SourceReader();
  HRESULT hr = source->open(ulvo::win32::toUtf8(url), processing != 0);
  if (FAILED(hr)) {
    source->Release();
    return hr;
  }
  *reader = source;
  return S_OK;
}
