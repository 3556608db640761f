// The engine control's test fixture.
#include "tests/control_fixture.h"

#include "engine/control/control_state.h"
#include "engine/iax2/iax2.h"

namespace halvox::test {

void ControlTest::SetUp() { ASSERT_TRUE(provider_.ready()) << provider_.output(); }

void ControlTest::TearDown() { stop(); }

void ControlTest::start(const std::vector<std::string>& extra) {
  env_ = std::make_unique<EngineEnvironment>(provider_, extra);
  control_ = std::make_unique<control::CHalvoxLiteCtrl>();
}

void ControlTest::stop() {
  control_.reset();
  env_.reset();
  // The next test starts from a fresh process's engine.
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
