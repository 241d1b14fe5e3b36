// A deferred session with a screen renderer and the objects a test made
// through it, and hex text for golden bytes ("0B 00 000000": spaces ignored).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "deferred_session.h"
#include "log_fakes.h"
#include "replay.h"
#include "rive/renderer/render_canvas.hpp"

namespace deferred_testing {

// Keeps the hex digits, drops every other character and joins digits in pairs, so spaces and
// adjacent literals don't matter: "0B 00" becomes the digits 0B00, then the bytes 11 and 0.
inline std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (const char* c = text; *c; ++c)
    if (std::isxdigit(static_cast<unsigned char>(*c))) digits += *c;
  // Testing i + 1 leaves out an unpaired last digit, and stays correct for empty text, where
  // size() - 1 would wrap.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A 3x2 PNG's first 24 bytes: signature, IHDR length and type, width, height.
inline std::vector<uint8_t> pngHeader() { return hex("89504E47 0D0A1A0A 0000000D 49484452 00000003 00000002"); }

inline RawPath twoPointPath() {
  RawPath raw;
  raw.moveTo(1, 2);
  raw.lineTo(3, 4);
  return raw;
}

// The session is declared before the screen renderer because it makes it, and members are
// destroyed in reverse, so the session goes last. The vectors hold references, so the raw pointers
// handed to a test last as long as the Recording, even when a vector grows.
struct Recording {
  cmd::DeferredSession session;
  std::unique_ptr<cmd::DeferredRenderer> screen = session.makeScreenRenderer();
  std::vector<rcp<RenderPath>> paths;
  std::vector<rcp<RenderPaint>> paints;
  std::vector<rcp<RenderShader>> shaders;
  std::vector<rcp<RenderImage>> images;
  std::vector<rcp<RenderBuffer>> buffers;
  std::vector<rcp<ImageMeshInstances>> instances;
  rcp<gpu::RenderCanvas> canvasA = gpu::makeUnbackedRenderCanvas(nullptr, 8, 8, 0);
  rcp<gpu::RenderCanvas> canvasB = gpu::makeUnbackedRenderCanvas(nullptr, 8, 8, 0);
  // Null until a test sets it.
  Renderer* canvasRenderer = nullptr;

  cmd::DeferredCommandBuffer& stream() { return session.stream(); }
  RenderPath* path() {
    paths.push_back(session.makeEmptyRenderPath());
    return paths.back().get();
  }
  RenderPaint* paint() {
    paints.push_back(session.makeRenderPaint());
    return paints.back().get();
  }
  // The bytes end after the height, so the session gets a 3x2 size but no pixel data.
  RenderImage* image() {
    const std::vector<uint8_t> png = pngHeader();
    images.push_back(session.decodeImage(png));
    return images.back().get();
  }
  RenderBuffer* buffer(RenderBufferType type, size_t size) {
    buffers.push_back(session.makeRenderBuffer(type, RenderBufferFlags::none, size));
    return buffers.back().get();
  }
};

// Replays commands with the log fakes: the screen renderer is "screen", a
// canvas begun by the stream is "canvas<id>", external image i is "external<i>".
struct LogReplay {
  // Declared first because the factory and the renderers keep its address.
  CallLog log;
  LogFactory factory{&log};
  LogRenderer screen{&log, "screen"};
  std::vector<std::unique_ptr<LogRenderer>> canvasRenderers;
  std::vector<rcp<LogImage>> externals;
  // Kept between runs, so a later run can draw what an earlier one made.
  cmd::DeferredReplayState state;
  uint32_t dropped = 0;
  std::unordered_map<Renderer*, int> saveDepths;
  cmd::ReplayOptions options;

  // The options point at members and the lambdas capture this, so a LogReplay must stay where it
  // was built.
  LogReplay() {
    options.droppedDraws = &dropped;
    options.saveDepths = &saveDepths;
    // Fills the list up to the index: asking for 2 first makes external0, external1 and external2,
    // and asking again returns the same image.
    options.resolveExternalImage = [this](uint32_t index) -> RenderImage* {
      while (externals.size() <= index)
        externals.push_back(make_rcp<LogImage>("external" + std::to_string(externals.size()), 8, 8));
      return externals[index].get();
    };
    // Each begin adds a renderer, even for a repeated id. They are held by pointer, so those
    // already returned survive the vector's growth.
    options.beginCanvasContent = [this](uint32_t id, uint32_t clear) -> Renderer* {
      log.add("begin canvas %u (%08x)", id, clear);
      canvasRenderers.push_back(std::make_unique<LogRenderer>(&log, "canvas" + std::to_string(id)));
      return canvasRenderers.back().get();
    };
  }
  // Overwrites options.passKind on each call; other options set by a test stay.
  bool run(const std::vector<uint8_t>& commands, const std::vector<uint8_t>& blobs, uint8_t passKind = 0) {
    options.passKind = passKind;
    return cmd::replayDeferredCommands(&factory, &screen, commands, blobs, state, options);
  }
};

}  // namespace deferred_testing
