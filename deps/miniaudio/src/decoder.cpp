// Decoders over libsndfile's virtual I/O: the whole sound is decoded at init
// into the caller's channel count and rate, since scene sounds are short.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "miniaudio.h"

// Turns an encoded sound held in memory into interleaved float frames once, at init, then serves
// reads, seeks and length queries from that array alone. Init opens the bytes through the memory
// callbacks, drains libsndfile block by block and resamples the result, so the caller's bytes are
// no longer needed once it returns. Reads and seeks share one cursor, which nothing here locks.
// The impl pointer marks a live decoder: it is null after a refused init and after uninit, and
// reads, seeks and queries then return MA_INVALID_ARGS.
struct ma_decoder_impl {
  std::vector<float> frames;  // interleaved, output channels
  ma_uint64 frameCount = 0;
  ma_uint64 cursor = 0;
};

namespace {

// A view of the caller's bytes, not a copy. It lives on the stack of ma_decoder_init_memory, which
// closes the libsndfile handle before the view goes away.
struct MemoryFile {
  const uint8_t* bytes;
  sf_count_t size;
  sf_count_t at = 0;
};

sf_count_t fileLength(void* user) { return static_cast<MemoryFile*>(user)->size; }
sf_count_t fileSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->at + offset : f->size + offset;
  // The position just past the last byte is allowed; a read there returns 0. A refused seek leaves
  // the position unchanged.
  if (to < 0 || to > f->size) return -1;
  return f->at = to;
}
sf_count_t fileRead(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  // Clamped to what remains: asking for 16 bytes with 10 left gives 10, and then 0, which is how
  // libsndfile sees the end.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, f->size - f->at));
  std::memcpy(out, f->bytes + f->at, size_t(n));
  f->at += n;
  return n;
}
sf_count_t fileWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t fileTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

}  // namespace

ma_decoder_config ma_decoder_config_init(ma_format format, ma_uint32 channels, ma_uint32 sampleRate) {
  return {format, channels, sampleRate};
}

ma_result ma_decoder_init_memory(const void* data, size_t size, const ma_decoder_config* config, ma_decoder* decoder) {
  if (!decoder) return MA_INVALID_ARGS;
  // Cleared before the other checks, so ma_decoder_uninit can be called even after a refused init.
  decoder->impl = nullptr;
  if (!data || size == 0 || !config) return MA_INVALID_ARGS;
  // Zero channels passes here and stands for the sound's own count, which is checked once the
  // header has been read.
  if (config->format != ma_format_f32 || config->channels > 8) return MA_FORMAT_NOT_SUPPORTED;
  MemoryFile file{static_cast<const uint8_t*>(data), sf_count_t(size)};
  SF_VIRTUAL_IO io{fileLength, fileSeek, fileRead, fileWrite, fileTell};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sound) return MA_INVALID_FILE;
  std::vector<float> source;
  std::vector<float> block(size_t(4096) * std::max(1, info.channels));
  for (;;) {
    const sf_count_t n = sf_readf_float(sound, block.data(), 4096);
    if (n <= 0) break;
    // n counts frames, not floats: a last block of 100 stereo frames appends 200 values.
    source.insert(source.end(), block.begin(), block.begin() + ptrdiff_t(n) * info.channels);
  }
  sf_close(sound);
  // An empty source is refused here, so inFrames is at least 1 and inFrames - 1 below cannot wrap.
  if (info.channels <= 0 || info.samplerate <= 0 || source.empty()) return MA_INVALID_FILE;
  if (!config->channels && info.channels > 8) return MA_FORMAT_NOT_SUPPORTED;

  const ma_uint32 outChannels = config->channels ? config->channels : ma_uint32(info.channels);
  const ma_uint32 outRate = config->sampleRate ? config->sampleRate : ma_uint32(info.samplerate);
  const size_t inFrames = source.size() / size_t(info.channels);
  auto sample = [&](size_t frame, ma_uint32 channel) {
    // Mono is heard on every channel; channels the source lacks are silent.
    const int c = info.channels == 1 ? 0 : int(channel);
    return c < info.channels ? source[frame * size_t(info.channels) + size_t(c)] : 0.0f;
  };
  auto* impl = new ma_decoder_impl();
  // Multiplied before dividing, and rounded down: 3 frames from 48000 to 44100 Hz become 2.
  const ma_uint64 outFrames = ma_uint64(inFrames) * outRate / ma_uint32(info.samplerate);
  impl->frameCount = outFrames;
  impl->frames.resize(size_t(outFrames) * outChannels);
  for (ma_uint64 i = 0; i < outFrames; ++i) {
    // Linear interpolation at the source position of output frame i.
    const double at = double(i) * double(info.samplerate) / double(outRate);
    // Both indexes stop at the last source frame. Doubling the rate of 2 frames puts output frame
    // 3 at 1.5, so i0 = i1 = 1 and the last value is held.
    const size_t i0 = std::min(size_t(at), inFrames - 1), i1 = std::min(i0 + 1, inFrames - 1);
    const float t = float(at - double(i0));
    for (ma_uint32 c = 0; c < outChannels; ++c)
      impl->frames[size_t(i) * outChannels + c] = sample(i0, c) + (sample(i1, c) - sample(i0, c)) * t;
  }
  decoder->outputFormat = ma_format_f32;
  decoder->outputChannels = outChannels;
  decoder->outputSampleRate = outRate;
  decoder->impl = impl;
  return MA_SUCCESS;
}

ma_result ma_decoder_read_pcm_frames(ma_decoder* decoder, void* frames, ma_uint64 frameCount, ma_uint64* framesRead) {
  if (framesRead) *framesRead = 0;
  if (!decoder || !decoder->impl || !frames) return MA_INVALID_ARGS;
  ma_decoder_impl& d = *decoder->impl;
  // The cursor never exceeds frameCount, since seeks refuse that and reads clamp to it, so the
  // subtraction cannot wrap.
  const ma_uint64 n = std::min(frameCount, d.frameCount - d.cursor);
  std::memcpy(frames, d.frames.data() + d.cursor * decoder->outputChannels, size_t(n) * decoder->outputChannels * 4);
  d.cursor += n;
  if (framesRead) *framesRead = n;
  // A short read still succeeds. MA_AT_END comes only when frames were asked for and none were
  // left.
  return n == 0 && frameCount > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result ma_decoder_seek_to_pcm_frame(ma_decoder* decoder, ma_uint64 frame) {
  // Seeking to exactly frameCount is accepted, and the next read reports the end.
  if (!decoder || !decoder->impl || frame > decoder->impl->frameCount) return MA_INVALID_ARGS;
  decoder->impl->cursor = frame;
  return MA_SUCCESS;
}

ma_result ma_decoder_get_length_in_pcm_frames(ma_decoder* decoder, ma_uint64* length) {
  if (!decoder || !decoder->impl || !length) return MA_INVALID_ARGS;
  *length = decoder->impl->frameCount;
  return MA_SUCCESS;
}

ma_result ma_decoder_get_cursor_in_pcm_frames(ma_decoder* decoder, ma_uint64* cursor) {
  if (!decoder || !decoder->impl || !cursor) return MA_INVALID_ARGS;
  *cursor = decoder->impl->cursor;
  return MA_SUCCESS;
}

ma_result ma_decoder_uninit(ma_decoder* decoder) {
  if (!decoder) return MA_INVALID_ARGS;
  delete decoder->impl;
  decoder->impl = nullptr;
  return MA_SUCCESS;
}
