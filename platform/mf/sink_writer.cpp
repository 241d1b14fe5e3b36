// The sink writer over libavformat and libavcodec: one H.264 video stream
// encoded by libx264 from RGB32 input (converted to BT.709 limited-range 4:2:0
// by libswscale), in the container the file name's extension names (MP4 when
// it names none). Sample times in 100-nanosecond units become the stream's
// time stamps.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <mfreadwrite.h>

#include "mf_objects.h"
#include "mf_platform.h"
#include "wide_text.h"

namespace ulvo::mf {

namespace {

// Encodes RGB32 samples and writes them to a file through one muxer. The calls must come in order:
// AddStream stores size and rate, SetInputMediaType fixes the row direction, BeginWriting builds
// encoder, file and scaler, WriteSample converts and encodes one picture, and Finalize drains the
// encoder and closes the file. The flags added_, inputSet_ and writing_ hold this order, and a
// call out of turn gets an error. WriteSample and Finalize share encode, which moves packets from
// the encoder to the file.
constexpr AVRational kHundredNanoseconds{1, 10000000};

class SinkWriter final : public ComObject<IMFSinkWriter> {
 public:
  explicit SinkWriter(std::string path) : path_(std::move(path)) {}
  ~SinkWriter() override {
    if (format_ && (format_->flags & AVFMT_NOFILE) == 0) avio_closep(&format_->pb);
    // Frees stream_ as well, which belongs to the format context. These free functions accept
    // null, so a writer that never began can be destroyed too.
    avformat_free_context(format_);
    avcodec_free_context(&encoder_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
  }

  HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* stream) override {
    if (!type || !stream) return E_POINTER;
    if (added_) return MF_E_INVALIDREQUEST;  // one video stream
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_H264)
      return MF_E_INVALIDMEDIATYPE;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width_, &height_)) || width_ == 0 || height_ == 0 ||
        FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &rateNumerator_, &rateDenominator_)) ||
        rateNumerator_ == 0 || rateDenominator_ == 0)
      return MF_E_INVALIDMEDIATYPE;
    type->GetUINT32(MF_MT_AVG_BITRATE, &bitrate_);
    // Set only after all checks, so a refused type leaves the writer ready for another AddStream.
    added_ = true;
    *stream = 0;
    return S_OK;
  }

  // The size must equal that of the output stream, because the scaler converts colours but does
  // not resize.
  HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD stream, IMFMediaType* type, IMFAttributes*) override {
    if (!type) return E_POINTER;
    if (!added_ || stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    GUID subtype{};
    UINT32 width = 0, height = 0;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_RGB32 ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width != width_ || height != height_)
      return MF_E_INVALIDMEDIATYPE;
    // RGB32 without a stride attribute is bottom-up, as on Windows.
    UINT32 stride = 0;
    // The attribute is unsigned, and the cast brings back a negative stride stored in it. Without
    // the attribute a width of 64 gives -256.
    inputStride_ = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) ? INT32(stride) : -INT32(width * 4);
    inputSet_ = true;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE BeginWriting() override {
    if (!inputSet_ || format_) return MF_E_INVALIDREQUEST;
    // The first call picks the container from the extension; if that fails, the second one names
    // MP4 outright.
    if (avformat_alloc_output_context2(&format_, nullptr, nullptr, path_.c_str()) < 0 || !format_) {
      if (avformat_alloc_output_context2(&format_, nullptr, "mp4", path_.c_str()) < 0 || !format_) return E_FAIL;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return MF_E_UNSUPPORTED_FORMAT;
    encoder_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!encoder_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    encoder_->width = int(width_), encoder_->height = int(height_);
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame: a rate of 25/1 gives a time base of 1/25.
    encoder_->time_base = AVRational{int(rateDenominator_), int(rateNumerator_)};
    encoder_->framerate = AVRational{int(rateNumerator_), int(rateDenominator_)};
    encoder_->bit_rate = bitrate_ ? bitrate_ : 2000000;
    encoder_->colorspace = AVCOL_SPC_BT709;
    encoder_->color_primaries = AVCOL_PRI_BT709;
    encoder_->color_trc = AVCOL_TRC_BT709;
    encoder_->color_range = AVCOL_RANGE_MPEG;
    encoder_->thread_count = 1;
    // Containers such as MP4 keep the codec headers once in the file header, not in the packets.
    // The flag must be set before avcodec_open2.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(encoder_, codec, nullptr) < 0) return MF_E_UNSUPPORTED_FORMAT;
    stream_ = avformat_new_stream(format_, nullptr);
    // The parameters are copied after the encoder is open, since opening produces the codec
    // headers that go with them.
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) return E_FAIL;
    // This is only a request: avformat_write_header may choose another time base, which is why
    // encode rescales each packet.
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = encoder_->framerate;
    if ((format_->oformat->flags & AVFMT_NOFILE) == 0 && avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE) < 0)
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    if (avformat_write_header(format_, nullptr) < 0) return E_FAIL;
    frame_->format = encoder_->pix_fmt;
    frame_->width = encoder_->width, frame_->height = encoder_->height;
    if (av_frame_get_buffer(frame_, 0) < 0) return E_OUTOFMEMORY;
    // BGR0 is the byte order of RGB32 in memory: blue, green, red and one unused byte.
    scaler_ = sws_getContext(int(width_), int(height_), AV_PIX_FMT_BGR0, int(width_), int(height_), AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return MF_E_UNSUPPORTED_FORMAT;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range input (1) becomes limited-range output (0), both with BT.709 coefficients.
    // Brightness 0 and 1 << 16, which is 1.0 in fixed point, leave the picture otherwise
    // unchanged.
    sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    // Comes last, so after a failure in any step above WriteSample and Finalize still refuse.
    writing_ = true;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE WriteSample(DWORD stream, IMFSample* sample) override {
    if (!sample) return E_POINTER;
    if (!writing_) return MF_E_INVALIDREQUEST;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    LONGLONG time = 0;
    if (FAILED(sample->GetSampleTime(&time))) return MF_E_NO_SAMPLE_TIMESTAMP;
    IMFMediaBuffer* buffer = nullptr;
    // Joins the sample's buffers inside the sample itself and returns a reference, released at the
    // end.
    HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&bytes, nullptr, &length);
    const size_t rowBytes = size_t(width_) * 4;
    // A 64 x 48 picture needs 256 x 48 = 12288 bytes; a shorter buffer would be read past its end.
    if (SUCCEEDED(hr) && length < rowBytes * height_) hr = MF_E_BUFFERTOOSMALL;
    // The encoder may still hold the previous picture's data. This call then gives the frame a
    // fresh copy, so that writing does not alter a picture in the queue.
    if (SUCCEEDED(hr) && av_frame_make_writable(frame_) < 0) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
      // For bottom-up input the top row is the last in memory: at 64 x 48 it starts at byte 256 x
      // 47 = 12032, and the negative pitch steps back from there.
      const uint8_t* first = inputStride_ < 0 ? bytes + rowBytes * (height_ - 1) : bytes;
      const uint8_t* planes[4] = {first, nullptr, nullptr, nullptr};
      const int pitches[4] = {inputStride_, 0, 0, 0};
      sws_scale(scaler_, planes, pitches, 0, int(height_), frame_->data, frame_->linesize);
      // Rounds to the nearest frame: at 30 frames a second, time 333333 is 0.999999 ticks and
      // becomes 1.
      frame_->pts = av_rescale_q(time, kHundredNanoseconds, encoder_->time_base);
      hr = encode(frame_);
    }
    // bytes is set only by a successful Lock, so the unlock matches it.
    if (bytes) buffer->Unlock();
    buffer->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD, LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD, LPVOID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE Finalize() override {
    if (!writing_) return MF_E_INVALIDREQUEST;
    // Cleared first, so later samples and a second Finalize are refused even if a step below
    // fails.
    writing_ = false;
    // Null tells the encoder that no more frames come and fetches those it held back. The trailer
    // is tried even if this fails, and the first error is the one returned.
    HRESULT hr = encode(nullptr);
    if (av_write_trailer(format_) < 0 && SUCCEEDED(hr)) hr = E_FAIL;
    if ((format_->flags & AVFMT_NOFILE) == 0 && avio_closep(&format_->pb) < 0 && SUCCEEDED(hr)) hr = E_FAIL;
    return hr;
  }

 private:
  // Sends a frame (null: the end) and writes every packet the encoder gives back.
  HRESULT encode(AVFrame* frame) {
    if (avcodec_send_frame(encoder_, frame) < 0) return E_FAIL;
    for (;;) {
      int r = avcodec_receive_packet(encoder_, packet_);
      // EAGAIN means the encoder wants more input, EOF that it is drained; both are the normal end
      // of the loop.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      // With a stream time base of 1/12800, for example, tick 1 of 1/25 becomes 512.
      av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's data and leaves packet_ blank, so it can be reused without an
      // unref.
      r = av_interleaved_write_frame(format_, packet_);
      if (r < 0) return E_FAIL;
    }
  }

  std::string path_;
  bool added_ = false, inputSet_ = false, writing_ = false;
  // A bitrate_ of 0 means none was given, and BeginWriting then uses 2000000.
  UINT32 width_ = 0, height_ = 0, rateNumerator_ = 0, rateDenominator_ = 0, bitrate_ = 0;
  INT32 inputStride_ = 0;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
};

}  // namespace

}  // namespace ulvo::mf

extern "C" HRESULT MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes*,
                                             IMFSinkWriter** writer) {
  if (!writer) return E_POINTER;
  *writer = nullptr;
  if (!url || byteStream) return E_INVALIDARG;  // writing to a byte stream is not provided
  if (!ulvo::mf::started()) return MF_E_PLATFORM_NOT_INITIALIZED;
  // The log level is global to the process, so it silences the libraries for other users of them
  // too.
  av_log_set_level(AV_LOG_QUIET);
  *writer = new ulvo::mf::SinkWriter(ulvo::win32::toUtf8(url));
  // The file is not touched yet; a path that cannot be written shows up in BeginWriting.
  return S_OK;
}
