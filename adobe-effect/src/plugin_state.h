// The process-wide state of the plug-in: made by the first global setup, freed
// by the last global setdown.
#pragma once

#include "frame_service.h"
#include "template_loader.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct PluginState {
  explicit PluginState(uint64_t templateCacheBytes) : loader(templateCacheBytes) {}
  std::unique_ptr<FrameService> service;
  TemplateLoader loader;
  std::string rendererError;
  std::mutex stateLock;                                     // over the two members below
  std::map<std::string, std::vector<std::string>> notices;  // by template path
  std::set<std::string> portraitRefusals;                   // TemplateIdentity texts
};

// Null until the first global setup; read without the setup lock.
PluginState* CurrentPluginState();

}  // namespace ulvo::adobe
