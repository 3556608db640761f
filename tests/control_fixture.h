// A local provider and one engine control per test, called the way the
// desktop calls it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/control/halvox_lite_ctrl.h"
#include "tests/control_engine.h"
#include "tests/control_harness.h"
#include "tests/support/provider_process.h"

namespace halvox::test {

enum class Reach {
  dispatch,  // the registered library, by DISPID
  direct,    // the class in this process, for tests that look inside
};

class ControlTest : public ::testing::Test {
 protected:
  explicit ControlTest(const std::vector<std::string>& provider_args = {}) : provider_(provider_args) {}
  void SetUp() override;
  void TearDown() override;

  // Points the engine at the provider (with `extra` settings lines) and
  // creates the control.
  void start(const std::vector<std::string>& extra = {}, Reach reach = Reach::dispatch);
  // Destroys the control and resets the engine's process-wide state.
  void stop();
  // Logs in and waits for the outcome; the final RegStateEx.
  int login(const DemoAccount& account);
  int login(const std::u16string& name, const std::u16string& password);

  Engine& ctl() { return *engine_; }

  // HALVOX_AUDIO_DRIVER for the engines a test starts; empty: the sound card.
  std::string audio_driver_ = "silent";

  ProviderProcess provider_;
  std::unique_ptr<EngineEnvironment> env_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace halvox::test
