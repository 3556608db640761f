// The engine control's test fixture.
#include "tests/control_fixture.h"

#include "engine/control/control_state.h"
#include "engine/control/halvox_lite_ctrl.h"
#include "engine/iax2/iax2.h"

namespace halvox::test {

void ControlTest::SetUp() { ASSERT_TRUE(provider_.ready()) << provider_.output(); }

void ControlTest::TearDown() { stop(); }

void ControlTest::start(const std::vector<std::string>& extra, Reach reach) {
  env_ = std::make_unique<EngineEnvironment>(provider_, extra, audio_driver_);
  engine_ = reach == Reach::direct ? make_direct_engine() : make_hosted_engine(env_->dir() + "/registry");
}

void ControlTest::stop() {
  engine_.reset();
  env_.reset();
  // The next test starts from a fresh process's engine (this process's copy;
  // the library's copy goes with the library).
  iax2::iax_shutdown();
  control::reset_shared();
}

int ControlTest::login(const DemoAccount& account) { return login(account.login, account.password); }

int ControlTest::login(const std::u16string& name, const std::u16string& password) {
  if (ctl().RegProf(name, password) != control::kTrue) return -1;
  eventually([&] { return ctl().GetRegState() != 1; }, 15s);
  return ctl().GetRegStateEx();
}

}  // namespace halvox::test
