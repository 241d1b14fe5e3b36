/*
 * Builds small scene files in memory and gives the tests ways to look at what the engine made of
 * them. scene() writes one record after another: the backboard, the file assets, the view models,
 * the main artboard with its objects and animations, then the further artboards. Parents, keyed
 * objects and script assets are referred to by plain index in that order, so inserting or moving a
 * record shifts the numbers that later records rely on. The other functions read back the box's
 * position, a shared texture's pixels or a file's bytes.
 */
#include "test_scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "rive/node.hpp"
#include "rivwriter/riv_writer.hpp"

namespace ulvo::testing_scenes {

using Microsoft::WRL::ComPtr;

namespace {

// Property and type keys of the published format.
enum Key : uint16_t {
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kX = 13,
  kY = 14,
  kPathWidth = 20,
  kPathHeight = 21,
  kColor = 37,
  kObjectId = 51,
  kPropertyKey = 53,
  kAnimName = 55,
  kFps = 56,
  kDuration = 57,
  kLoop = 59,
  kWorkStart = 60,
  kWorkEnd = 61,
  kWorkArea = 62,
  kFrame = 67,
  kInterpolation = 68,
  kInterpolator = 69,
  kDoubleValue = 70,
  // The same value as kAnimName: animations and state machines both carry their name in property
  // 55.
  kMachineName = 55,
  kAssetName = 203,
  kAssetId = 204,
  kImageAssetId = 206,
  kContentsBytes = 212,
  kScriptIsModule = 914,
  kScriptAssetIndex = 848,
  kArtboardViewModel = 583,
  kStyleId = 494,
};
enum Type : uint16_t {
  tArtboard = 1,
  tShape = 3,
  tRectangle = 7,
  tSolidColor = 18,
  tFill = 20,
  tBackboard = 23,
  tKeyedObject = 25,
  tKeyedProperty = 26,
  tKeyFrameDouble = 30,
  tLinearAnimation = 31,
  tStateMachine = 53,
  tImage = 100,
  tImageAsset = 105,
  tFontAsset = 141,
  tFileAssetContents = 106,
  tScriptAsset = 529,
  tScriptedDrawable = 603,
  tShaderAsset = 970,
};

}  // namespace

std::vector<uint8_t> scene(const SceneSpec& spec) {
  rivwriter::Writer w;
  w.object(tBackboard).end();
  for (uint32_t i = 0; i < spec.imageAssets; ++i)
    w.object(tImageAsset).stringProp(kAssetName, "image" + std::to_string(i)).uintProp(kAssetId, i + 1).end();
  if (spec.fontAsset) w.object(tFontAsset).stringProp(kAssetName, "font").uintProp(kAssetId, 99).end();
  for (uint32_t i = 0; i < spec.scriptAssets; ++i) {
    w.object(tScriptAsset).stringProp(kAssetName, "script" + std::to_string(i)).end();
    // The contents record names no asset; it belongs to the asset written just before it, so the
    // two must stay together.
    w.object(tFileAssetContents).bytesProp(kContentsBytes, {0x00, 'r', 'e', 't', 'u', 'r', 'n'}).end();
  }
  for (const SceneSpec::Script& script : spec.scripts) {
    w.object(tScriptAsset).stringProp(kAssetName, script.name);
    if (script.isModule) w.boolProp(kScriptIsModule, true);
    w.end();
    // The flag byte 0: no signature of its own.
    std::vector<uint8_t> contents(script.bytecode.size() + 1, 0x00);
    // The vector is one byte longer than the bytecode, so copying to begin() + 1 keeps the zero in
    // front. Empty bytecode gives a single 0 byte.
    std::copy(script.bytecode.begin(), script.bytecode.end(), contents.begin() + 1);
    w.object(tFileAssetContents).bytesProp(kContentsBytes, contents).end();
  }
  for (const SceneSpec::Shader& shader : spec.shaders) {
    w.object(tShaderAsset).stringProp(kAssetName, shader.name).end();
    // The flag byte 0: no signature of its own.
    std::vector<uint8_t> contents(shader.bundle.size() + 1, 0x00);
    std::copy(shader.bundle.begin(), shader.bundle.end(), contents.begin() + 1);
    w.object(tFileAssetContents).bytesProp(kContentsBytes, contents).end();
  }
  if (spec.viewModels) spec.viewModels(w);
  w.object(tArtboard).stringProp(kName, "main").doubleProp(kWidth, spec.width).doubleProp(kHeight, spec.height);
  // Index 0 is a valid view model, so -1 is what leaves the property out.
  if (spec.viewModel >= 0) w.uintProp(kArtboardViewModel, uint32_t(spec.viewModel));
  if (spec.artboardStyle >= 0) w.uintProp(kStyleId, uint32_t(spec.artboardStyle));
  w.end();
  // Objects 1 to 4: shape, rectangle, fill, colour.
  w.object(tShape)
      .uintProp(kParent, 0)
      .stringProp(kName, "box")
      .doubleProp(kX, 16)
      .doubleProp(kY, 16)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 16)
      .doubleProp(kPathHeight, 16)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .colorProp(kColor, spec.argb)
      .end();
  // The parents are fixed numbers: the box took objects 1 to 4, so this shape is 5 and its fill 7.
  // Another object written before this block would break them. The shape sits at the artboard's
  // centre because a rectangle extends both ways from its origin: 64 wide at x = 32 covers 0 to
  // 64.
  if (spec.backgroundArgb != 0) {
    w.object(tShape)
        .uintProp(kParent, 0)
        .stringProp(kName, "background")
        .doubleProp(kX, spec.width / 2)
        .doubleProp(kY, spec.height / 2)
        .end()
        .object(tRectangle)
        .uintProp(kParent, 5)
        .doubleProp(kPathWidth, spec.width)
        .doubleProp(kPathHeight, spec.height)
        .end()
        .object(tFill)
        .uintProp(kParent, 5)
        .end()
        .object(tSolidColor)
        .uintProp(kParent, 7)
        .colorProp(kColor, spec.backgroundArgb)
        .end();
  }
  if (spec.centredImage >= 0)
    w.object(tImage)
        .uintProp(kParent, 0)
        .doubleProp(kX, spec.width / 2)
        .doubleProp(kY, spec.height / 2)
        .uintProp(kImageAssetId, uint32_t(spec.centredImage))
        .end();
  // Contents records do not count as assets. With two images, a font, one plain script and
  // drawableScript 1, the index is 2 + 1 + 1 + 1 = 5.
  if (spec.drawableScript >= 0) {
    // File assets are counted in the order they were written above.
    const uint32_t asset =
        spec.imageAssets + (spec.fontAsset ? 1 : 0) + spec.scriptAssets + uint32_t(spec.drawableScript);
    w.object(tScriptedDrawable)
        .uintProp(kParent, 0)
        .doubleProp(kX, spec.drawableX)
        .doubleProp(kY, spec.drawableY)
        .uintProp(kScriptAssetIndex, asset)
        .end();
  }
  // The first object written here is number 5 after the box alone; a background adds 4, a centred
  // image 1 and a scripted drawable 1, so it is 11 with all three.
  if (spec.moreObjects) spec.moreObjects(w);
  for (const Timeline& t : spec.timelines) {
    w.object(tLinearAnimation)
        .stringProp(kAnimName, t.name)
        .uintProp(kFps, t.fps)
        .uintProp(kDuration, t.frames)
        .uintProp(kLoop, t.loop);
    if (t.workArea) w.boolProp(kWorkArea, true).uintProp(kWorkStart, t.workStart).uintProp(kWorkEnd, t.workEnd);
    w.end()
        .object(tKeyedObject)
        .uintProp(kObjectId, 1)
        .end()
        .object(tKeyedProperty)
        .uintProp(kPropertyKey, kX)
        .end()
        .object(tKeyFrameDouble)
        .uintProp(kFrame, 0)
        .uintProp(kInterpolation, t.interpolator >= 0 ? 2 : t.interpolation);
    // Only the first keyframe takes the interpolator, since it governs the stretch up to the
    // second one; its mode was set to 2 above to match.
    if (t.interpolator >= 0) w.uintProp(kInterpolator, uint32_t(t.interpolator));
    w.doubleProp(kDoubleValue, t.fromX)
        .end()
        .object(tKeyFrameDouble)
        .uintProp(kFrame, t.lastKey ? t.lastKey : t.frames)
        .uintProp(kInterpolation, t.interpolation)
        .doubleProp(kDoubleValue, t.toX)
        .end();
  }
  if (spec.stateMachine) w.object(tStateMachine).stringProp(kMachineName, "machine").end();
  // Starts at 1 because "main" is already counted: 3 artboards add "extra1" and "extra2", while 0
  // or 1 adds none.
  for (uint32_t i = 1; i < spec.artboards; ++i)
    w.object(tArtboard)
        .stringProp(kName, "extra" + std::to_string(i))
        .doubleProp(kWidth, 32)
        .doubleProp(kHeight, 32)
        .end();
  if (spec.moreArtboards) spec.moreArtboards(w);
  return w.bytes();
}

// NaN also when no node is called "box". It equals nothing, so a test comparing it with an
// expected x fails.
float boxX(SceneEngine* engine) {
  if (!engine->artboard) return NAN;
  auto* box = engine->artboard->find<rive::Node>("box");
  return box ? box->x() : NAN;
}

// The pixels of a texture opened on another device, rows packed.
std::vector<uint8_t> readShared(ID3D11Device* device, ID3D11Texture2D* opened) {
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  D3D11_TEXTURE2D_DESC desc;
  opened->GetDesc(&desc);
  // Direct3D allows no bind flags on a staging texture, and the sharing flags of the opened one
  // must go too. Size and format stay, as CopyResource needs them to match.
  desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ, desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), opened);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  std::vector<uint8_t> packed(size_t(desc.Width) * desc.Height * 4);
  // The driver may pad rows, so RowPitch can exceed Width * 4. Each row is copied alone: at width
  // 10, row 2 goes to byte 80 from 2 * RowPitch.
  for (uint32_t y = 0; y < desc.Height; ++y)
    std::memcpy(&packed[y * desc.Width * 4], static_cast<uint8_t*>(mapped.pData) + y * mapped.RowPitch, desc.Width * 4);
  context->Unmap(staging.Get(), 0);
  return packed;
}

std::string samplesFolder() {
  const char* shared = std::getenv("ULVO_SHARED_DIR");
  return std::string(shared ? shared : ULVO_SHARED_DIR) + "/rive-format/samples";
}

// A file that cannot be opened leaves the stream failed, so the first iterator already equals the
// end one and the vector is empty.
std::vector<uint8_t> sample(const std::string& name) {
  std::ifstream in(samplesFolder() + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> dejaVu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ulvo::testing_scenes
