// Image, font and blob values of view models: what they carry directly
// against the asset index they name, the signals each change raises,
// write-backs of data values, clones and builds, and binds that carry them to
// images, text styles, bindable asset properties and other values.
#include "rive/animation/bindable_property_asset.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/shapes/image.hpp"
#include "rive/text/text_style.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"

namespace {
// The t names are type keys and the k names property keys. loadAssets hands them to the writer,
// and the tests compare the type keys with what typeKey() returns. kAssetId and kFontAssetId do
// double duty: they also tell a DataBind which property of its target to write, so a change to
// either reaches the bind tests as well as the written file.
enum : uint16_t {
  tBackboard = 23,
  tArtboard = 1,
  tViewModel = 435,
  tInstance = 437,
  tPFont = 1034,
  tPBlob = 1043,
  tFontValue = 1035,
  tBlobValue = 1044,
  tFontAsset = 141,
  tContents = 106,
  tText = 134,
  tStyle = 137,
  kName = 4,
  kParent = 5,
  kVmName = 557,
  kViewModelId = 566,
  kPropertyId = 554,
  kAssetId = 824,
  kAssetBytes = 212,
  kFontAssetId = 279,
};
// The index of a value that names no asset. Zero cannot play this part, because 0 is the first
// asset of a file, and the stored instance in loadAssets uses it.
constexpr uint32_t none = 0xFFFFFFFF;

// The font file is read on the first call and kept for the whole run, so the returned reference
// stays valid. Each Font::decode of these bytes is a separate decode, which the tests use to get
// fonts with equal contents that are different objects.
const std::vector<uint8_t>& dejaVu() {
  static const std::vector<uint8_t> bytes = rivetest::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return bytes;
}

// Counts the value-changed signals a value raises.
struct Signals : rive::ViewModelInstanceValueDelegate {
  // Counts calls, not steps: a step that changes both the index and the asset it carries adds 2.
  int count = 0;
  void valueChanged() override { count++; }
};

// Which of two assets a value carries directly.
enum Held { nothing, a, b };

// What one step does to a value.
struct Step {
  // Each kind reads just the fields named beside it and the rest keep their defaults. {Step::set,
  // a} leaves id at none, and {Step::applyInteger, nothing, 3} must spell out held to reach id.
  enum Kind { set, applyInteger, applyAsset, applyNumber, applySymbolIndex } kind;
  Held held = nothing;  // set, applyAsset
  uint32_t id = none;   // applyInteger, applyAsset, applySymbolIndex
};

// One row: id and held are the state before the step, idAfter and heldAfter the state after it,
// and signals the number of value changes raised by the step alone. Rows are filled by position,
// so the order of the fields matters.
struct Case {
  const char* name;
  uint32_t id;
  Held held;
  Step step;
  uint32_t idAfter;
  Held heldAfter;
  int signals;
};

// The same table holds for fonts, blobs and images.
const Case cases[] = {
    {"the same asset without an index", none, a, {Step::set, a}, none, a, 0},
    {"the same asset with an index only clears it", 5, a, {Step::set, a}, none, a, 1},
    {"none drops the asset", none, a, {Step::set, nothing}, none, nothing, 1},
    {"a first asset", none, nothing, {Step::set, a}, none, a, 1},
    {"another asset with an index", 5, a, {Step::set, b}, none, b, 2},
    {"an integer sets the index and keeps the asset", none, a, {Step::applyInteger, nothing, 3}, 3, a, 1},
    {"the same integer changes nothing", 3, a, {Step::applyInteger, nothing, 3}, 3, a, 0},
    {"an asset value without an asset drops it, then takes its index",
     none,
     a,
     {Step::applyAsset, nothing, 7},
     7,
     nothing,
     2},
    {"an asset value with an asset hands it over", 5, nothing, {Step::applyAsset, b, 7}, none, b, 2},
    {"a number is not of the integer family", none, a, {Step::applyNumber, nothing, 3}, none, a, 0},
    {"nor is a symbol-list index", 2, a, {Step::applySymbolIndex, nothing, 3}, 2, a, 0},
};

// Adapts font values to runCases, which sees just Value, Data and the four methods: asset turns a
// Held into a reference, set stores it on a value, held reads it back as a plain pointer, and
// carry puts it into a data value. The blob and image traits offer the same set, so one table
// serves all three.
struct FontTraits {
  using Value = rive::ViewModelInstanceAssetFont;
  using Data = rive::DataValueAssetFont;
  // Same bytes, decoded twice: results are compared by pointer, so a and b must be two objects for
  // a row such as "another asset with an index" to mean anything.
  rive::rcp<rive::Font> assets[2] = {rive::Font::decode(dejaVu()), rive::Font::decode(dejaVu())};
  // Relies on the order of Held: nothing is 0, a is 1 and picks assets[0], b is 2 and picks
  // assets[1]. The result is a counted reference, so the call itself raises the count for as long
  // as that result lives.
  rive::rcp<rive::Font> asset(Held h) const { return h == nothing ? nullptr : assets[h - 1]; }
  void set(Value& v, Held h) const { v.setFont(asset(h)); }
  rive::Font* held(const Value& v) const { return v.font(); }
  // Fills in the asset alone; the index of the data value was already given to its constructor.
  void carry(Data& d, Held h) const { d.font = asset(h); }
};

struct BlobTraits {
  using Value = rive::ViewModelInstanceAssetBlob;
  using Data = rive::DataValueAssetBlob;
  // Must stay above assets: members are initialised in the order they are declared, and the blobs
  // are made from these bytes.
  const uint8_t bytes[3] = {1, 2, 3};
  // Blob a covers all three bytes and blob b just the first, so they differ in contents as well as
  // in address.
  rive::rcp<rive::BlobAsset> assets[2] = {rive::BlobAsset::make({bytes, 3}), rive::BlobAsset::make({bytes, 1})};
  rive::rcp<rive::BlobAsset> asset(Held h) const { return h == nothing ? nullptr : assets[h - 1]; }
  void set(Value& v, Held h) const { v.setBlobAsset(asset(h)); }
  rive::BlobAsset* held(const Value& v) const { return v.blobAsset(); }
  void carry(Data& d, Held h) const { d.blob = asset(h); }
};

// A picture without pixels: it sets the inherited size and nothing else, which is enough where the
// tests compare pointers and draw nothing.
struct TestImage : rive::RenderImage {
  explicit TestImage(int width) {
    m_width = width;
    m_height = 1;
  }
};

struct ImageTraits {
  using Value = rive::ViewModelInstanceAssetImage;
  using Data = rive::DataValueAssetImage;
  // The widths 1 and 2 tell the two pictures apart when one is inspected; the checks themselves go
  // by address.
  rive::rcp<rive::RenderImage> assets[2] = {rive::make_rcp<TestImage>(1), rive::make_rcp<TestImage>(2)};
  rive::rcp<rive::RenderImage> asset(Held h) const { return h == nothing ? nullptr : assets[h - 1]; }
  void set(Value& v, Held h) const { v.setRenderImage(asset(h)); }
  rive::RenderImage* held(const Value& v) const { return v.renderImage(); }
  void carry(Data& d, Held h) const { d.image = asset(h); }
};

// Runs every row of cases against one kind of value: build the starting state, start counting
// signals, do the step, then compare index, asset and count. The asset objects live in traits for
// the whole run, so pointers taken from them stay valid across rows.
template <typename Traits>
void runCases() {
  Traits traits;
  // A null asset would look the same as nothing, and rows that expect a dropped or kept asset
  // would no longer tell the two apart, so the run stops here.
  ASSERT_TRUE(traits.asset(a) && traits.asset(b));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new value for each row, so no index, asset or delegate is left from the row before.
    typename Traits::Value value;
    EXPECT_EQ(value.propertyValue(), none) << "a new value names no asset";
    EXPECT_EQ(traits.held(value), nullptr) << "and carries none";
    // The asset goes in before the index because setting an asset clears the index. The other way
    // round, a row that starts with 5 and a would begin with none and a.
    traits.set(value, c.held);
    value.propertyValue(c.id);
    Signals signals;
    // Added once the starting state is in place, so the signals of the setup are not counted.
    value.addDelegate(&signals);
    const Step& s = c.step;
    switch (s.kind) {
      case Step::set:
        // For the row that starts with 5 and a and sets b, clearing the index is one signal and
        // changing the asset another, hence 2. Setting a again leaves just the cleared index,
        // hence 1.
        traits.set(value, s.held);
        break;
      case Step::applyInteger:
        value.applyDataValue(rive::DataValueInteger(s.id));
        break;
      case Step::applyAsset: {
        // The data value holds both an index and an asset, and the asset decides: 7 with b ends as
        // none and b, while 7 with nothing ends as 7 and no asset.
        typename Traits::Data data(s.id);
        traits.carry(data, s.held);
        value.applyDataValue(data);
        break;
      }
      case Step::applyNumber:
        // The same 3 that sets the index as an integer is ignored when it comes as a number, with
        // no signal.
        value.applyDataValue(rive::DataValueNumber(static_cast<float>(s.id)));
        break;
      case Step::applySymbolIndex:
        value.applyDataValue(rive::DataValueSymbolListIndex(s.id));
        break;
    }
    EXPECT_EQ(value.propertyValue(), c.idAfter);
    // The reference returned by asset is gone after this line, but the object is still held by
    // traits, so comparing the plain pointer is sound.
    EXPECT_EQ(traits.held(value), traits.asset(c.heldAfter).get());
    EXPECT_EQ(signals.count, c.signals);
    // Locals are destroyed in reverse order, so signals goes before value; it is taken off first
    // so that value does not keep a pointer to a delegate that is gone.
    value.removeDelegate(&signals);
  }
}

TEST(ViewModelAssets, FontValuesCarryFontsAndNameAssets) { runCases<FontTraits>(); }
TEST(ViewModelAssets, BlobValuesCarryBlobsAndNameAssets) { runCases<BlobTraits>(); }
TEST(ViewModelAssets, ImageValuesCarryImagesAndNameAssets) { runCases<ImageTraits>(); }

// Follows the count through each holder: 1 for the local reference, 2 with the value, 3 with the
// data value, 2 once the value lets go, and 1 when the block ends and takes the data value with
// it.
TEST(ViewModelAssets, ABlobIsSharedByCountAndReleasedWithItsLastHolder) {
  const uint8_t bytes[] = {9, 8, 7, 6};
  rive::rcp<rive::BlobAsset> blob = rive::BlobAsset::make({bytes, 4});
  ASSERT_EQ(blob->bytes().size(), 4u);
  EXPECT_EQ(blob->bytes()[3], 6);
  {
    rive::ViewModelInstanceAssetBlob value;
    value.setBlobAsset(blob);
    EXPECT_EQ(blob->debugging_refcnt(), 2);
    rive::DataValueAssetBlob data;
    // blobAssetRef hands out a counted reference, so the data value becomes a holder of its own
    // and keeps the blob after the value is cleared.
    data.blob = value.blobAssetRef();
    EXPECT_EQ(blob->debugging_refcnt(), 3);
    value.setBlobAsset(nullptr);
    EXPECT_EQ(blob->debugging_refcnt(), 2);
  }
  EXPECT_EQ(blob->debugging_refcnt(), 1);
}

TEST(ViewModelAssets, ClonesKeepTheIndexAndCarryNothing) {
  FontTraits fonts;
  BlobTraits blobs;
  rive::ViewModelInstanceAssetFont font;
  // Font first, index second, as in runCases: setFont would clear an index that was already there,
  // and the clone would have no 4 to keep.
  font.setFont(fonts.asset(a));
  font.propertyValue(4);
  font.viewModelPropertyId(2);
  // clone returns a plain pointer that the caller owns, so it goes straight into a unique_ptr. The
  // type key is asserted before the cast because the static type is just Core.
  std::unique_ptr<rive::Core> fontCopy(font.clone());
  ASSERT_EQ(fontCopy->typeKey(), tFontValue);
  auto& f = static_cast<rive::ViewModelInstanceAssetFont&>(*fontCopy);
  EXPECT_EQ(f.propertyValue(), 4u);
  EXPECT_EQ(f.viewModelPropertyId(), 2u);
  EXPECT_EQ(f.font(), nullptr);
  EXPECT_NE(f.fontAsset(), font.fontAsset()) << "each value owns its font asset";

  rive::ViewModelInstanceAssetBlob blob;
  blob.setBlobAsset(blobs.asset(b));
  blob.propertyValue(6);
  std::unique_ptr<rive::Core> blobCopy(blob.clone());
  ASSERT_EQ(blobCopy->typeKey(), tBlobValue);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceAssetBlob&>(*blobCopy).propertyValue(), 6u);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceAssetBlob&>(*blobCopy).blobAsset(), nullptr);
  // The two holders are blobs.assets and the original value; a clone that carried the blob would
  // make it 3.
  EXPECT_EQ(blobs.assets[1]->debugging_refcnt(), 2) << "the clone took no reference";
}

// View model 0 "assets": face (font), data (blob); its stored instance names
// asset 0 for the face. Asset 0 is DejaVu. Artboard objects: 0 artboard,
// 1 text, 2 style.
rivetest::ImportOutcome loadAssets() {
  // Objects refer to each other by position, so the order of writing fixes every index used below:
  // the font is the first asset and becomes asset 0, and its contents follow it directly.
  rivwriter::Writer w;
  w.object(tBackboard).end().object(tFontAsset).stringProp(kName, "font").end();
  w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
  // The stored instance gives a value for property 0 alone. Nothing is written for "data", yet the
  // default instance built from it still has a blob value, as the build test checks.
  w.object(tViewModel)
      .stringProp(kVmName, "assets")
      .end()
      .object(tPFont)
      .stringProp(kVmName, "face")
      .end()
      .object(tPBlob)
      .stringProp(kVmName, "data")
      .end()
      .object(tInstance)
      .stringProp(kName, "stored")
      .uintProp(kViewModelId, 0)
      .end()
      .object(tFontValue)
      .uintProp(kPropertyId, 0)
      .uintProp(kAssetId, 0)
      .end();
  w.object(tArtboard).stringProp(kName, "board").end();
  w.object(tText).uintProp(kParent, 0).end();
  // Parent 1 is the text written just before. The style names asset 0 as well, so it has the
  // file's font before any bind touches it.
  w.object(tStyle).uintProp(kParent, 1).uintProp(kFontAssetId, 0).end();
  return rivetest::importBytes(w.bytes());
}

// Compares the two ways to build an instance: createViewModelInstance makes one value for each
// property with no index set, while createDefaultViewModelInstance copies the stored instance and
// so brings its index 0 for the face.
TEST(ViewModelAssets, BuildsMakeFontAndBlobValuesAndCopyStoredIndices) {
  auto outcome = loadAssets();
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  auto fresh = file.createViewModelInstance(file.viewModelAt(0));
  ASSERT_TRUE(fresh);
  // Asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(fresh->values().size(), 2u);
  EXPECT_EQ(fresh->values()[0]->typeKey(), tFontValue);
  EXPECT_EQ(fresh->values()[1]->typeKey(), tBlobValue);
  EXPECT_EQ(static_cast<rive::ViewModelInstanceAssetFont*>(fresh->values()[0])->propertyValue(), none);
  auto copy = file.createDefaultViewModelInstance(file.viewModelAt(0));
  ASSERT_TRUE(copy);
  auto* face = static_cast<rive::ViewModelInstanceAssetFont*>(copy->propertyValue("face"));
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->propertyValue(), 0u);
  EXPECT_EQ(face->font(), nullptr) << "an index names the file's font; the value carries none";
  EXPECT_EQ(rive::DataBind::sourceKind(face), rive::DataKind::assetFont);
  EXPECT_EQ(rive::DataBind::sourceKind(copy->propertyValue("data")), rive::DataKind::assetBlob);
}

TEST(ViewModelAssets, AFontBindGivesATextStyleTheFileFontItNamesOrTheFontItCarries) {
  auto outcome = loadAssets();
  ASSERT_TRUE(outcome.file) << outcome.errors;
  const rive::File& file = *outcome.file;
  auto artboard = file.artboardDefault();
  // Index 2 follows from the order of writing in loadAssets; an object added before the style
  // there would make this cast wrong.
  auto* style = static_cast<rive::TextStyle*>(artboard->objects()[2]);
  rive::Font* fileFont = static_cast<rive::FontAsset*>(file.assets()[0])->font();
  ASSERT_NE(fileFont, nullptr);
  ASSERT_EQ(style->font(), fileFont);
  auto vm = file.createViewModelInstance(file.viewModelAt(0));
  auto* face = static_cast<rive::ViewModelInstanceAssetFont*>(vm->propertyValue("face"));
  // Decoded apart from the file's font, so the pointer checks can tell which of the two the style
  // was given.
  rive::rcp<rive::Font> carried = rive::Font::decode(dejaVu());

  rive::DataBind bind;
  bind.propertyKey(kFontAssetId);
  bind.target(style);
  // An index means nothing without a list of assets to look it up in; the bind gets that list from
  // the file. The binds between values further down have no file and pass the index on as a
  // number.
  bind.file(&file);
  bind.source(face, vm);
  bind.bind(nullptr);
  EXPECT_EQ(bind.kind(), rive::DataKind::assetFont);
  bind.update();
  EXPECT_EQ(style->font(), fileFont) << "no index and no font: the style keeps its font";
  face->setFont(carried);
  bind.update();
  EXPECT_EQ(style->font(), carried.get());
  // Setting the index does not drop the carried font. That is why the carried font is there to
  // return to when the index becomes 9, past the single asset of the file.
  face->propertyValue(0);
  bind.update();
  EXPECT_EQ(style->font(), fileFont) << "an index that names a font asset wins over the carried font";
  face->propertyValue(9);
  bind.update();
  EXPECT_EQ(style->font(), carried.get()) << "an index past the assets: the carried font";
  bind.source(nullptr);
}

// Checks what goes over when source and target are both values: the asset when the source has no
// index, otherwise the index.
TEST(ViewModelAssets, BlobAndFontBindsBetweenValues) {
  BlobTraits blobs;
  FontTraits fonts;
  rive::ViewModelInstanceAssetBlob source, target;
  rive::DataBind blobBind;
  blobBind.propertyKey(kAssetId);
  blobBind.target(&target);
  blobBind.source(&source);
  blobBind.bind(nullptr);
  source.setBlobAsset(blobs.asset(a));
  blobBind.update();
  EXPECT_EQ(target.blobAsset(), blobs.asset(a).get()) << "a value without an index hands its blob over";
  EXPECT_EQ(target.propertyValue(), none);
  // The source now has index 5 and still carries blob a. Just the index is written, and as an
  // index leaves a carried asset alone, the target ends with both.
  source.propertyValue(5);
  blobBind.update();
  EXPECT_EQ(target.propertyValue(), 5u) << "an index is set on the target";
  EXPECT_EQ(target.blobAsset(), blobs.asset(a).get()) << "which keeps its blob";
  blobBind.source(nullptr);

  // Two-way: the first write-back keeps the source's font; an index written
  // on the target goes back into the source, which keeps the font too.
  rive::ViewModelInstanceAssetFont from, to;
  from.setFont(fonts.asset(b));
  rive::DataBind fontBind;
  fontBind.propertyKey(kAssetId);
  fontBind.flags(2);
  fontBind.target(&to);
  fontBind.source(&from);
  fontBind.bind(nullptr);
  fontBind.update();
  EXPECT_EQ(to.font(), fonts.asset(b).get());
  EXPECT_EQ(from.font(), fonts.asset(b).get()) << "the first write-back keeps the source's font";
  to.propertyValue(3);
  // The target was changed directly, so the bind is told by hand that its target side is dirty;
  // the update that follows then carries the 3 back into the source.
  fontBind.addDirt(rive::ComponentDirt::BindingTarget);
  fontBind.update();
  EXPECT_EQ(from.propertyValue(), 3u);
  EXPECT_EQ(from.font(), fonts.asset(b).get());
  fontBind.source(nullptr);
}

TEST(ViewModelAssets, AnImageBindGivesAnImageTheFileAssetItNamesOrTheImageItCarries) {
  ImageTraits images;
  rive::ImageAsset fileImage;
  fileImage.renderImage(images.asset(b));
  rive::Image drawn;
  // Starts with a file asset that shows b, so the update has something to replace: afterwards the
  // picture is a and the file asset is gone.
  drawn.imageAsset(&fileImage);
  rive::DataBind bind;
  bind.propertyKey(kAssetId);
  bind.target(&drawn);
  {
    rive::ViewModelInstanceAssetImage value;
    value.setRenderImage(images.asset(a));
    bind.source(&value);
    bind.bind(nullptr);
    EXPECT_EQ(bind.kind(), rive::DataKind::assetImage);
    bind.update();
    EXPECT_EQ(drawn.renderImage(), images.asset(a).get()) << "no file asset: the image the value carries";
    EXPECT_EQ(drawn.imageAsset(), nullptr);
    // The value ends with this block while the bind lives on, so it is detached here.
    bind.source(nullptr);
  }
  // The image outlives the value that handed its picture over.
  EXPECT_GE(images.asset(a)->debugging_refcnt(), 2);
  EXPECT_EQ(drawn.renderImage(), images.asset(a).get());

  // Between values: without an index the picture goes over, with one the index.
  rive::ViewModelInstanceAssetImage from, to;
  rive::DataBind values;
  values.propertyKey(kAssetId);
  values.target(&to);
  values.source(&from);
  values.bind(nullptr);
  // Changed after the bind was made, so the picture reaches the target through the next update.
  from.setRenderImage(images.asset(b));
  values.update();
  EXPECT_EQ(to.renderImage(), images.asset(b).get());
  EXPECT_EQ(to.propertyValue(), none);
  from.propertyValue(4);
  values.update();
  EXPECT_EQ(to.propertyValue(), 4u);
  EXPECT_EQ(to.renderImage(), images.asset(b).get()) << "which keeps its picture";
  values.source(nullptr);
}

// One property is the target of three binds with the same key. Each bind fills the slot of its own
// kind, so image, font and blob are held side by side and none pushes out another.
TEST(ViewModelAssets, ABindableAssetPropertyHoldsWhatItsBindsCarry) {
  ImageTraits images;
  FontTraits fonts;
  BlobTraits blobs;
  rive::BindablePropertyAsset property;
  EXPECT_EQ(property.renderImage(), nullptr);
  EXPECT_EQ(property.font(), nullptr);
  EXPECT_EQ(property.blobAsset(), nullptr);
  rive::ViewModelInstanceAssetImage image;
  rive::ViewModelInstanceAssetFont font;
  rive::ViewModelInstanceAssetBlob blob;
  image.setRenderImage(images.asset(a));
  font.setFont(fonts.asset(a));
  blob.setBlobAsset(blobs.asset(a));
  std::vector<std::unique_ptr<rive::DataBind>> binds;
  // The order here fixes the positions used below: binds[1] is the font bind and binds[2] the blob
  // bind.
  for (rive::ViewModelInstanceValue* source :
       std::initializer_list<rive::ViewModelInstanceValue*>{&image, &font, &blob}) {
    auto bind = std::make_unique<rive::DataBind>();
    bind->propertyKey(kAssetId);
    bind->flags(source == &font ? 2 : 0);  // the font bind writes back too
    bind->target(&property);
    bind->source(source);
    bind->bind(nullptr);
    bind->update();
    binds.push_back(std::move(bind));
  }
  EXPECT_EQ(property.renderImage(), images.asset(a).get());
  EXPECT_EQ(property.font(), fonts.asset(a).get());
  EXPECT_EQ(property.blobAsset().get(), blobs.asset(a).get());
  // A value that drops its blob empties the property's.
  blob.setBlobAsset(nullptr);
  binds[2]->update();
  EXPECT_EQ(property.blobAsset(), nullptr);
  // The property's own font, changed, goes back into the two-way bind's source.
  property.font(fonts.asset(b));
  // As with two values, a change made on the target needs this mark before update writes it back.
  // Just the font bind was given the two-way flag, so it is the one tested.
  binds[1]->addDirt(rive::ComponentDirt::BindingTarget);
  binds[1]->update();
  EXPECT_EQ(font.font(), fonts.asset(b).get());
  // A copy (as each state-machine instance makes) holds nothing of its own.
  std::unique_ptr<rive::Core> copy(property.clone());
  ASSERT_EQ(copy->typeKey(), rive::BindablePropertyAsset::TypeKey);
  EXPECT_EQ(static_cast<rive::BindablePropertyAsset&>(*copy).renderImage(), nullptr);
  EXPECT_EQ(static_cast<rive::BindablePropertyAsset&>(*copy).font(), nullptr);
  for (auto& bind : binds) bind->source(nullptr);
}
}  // namespace
