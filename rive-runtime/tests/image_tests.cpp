// Images and image meshes as drawn: the asset's decoded image, its origin,
// the sampler, and meshes whose damaged triangles are left out.
#include "draw_support.hpp"

namespace {
using namespace rivetest;

// An image asset with some bytes (the recording factory makes 16 x 16 of
// any), then an artboard with an image of it at (30, 40).
rivwriter::Writer imageFile(uint32_t wrapXOverride) {
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(105)
      .stringProp(kName, "img")
      .uintProp(1074, 1)
      .end()
      .object(106)
      .bytesProp(212, {1, 2, 3})
      .end()
      .object(tArtboard)
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .end()
      .object(100)
      .uintProp(kParent, 0)
      .uintProp(206, 0)
      .doubleProp(kNodeX, 30)
      .doubleProp(kNodeY, 40)
      .uintProp(1077, wrapXOverride)
      .end();
  return w;
}

TEST(Images, DrawAtTheirOriginWithTheSampler) {
  auto drawn = importAndDraw(imageFile(0));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const DrawCommand* image = nullptr;
  for (const DrawCommand& c : drawn->renderer.commands)
    if (c.kind == DrawCommand::Kind::image) image = &c;
  ASSERT_NE(image, nullptr);
  // Centred by the default origin of one half: 30 - 8, 40 - 8.
  EXPECT_EQ(image->transform, rive::Mat2D(1, 0, 0, 1, 22, 32));
  EXPECT_EQ(image->sampler.wrapX, rive::ImageWrap::repeat);
  EXPECT_EQ(image->opacity, 1.0f);
}

// The index bytes are LEB128 varuints, three to a triangle. Four vertices.
TEST(Images, MeshesDrawOnlyWholeTrianglesOfExistingVertices) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> indices;
  } cases[] = {
      {"two triangles, one byte each", {0, 2, 1, 0, 3, 2}, {0, 2, 1, 0, 3, 2}},
      {"a missing vertex and a stray index", {0, 1, 2, 0, 1, 9, 3}, {0, 1, 2}},
      {"an index written in two bytes", {0x83, 0x00, 1, 2}, {3, 1, 2}},
      {"a varuint cut short ends the list", {0, 1, 2, 3, 1, 0x82}, {0, 1, 2}},
      {"an index beyond 32 bits", {0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 2}, {0, 1, 2}},
      {"u16 pairs are not indices", {0, 0, 9, 0}, {}},
  };
  for (const Case& c : cases) {
    auto w = imageFile(3);
    w.object(109).uintProp(kParent, 1).bytesProp(223, c.bytes).end();
    for (float x : {0.0f, 10.0f, 10.0f, 0.0f})
      w.object(108).uintProp(kParent, 2).doubleProp(kVertexX, x).doubleProp(kVertexY, x == 0 ? 0 : 5).end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const DrawCommand* mesh = nullptr;
    for (const DrawCommand& d : drawn->renderer.commands)
      if (d.kind == DrawCommand::Kind::imageMesh) mesh = &d;
    if (c.indices.empty()) {
      EXPECT_EQ(mesh, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(mesh, nullptr) << c.name;
    EXPECT_EQ(mesh->vertexCount, 4u) << c.name;
    EXPECT_EQ(mesh->indices, c.indices) << c.name;
    EXPECT_EQ(mesh->sampler.wrapX, rive::ImageWrap::mirror);
    EXPECT_EQ(mesh->transform, rive::Mat2D(1, 0, 0, 1, 30, 40));
  }
}
}  // namespace
