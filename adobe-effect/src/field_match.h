// Stored field values matched against a template's fields: the typed values
// for the renderer, what does not fit, and the values digest for cache keys.
#pragma once

#include "formats.h"
#include "pictures.h"

#include <functional>

namespace ulvo::adobe {

struct ResolvedValue {
  std::string path;
  uint32_t kind = 0;  // 1 number, 2 string, 3 boolean, 4 colour, 5 enum index, 6 trigger, 7 image
  double number = 0;
  std::string text;
  bool flag = false;
  uint32_t index = 0;  // colour 0xAARRGGBB (kind 4) or option index (kind 5)
  std::shared_ptr<const Image> image;
};

struct FieldMatch {
  std::vector<ResolvedValue> values;
  std::vector<std::string> extraPaths;
  std::vector<std::string> mismatchedPaths;
  std::vector<std::string> missingPictures;
  std::string digest;
};

using PictureLoader = std::function<std::shared_ptr<const Image>(const std::string& path)>;

FieldMatch MatchFieldValues(const FieldValues& values, const TemplateBindings& bindings, const PictureLoader& loader);

}  // namespace ulvo::adobe
