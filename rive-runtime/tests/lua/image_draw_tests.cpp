// Images drawn by scripts: samplers, drawImage, and meshes built in vertex
// and triangle buffers with their instance lists, uploaded once per change.
#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/file.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"
#include "work_queue.h"

namespace rive::test {
namespace {
// Counts the render buffers asked for and leaves their making to the recording factory. The count
// is how the mesh test sees an upload. It is never reset, so a test compares it with a running
// total, not with the buffers of its last draw.
class CountingFactory : public rivetest::RecordingFactory {
 public:
  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t size) override {
    ++buffersMade;
    return RecordingFactory::makeRenderBuffer(type, flags, size);
  }
  int buffersMade = 0;
};

// A file with one image asset, "logo", holding a 4 x 5 image.
rcp<File> fileWithLogo() {
  // The objects carry only the asset's name and the artboard's, so the picture is attached by hand
  // after the import and nothing has to be decoded. The cast is unchecked and takes asset 0, so
  // the image asset must stay the first one in the file. Width and height differ, so a test
  // notices if they are swapped.
  rivwriter::Writer w;
  w.object(23).end();
  w.object(105).stringProp(203, "logo").end();
  w.object(1).stringProp(4, "board").end();
  rcp<File> file = rivetest::importBytes(w.bytes()).file;
  static_cast<ImageAsset*>(file->assets().at(0))->renderImage(make_rcp<rivetest::RecordedImage>(4, 5));
  return file;
}

class ImageDraws : public ::testing::Test {
 protected:
  // Draws the instance's `draw` once per call; the prints of the script.
  uint32_t make(const std::string& source) {
    // The checks here are EXPECT because ASSERT needs a function that returns void; a failed
    // instantiation therefore still returns 0 to the test. The streamed errors()[0] is evaluated
    // only when its check fails, which is when the list has an entry.
    const uint32_t instance = host.instantiate(source, &owner);
    EXPECT_NE(instance, 0u);
    EXPECT_TRUE(host.errors().empty()) << host.errors()[0];
    return instance;
  }

  // The order of these members matters: owner takes a pointer from file, and host takes the
  // address of factory, so each must come after what it points to. Destruction runs in reverse, so
  // the host goes before the owner, the file and the factory.
  CountingFactory factory;
  rcp<File> file = fileWithLogo();
  FileOwner owner{file.get()};
  ScriptHost host{ScriptingVM::kDefaultMemoryLimit, 200, &factory};
  rivetest::RecordingRenderer renderer;
};

TEST(ImageSamplers, CheckTheirNames) {
  // Each failing case has one bad argument, so the message shows which check fired. A wrong name
  // is reported with its enum, while a number in place of a name is reported by position and type.
  // The Font case expects undecodable bytes to give nil, not an error.
  const PrintCase cases[] = {
      {"type(ImageSampler('clamp', 'repeat', 'nearest'))", "userdata"},
      {"ImageSampler('clamp', 'wrap', 'nearest')", "'wrap' is not a valid ImageWrap"},
      {"ImageSampler('mirror', 'clamp', 'linear')", "'linear' is not a valid ImageFilter"},
      {"ImageSampler('clamp', 1, 'nearest')", "invalid argument #2 to 'ImageSampler' (string expected, got number)"},
      {"Font.decode(buffer.create(4)) == nil", "true"},
  };
  expectPrinted("", std::begin(cases), std::end(cases));
}

TEST_F(ImageDraws, DrawImageDrawsTheImageWithItsSampler) {
  // The first drawImage is valid and the two inside pcall must fail. select(2, pcall(...)) drops
  // the false and keeps the message, so each failure becomes one print and the script runs on.
  const uint32_t instance = make(R"(
return function(context)
    local image = context:image('logo')
    local sampler = ImageSampler('repeat', 'mirror', 'nearest')
    return {
        draw = function(self, renderer)
            renderer:drawImage(image, sampler, 'multiply', 0.5)
            print(select(2, pcall(function() renderer:drawImage(image, image, 'srcOver', 1) end)))
            print(select(2, pcall(function() renderer:drawImage(image, sampler, 'plus', 1) end)))
        end,
    }
end)");
  host.vm().draw(&owner, instance, &renderer);
  // One command for three calls: a call whose arguments are refused must record nothing.
  ASSERT_EQ(renderer.commands.size(), 1u);
  const rivetest::DrawCommand& drawn = renderer.commands[0];
  EXPECT_EQ(drawn.kind, rivetest::DrawCommand::Kind::image);
  EXPECT_EQ(drawn.imageWidth, 4);
  EXPECT_EQ(drawn.imageHeight, 5);
  // The script gives the two axes different wraps, so swapping x and y would fail here.
  EXPECT_EQ(drawn.sampler.wrapX, ImageWrap::repeat);
  EXPECT_EQ(drawn.sampler.wrapY, ImageWrap::mirror);
  EXPECT_EQ(drawn.sampler.filter, ImageFilter::nearest);
  EXPECT_EQ(drawn.blendMode, BlendMode::multiply);
  EXPECT_EQ(drawn.opacity, 0.5f);
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 2u);
  // The colon call passes the renderer as argument 1, which makes the image 2 and the sampler 3.
  // The text is searched for, not compared whole, so it may have other text around it.
  EXPECT_NE(prints[0].find("invalid argument #3 (ImageSampler expected, got userdata)"), std::string::npos);
  EXPECT_NE(prints[1].find("'plus' is not a valid BlendMode"), std::string::npos);
}

TEST_F(ImageDraws, MeshesUploadOncePerChangeAndDrawTheirInstances) {
  // Instance indices start at 0, so MeshInstances(2) has entries 0 and 1. Only entry 1 is set;
  // entry 0 keeps its defaults, which the first instanced draw below checks.
  const uint32_t instance = make(std::string(kErrorsOfPrelude) + R"(
return function(context)
    local image = context:image('logo')
    local sampler = ImageSampler('clamp', 'clamp', 'bilinear')
    local positions, uvs, triangles = VertexBuffer(), VertexBuffer(), TriangleBuffer()
    positions:add(Vector.xy(0, 0), Vector.xy(10, 0), Vector.xy(0, 10))
    uvs:add(Vector.xy(0, 0), Vector.xy(1, 0), Vector.xy(0, 1))
    triangles:add(0, 1, 2)
    local instances = MeshInstances(2)
    instances:set(1, Mat2D.withTranslation(5, 0), 0.25)
    return {
        grow = function(self)
            print(errorsOf({ function() triangles:add(2, 1, 70000) end, function() triangles:add(0) end,
                             function() instances:set(2, Mat2D.identity()) end,
                             function() instances:set(0, Mat2D.identity(), 1, 0, nil) end,
                             function() positions:add(Vector.xy(1, 1), 5) end,
                             function() MeshInstances(-1) end, function() positions:spin() end }))
        end,
        draw = function(self, renderer)
            renderer:drawImageMesh(image, sampler, positions, uvs, triangles, 'srcOver', 0.75)
            renderer:drawImageMeshInstanced(image, sampler, positions, uvs, triangles, instances)
        end,
    }
end)");
  host.vm().draw(&owner, instance, &renderer);
  // One buffer each for positions, uvs and triangles. The plain and the instanced draw use the
  // same three, so the second call adds none.
  EXPECT_EQ(factory.buffersMade, 3);
  host.vm().draw(&owner, instance, &renderer);
  EXPECT_EQ(factory.buffersMade, 3);  // nothing changed: nothing uploaded again
  // Each draw records one mesh and two instances, so two draws give 2 * 3 = 6 commands.
  ASSERT_EQ(renderer.commands.size(), 6u);
  const rivetest::DrawCommand& mesh = renderer.commands[0];
  EXPECT_EQ(mesh.kind, rivetest::DrawCommand::Kind::imageMesh);
  EXPECT_EQ(mesh.vertexCount, 3u);
  EXPECT_EQ(mesh.indices, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(mesh.opacity, 0.75f);
  // The instances: the identity at full opacity, then moved by 5 at a quarter.
  EXPECT_EQ(renderer.commands[1].transform, Mat2D());
  EXPECT_EQ(renderer.commands[1].opacity, 1.0f);
  EXPECT_EQ(renderer.commands[2].transform, Mat2D::fromTranslate(5, 0));
  EXPECT_EQ(renderer.commands[2].opacity, 0.25f);

  // Runs seven failing calls, whose messages arrive joined by | in a single print. Some of them
  // change a buffer before they fail, and the next draw depends on that.
  host.vm().trigger(&owner, instance, "grow");
  ASSERT_EQ(host.prints().size(), 1u) << (host.errors().empty() ? "" : host.errors()[0]);
  // Positions count the object as argument 1: triangles:add(0) has its 0 as argument 2 and lacks
  // argument 3. A negative instance count gets the same message as one that is too large.
  EXPECT_EQ(host.prints()[0],
            "index 70000 exceeds 65535|missing argument #3 (number expected)|"
            "index 2 is past the end of MeshInstances|invalid argument #6 (vector expected, got nil)|"
            "invalid argument #3 (vector expected, got number)|MeshInstances holds at most 1048576 entries|"
            "spin is not a valid method of VertexBuffer");
  // Without this, commands[0] would still be the mesh of the first draw.
  renderer.commands.clear();
  host.vm().draw(&owner, instance, &renderer);
  // 3 + 2 = 5: the uvs are unchanged and keep their buffer, and the two separate additions to the
  // triangles cost one upload, not two.
  EXPECT_EQ(factory.buffersMade, 5);  // the positions and the triangles changed
  // Appended before the failing arguments: 2 and 1, then 0; one more position.
  EXPECT_EQ(renderer.commands[0].indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 0}));
  // Three positions plus the one added before the bad argument. The uvs still hold three, so the
  // count follows the positions.
  EXPECT_EQ(renderer.commands[0].vertexCount, 4u);
}
}  // namespace
}  // namespace rive::test

namespace rive::test {
namespace {
// A stand-in for the platform decoder: "3x2" decodes to three by two pixels,
// the first one transparent, the others opaque red; anything else fails.
bool fakeDecoder(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
  // The length is passed explicitly because the bytes need not end in a zero. A mismatch returns
  // before any output is written.
  if (std::string(reinterpret_cast<const char*>(bytes), size) != "3x2") return false;
  width = 3;
  height = 2;
  // 3 * 2 pixels of 4 bytes make 24. The loop starts at 4 to leave the first pixel zero, then sets
  // the first and last byte of each other pixel.
  pixels.assign(24, 0);
  for (size_t i = 4; i < 24; i += 4) pixels[i] = pixels[i + 3] = 255;
  return true;
}

TEST(DecodeImage, SettlesWhenTheEnginePumpsItsWork) {
  ScriptHost host;
  // Must be set before instantiate, because the script asks for its decodes while it is being
  // instantiated.
  host.context().imageDecoder = fakeDecoder;
  TestScriptedObject object;
  const uint64_t owner = newWorkOwner();
  // The scope is open while the script starts its decodes, and pumpWorkAs below names the same
  // owner.
  WorkOwnerScope scope(owner);
  const uint32_t instance = host.instantiate(R"(
return function(context)
    local function report(label)
        return function(result)
            if type(result) == 'table' then
                print(label, buffer.len(result.data), result.width, result.height,
                      buffer.readu32(result.data, 0), buffer.readu8(result.data, 4))
            else
                print(label, result)
            end
        end
    end
    context:decodeImage(buffer.fromstring('3x2')):andThen(report('good'), report('good failed'))
    context:decodeImage(buffer.fromstring('xyz')):andThen(report('bad'), report('bad failed'))
    local cancelled = context:decodeImage(buffer.fromstring('3x2'))
    cancelled:andThen(report('cancelled'))
    cancelled:cancel()
    print(select(2, pcall(function() context:decodeImage('3x2') end)))
    print(select(2, pcall(function() context:decodeImage(buffer.create(0)) end)))
    print(cancelled:getStatus())
    return {}
end)",
                                             &object);
  ASSERT_NE(instance, 0u);
  // Only the two argument errors and the status are printed so far. A report line here would mean
  // that a decode settled before the pump.
  ASSERT_EQ(host.prints().size(), 3u) << (host.errors().empty() ? "" : host.errors()[0]);
  EXPECT_NE(host.prints()[0].find("invalid argument #2 (buffer expected, got string)"), std::string::npos);
  EXPECT_NE(host.prints()[1].find("decodeImage: empty buffer"), std::string::npos);
  EXPECT_EQ(host.prints()[2], "Cancelled");  // and never decoded nor settled again
  pumpWorkAs(owner, 32);
  const std::vector<std::string> prints = host.prints();
  // 3 + 2 = 5: the good and the bad decode each report once, and the cancelled one adds no line.
  ASSERT_EQ(prints.size(), 5u) << (host.errors().empty() ? "" : host.errors()[0]);
  EXPECT_EQ(prints[3], "good\t24\t3\t2\t0\t255");  // a transparent pixel is four zero bytes
  EXPECT_EQ(prints[4], "bad failed\tfailed to decode image data");
}
}  // namespace
}  // namespace rive::test
