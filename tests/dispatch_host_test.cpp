// The host side against a real component library loaded with dlopen:
// registration through halvox-regsvr, creation by ProgID and class id,
// calls across the library boundary, the loader's errors and unloading.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/control/host_loader.h"
#include "engine/control/registry_store.h"
#include "tests/dispatch_fake_component.h"
#include "tests/support/text_tools.h"

namespace halvox::host {
namespace {

using namespace halvox::com;
namespace fs = std::filesystem;

// Each test gets its own registry directory from mkdtemp, removed in TearDown, so no registration
// carries over between tests.
class HostLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array and is
    // only copied into `dir_` after the call succeeds.
    char pattern[] = "/tmp/halvox-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Points the tool at this test's registry through HALVOX_COMPONENT_REGISTRY, merges stderr into
  // the output, and appends "exit=$?" so callers can find the exit status in the returned text.
  std::string regsvr(const std::string& options) {
    return test::run_command("HALVOX_COMPONENT_REGISTRY=" + dir_ + " " + HALVOX_REGSVR + " " + options + " " +
                             HALVOX_FAKE_COMPONENT + " 2>&1; echo exit=$?");
  }
  // Writes only the class's InprocServer32 entry and no ProgID, so a test can point any class id
  // at any library path.
  void register_class(const CLSID& clsid, const std::string& library) {
    std::string error;
    ASSERT_TRUE(update_registry(dir_, [&](ComponentRegistry& registry) {
      registry.set_text(clsid_key(clsid) + "\\InprocServer32", "", library);
      return true;
    }, &error)) << error;
  }

  std::string dir_;
};

TEST_F(HostLoader, RegisteredLibraryIsCalledAcrossItsBoundary) {
  const std::string output = regsvr("");
  ASSERT_NE(output.find("exit=0"), std::string::npos) << output;
  EXPECT_NE(output.find("registered"), std::string::npos);

  // The ProgID was registered as "Halvox.FakeComponent.1", so this lowercase spelling only
  // succeeds if the lookup ignores letter case.
  std::unique_ptr<HostedControl> control = HostedControl::create("halvox.fakecomponent.1", dir_);
  EXPECT_EQ(control->library_path(), fs::canonical(HALVOX_FAKE_COMPONENT).string());
  EXPECT_EQ(control->invoke(1, {Variant(u"zażółć")}), Variant(u"zażółć"));
  // Both the name lookup and the argument conversion are exercised: "TWICE" matches Twice
  // regardless of case, and the text "21" becomes the I2 value 21, doubled to 42.
  EXPECT_EQ(control->invoke_by_name("TWICE", {Variant(u"21")}), Variant(42));
  // An exception inside the library comes back as the method's failure value.
  EXPECT_EQ(control->invoke_by_name("Explode"), Variant::boolean(false));

  struct Refused {
    DISPID dispid;
    std::vector<Variant> args;
    HRESULT code;
    const char* says;
  };
  // 70000 does not fit an I2 (at most 32767), so it overflows and the message names argument 1; an
  // empty Variant cannot become a BSTR; and DISPID 9 is not in the table.
  const Refused refused[] = {
      {2, {}, DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
      {2, {Variant(70000)}, DISP_E_OVERFLOW, "argument 1"},
      {1, {Variant()}, DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {9, {}, DISP_E_MEMBERNOTFOUND, "DISPID 9"},
  };
  // A call that returns instead of throwing HostError is recorded as a failure; the code and
  // message are checked only on the thrown path.
  for (const Refused& r : refused) {
    try {
      control->invoke(r.dispid, r.args);
      ADD_FAILURE() << "DISPID " << r.dispid << " was not refused";
    } catch (const HostError& error) {
      EXPECT_EQ(error.code(), r.code);
      EXPECT_NE(std::string(error.what()).find(r.says), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(control->dispid_of("Nothing"), HostError);
  control.reset();

  const std::string removed = regsvr("-u");
  ASSERT_NE(removed.find("exit=0"), std::string::npos) << removed;
  try {
    HostedControl::create(CLSID_FakeComponent, dir_);
    ADD_FAILURE() << "created after unregistration";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), REGDB_E_CLASSNOTREG);
  }
}

// Checks that the library keeps reporting S_FALSE while anything holds its object, even after the
// HostedControl that created it is gone.
TEST_F(HostLoader, LibrarySaysWhileItsObjectsLive) {
  register_class(CLSID_FakeComponent, HALVOX_FAKE_COMPONENT);
  std::unique_ptr<HostedControl> control = HostedControl::create(CLSID_FakeComponent, dir_);
  const std::string library = control->library_path();
  EXPECT_EQ(can_unload_now(library), S_FALSE);

  IDispatch* kept = control->dispatch();
  // The extra reference keeps the object alive past `control.reset()`, so Invoke below still runs
  // inside the loaded library; the Release is the last one and lets unloading report S_OK.
  kept->AddRef();
  control.reset();
  EXPECT_EQ(can_unload_now(library), S_FALSE) << "an object still lives";
  Variant result;
  EXPECT_EQ(kept->Invoke(2, {Variant(int16_t{4})}, &result), S_OK);
  EXPECT_EQ(result, Variant(8));
  kept->Release();
  EXPECT_EQ(can_unload_now(library), S_OK);
  // A path that was never loaded gives E_FAIL, not S_OK.
  EXPECT_EQ(can_unload_now(dir_ + "/not-loaded.so"), E_FAIL);
}

// Each class id fails at a different stage of creation: lookup in the registry, loading the file,
// finding the entry point, and the library's own class table.
TEST_F(HostLoader, ErrorsSayWhatIsMissing) {
  const CLSID unserved = make_guid(0x5C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x09});
  const CLSID missing_library = make_guid(0x5C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x0A});
  const CLSID plain_library = make_guid(0x5C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x0B});
  register_class(unserved, HALVOX_FAKE_COMPONENT);
  register_class(missing_library, dir_ + "/gone/libHalvoxLite.so");
  // libm loads as a shared object but has no DllGetClassObject, which leads to CO_E_ERRORINDLL.
  register_class(plain_library, "libm.so.6");

  struct Case {
    CLSID clsid;
    HRESULT code;
    std::string says;
  };
  const Case cases[] = {
      {CLSID_FakeComponent, REGDB_E_CLASSNOTREG, "is not registered in " + registry_file(dir_)},
      {missing_library, CO_E_DLLNOTFOUND, dir_ + "/gone/libHalvoxLite.so"},
      {plain_library, CO_E_ERRORINDLL, "no DllGetClassObject"},
      {unserved, CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
  };
  for (const Case& c : cases) {
    try {
      HostedControl::create(c.clsid, dir_);
      ADD_FAILURE() << to_string(c.clsid) << " was created";
    } catch (const HostError& error) {
      EXPECT_EQ(error.code(), c.code) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(HostedControl::create("No.Such.ProgId", dir_), HostError);
  // A ProgID whose class has no library registered is refused as the class would be.
  const CLSID orphan = make_guid(0x5C0FFEE0, 0x1234, 0x4321, {0x80, 0, 0, 0, 0, 0, 0, 0x0C});
  std::string error_text;
  // Registers a ProgID that maps to a class id with no InprocServer32 entry, so the failure comes
  // from the class lookup and not from the ProgID lookup.
  ASSERT_TRUE(update_registry(dir_, [&](ComponentRegistry& registry) {
    registry.set_text("Halvox.Orphan.1\\CLSID", "", to_string(orphan));
    return true;
  }, &error_text)) << error_text;
  try {
    HostedControl::create("Halvox.Orphan.1", dir_);
    ADD_FAILURE() << "the orphan ProgID was created";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), REGDB_E_CLASSNOTREG) << error.what();
    EXPECT_NE(std::string(error.what()).find("class " + to_string(orphan) + " is not registered"), std::string::npos)
        << error.what();
  }
  // A refused creation leaves nothing of the library alive.
  EXPECT_EQ(can_unload_now(HALVOX_FAKE_COMPONENT), S_OK);
}

}  // namespace
}  // namespace halvox::host
