/*
 * Checks stored values against the template's fields and sorts each into a typed renderer value or
 * a list of what does not fit. A value must find a field at its path with the same type name
 * before its switch case runs; a continue there moves on to the next value. The digest starts from
 * the text of all the values, fitting or not.
 */
#include "field_match.h"

#include "sha256.h"

#include <cmath>

namespace ulvo::adobe {

FieldMatch MatchFieldValues(const FieldValues& values, const TemplateBindings& bindings, const PictureLoader& loader) {
  FieldMatch match;
  Sha256 hash;
  hash.update(WriteFieldValues(values));
  for (const auto& [path, value] : values) {
    const TemplateField* field = FindField(bindings, path);
    if (!field) {
      match.extraPaths.push_back(path);
      continue;
    }
    if (field->type != FieldTypeName(value.type)) {
      match.mismatchedPaths.push_back(path);
      continue;
    }
    ResolvedValue r;
    r.path = path;
    switch (value.type) {
      case FieldString:
        r.kind = 2;
        r.text = value.text;
        break;
      case FieldNumber:
        if (!std::isfinite(value.number)) {
          match.mismatchedPaths.push_back(path);
          continue;
        }
        r.kind = 1;
        r.number = value.number;
        break;
      case FieldBoolean:
        r.kind = 3;
        r.flag = value.flag;
        break;
      case FieldColor:
        r.kind = 4;
        r.index = value.colour;
        break;
      case FieldEnum: {
        size_t i = 0;
        while (i < field->options.size() && field->options[i] != value.text) ++i;
        if (i == field->options.size()) {
          match.mismatchedPaths.push_back(path);
          continue;
        }
        r.kind = 5;
        r.index = static_cast<uint32_t>(i);
        break;
      }
      case FieldImage: {
        std::shared_ptr<const Image> picture = loader ? loader(value.text) : nullptr;
        // Four bytes per pixel are needed: 1920 x 1080 takes 8294400. The 64-bit product keeps
        // large sizes from wrapping in 32 bits.
        if (!picture || picture->width == 0 || picture->height == 0 ||
            picture->pixels.size() < uint64_t(picture->width) * picture->height * 4) {
          match.missingPictures.push_back(value.text);
          continue;
        }
        // The path alone would miss a picture whose content changed under the same name.
        hash.update("\n" + path + "=" + picture->sha256);
        r.kind = 7;
        r.image = std::move(picture);
        break;
      }
    }
    match.values.push_back(std::move(r));
  }
  match.digest = hash.hex();
  return match;
}

}  // namespace ulvo::adobe
