// A running UlvoHubBridge with its test panel, and optionally a test Hub.
#pragma once

#include "panel_helper.h"
#include "test_hub.h"

#include <gtest/gtest.h>

#include <memory>

namespace ulvo::bridge::test {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process.start()) << "the bridge didn't start (exit " << process.exitCode << ")";
    panel = std::make_unique<Panel>(process.file());
  }
  BridgeProcess process;
  std::unique_ptr<Panel> panel;
};

class HubTest : public BridgeTest {
 protected:
  TestHub hub;
  std::string at(const std::string& route, const std::string& rest = {}) const {
    return route + "?address=" + hub.address() + rest;
  }
};

}  // namespace ulvo::bridge::test
