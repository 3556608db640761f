/*
 * Exercises registration, unregistration and the registry store against a fresh temporary
 * directory per test, reading results back through load_registry and the key helpers. The fixture
 * makes a unique root with mkdtemp but leaves dir_ nested and uncreated, so each test also covers
 * directory creation, and TearDown removes the whole root. The tests cover the written keys and
 * listing, byte-identical re-registration, unregistering beside foreign classes, failure codes
 * that leave a bad registry untouched, two threads updating concurrently, and the precedence of
 * the environment variables that choose the default directory.
 */
#include "engine/control/registration.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/control/registry_store.h"
#include "engine/control/type_library.h"
#include "tests/support/diag_capture.h"

namespace halvox::com {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string; a file that cannot be opened yields empty text.
std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so pattern holds the created
    // directory's name afterwards.
    char pattern[] = "/tmp/halvox-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Two levels below the root and not created here, so each registration must build the path
    // itself.
    dir_ = root_ + "/data/halvox";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses EXPECT because ASSERT cannot return a value; on a load failure the test records the error
  // and carries on with an empty registry.
  ComponentRegistry load() {
    ComponentRegistry registry;
    std::string error;
    EXPECT_TRUE(load_registry(dir_, &registry, &error)) << error;
    return registry;
  }

  std::string root_;
  std::string dir_;
  // Only recorded as a string in the keys; nothing here loads it.
  const std::string library_ = "/opt/halvox/lib/libHalvoxLite.so";
};

TEST_F(Registration, WritesClassesTypeLibraryAndCategories) {
  ASSERT_EQ(register_halvox_lite(dir_, library_), S_OK);
  const ComponentRegistry registry = load();
  const std::string control = clsid_key(CLSID_HalvoxLite);
  const std::string page = clsid_key(CLSID_HalvoxLitePropPage);

  EXPECT_EQ(registry.text(control), "HalvoxLite Control");
  EXPECT_EQ(registry.text(control + "\\InprocServer32"), library_);
  EXPECT_EQ(registry.text(control + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(registry.text(control + "\\ProgID"), "HALVOXLITE.HalvoxLiteCtrl.1");
  // The decimal text of kControlMiscStatus as written by std::to_string.
  EXPECT_EQ(registry.text(control + "\\MiscStatus\\1"), "131473");  // 0x20191
  EXPECT_EQ(registry.text(control + "\\TypeLib"), to_string(LIBID_HalvoxLiteLib));
  EXPECT_EQ(registry.text(control + "\\Version"), "1.0");
  EXPECT_EQ(registry.text(page), "HalvoxLite Property Page");
  EXPECT_EQ(registry.text(page + "\\InprocServer32"), library_);
  EXPECT_EQ(find_progid(registry, "HALVOXLITE.HalvoxLiteCtrl.1"), CLSID_HalvoxLite);
  EXPECT_EQ(find_progid(registry, "HALVOXLITE.HalvoxLitePropPage.1"), CLSID_HalvoxLitePropPage);

  EXPECT_EQ(registry.text(category_key(CATID_SafeForScripting), "409"), "Controls that are safely scriptable");
  EXPECT_EQ(registry.text(category_key(CATID_SafeForInitializing), "409"),
            "Controls safely initializable from persistent data");
  // Both category ids must appear as subkeys, in this order, under the control's Implemented
  // Categories key.
  EXPECT_EQ(registry.subkeys(control + "\\Implemented Categories"),
            (std::vector<std::string>{"{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
                                      "{7DD95802-9882-11CF-9FA9-00AA006C42C4}"}));

  const std::string typelib = typelib_key(LIBID_HalvoxLiteLib, 1, 0);
  EXPECT_EQ(registry.text(typelib + "\\0\\linux"), type_library_file(dir_));
  EXPECT_EQ(registry.text(interface_key(DIID__DHalvoxLite)), "_DHalvoxLite");
  const std::string listing = read_file(type_library_file(dir_));
  // Checks literal method lines from the listing that type_library_text produced, including the
  // dispatch numbers in brackets.
  EXPECT_NE(listing.find("  [2] BOOL RegProf(BSTR sLogin, BSTR sPasswd)\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  [28] BOOL SetCodec(INT / I2 lPreferred, INT / I2 lCapability)\n"), std::string::npos);

  struct stat info;
  ASSERT_EQ(stat(registry_file(dir_).c_str(), &info), 0);
  // write_file_atomically applies the mode with fchmod, so the result is 0644 whatever the process
  // umask is.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Registers with an old path, re-registers with the new one, then compares against a single
// registration in a wiped directory; equal bytes show the old path was overwritten and no extra
// keys survived.
TEST_F(Registration, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(register_halvox_lite(dir_, "/old/place/libHalvoxLite.so"), S_OK);
  ASSERT_EQ(register_halvox_lite(dir_, library_), S_OK);
  const std::string twice = read_file(registry_file(dir_));
  fs::remove_all(dir_);
  ASSERT_EQ(register_halvox_lite(dir_, library_), S_OK);
  EXPECT_EQ(read_file(registry_file(dir_)), twice);
  // No temporary files are left beside it.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // Registry temporaries are named "components.reg." plus six random characters, so any leftover
    // would contain ".reg.".
    EXPECT_EQ(entry.path().filename().string().find(".reg."), std::string::npos) << entry.path();
  }
}

// A foreign class is written first, directly through update_registry, so the test can show
// unregistering leaves other components' keys alone.
TEST_F(Registration, UnregisteringLeavesCategoriesAndOtherClasses) {
  std::string error;
  ASSERT_TRUE(update_registry(dir_, [](ComponentRegistry& r) {
    r.set_text("CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32", "", "/other.so");
    return true;
  }, &error));
  ASSERT_EQ(register_halvox_lite(dir_, library_), S_OK);
  ASSERT_EQ(unregister_halvox_lite(dir_), S_OK);

  const ComponentRegistry registry = load();
  EXPECT_FALSE(registry.key_exists(clsid_key(CLSID_HalvoxLite)));
  EXPECT_FALSE(registry.key_exists(clsid_key(CLSID_HalvoxLitePropPage)));
  EXPECT_FALSE(registry.key_exists("HALVOXLITE.HalvoxLiteCtrl.1"));
  EXPECT_FALSE(registry.key_exists("HALVOXLITE.HalvoxLitePropPage.1"));
  EXPECT_FALSE(registry.key_exists("TypeLib\\" + to_string(LIBID_HalvoxLiteLib)));
  EXPECT_FALSE(registry.key_exists(interface_key(DIID__DHalvoxLite)));
  EXPECT_FALSE(fs::exists(type_library_file(dir_)));
  EXPECT_TRUE(registry.text(category_key(CATID_SafeForScripting), "409").has_value());
  EXPECT_TRUE(registry.text(category_key(CATID_SafeForInitializing), "409").has_value());
  EXPECT_TRUE(registry.key_exists("CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32"));

  // Once more, and on a registry that was never written: nothing to remove.
  EXPECT_EQ(unregister_halvox_lite(dir_), S_OK);
  // The directory was never created; unregistering must succeed without creating it, which the
  // stat check in unregister_halvox_lite ensures.
  EXPECT_EQ(unregister_halvox_lite(root_ + "/never"), S_OK);
  EXPECT_FALSE(fs::exists(root_ + "/never"));
}

// The capture collects diagnostic output so the test can see the warning written by report.
TEST_F(Registration, FailuresGiveTheirResultAndSpareTheFile) {
  test::DiagCapture capture;
  // The registry directory cannot be made under a plain file.
  std::ofstream(root_ + "/file") << "x";
  // mkdir fails beneath a regular file, so the very first pass, the type library one, fails and
  // reports SELFREG_E_TYPELIB.
  EXPECT_EQ(register_halvox_lite(root_ + "/file/halvox", library_), SELFREG_E_TYPELIB);
  EXPECT_NE(capture.err().find("component registration"), std::string::npos);

  // A registry that cannot be read is not overwritten.
  fs::create_directories(dir_);
  // The content fails to parse, so load_registry fails inside update_registry before any change
  // runs and nothing is written back.
  std::ofstream(registry_file(dir_)) << "[Key]\ngarbage\n";
  EXPECT_EQ(register_halvox_lite(dir_, library_), SELFREG_E_TYPELIB);
  // The file exists, so unregistering gets past its stat check and fails in its first pass with
  // SELFREG_E_TYPELIB.
  EXPECT_EQ(unregister_halvox_lite(dir_), SELFREG_E_TYPELIB);
  EXPECT_EQ(read_file(registry_file(dir_)), "[Key]\ngarbage\n");
}

// Each thread runs 20 separate updates. Without the exclusive lock held from load to rename, both
// could load the same file and one rename would drop the other's keys, leaving fewer than 20 under
// a writer's key.
TEST_F(Registration, ConcurrentWritersKeepEachOthersKeys) {
  auto writer = [this](char tag) {
    for (int i = 0; i < 20; ++i) {
      std::string error;
      EXPECT_TRUE(update_registry(dir_, [&](ComponentRegistry& r) {
        r.set_text(std::string("Writer") + tag + "\\" + std::to_string(i), "", "x");
        return true;
      }, &error)) << error;
    }
  };
  std::thread first(writer, 'A');
  std::thread second(writer, 'B');
  first.join();
  second.join();
  const ComponentRegistry registry = load();
  EXPECT_EQ(registry.subkeys("WriterA").size(), 20u);
  EXPECT_EQ(registry.subkeys("WriterB").size(), 20u);
}

// Restores the environment variables a test changes.
class EnvironmentGuard {
 public:
  // Records each variable's value, or that it was unset, so the destructor can restore exactly
  // that state.
  explicit EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) {
      const char* value = getenv(name.c_str());
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentGuard() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        unsetenv(names_[i].c_str());
      }
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

// Covers each step of the precedence: the override wins; without it an absolute XDG_DATA_HOME is
// used; a relative one is ignored, falling back to HOME, just as when it is unset.
TEST(RegistryLocation, OverrideThenXdgThenHome) {
  EnvironmentGuard guard({"HALVOX_COMPONENT_REGISTRY", "XDG_DATA_HOME", "HOME"});
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  setenv("HALVOX_COMPONENT_REGISTRY", "/tmp/run-registry", 1);
  EXPECT_EQ(default_registry_dir(), "/tmp/run-registry");
  unsetenv("HALVOX_COMPONENT_REGISTRY");
  EXPECT_EQ(default_registry_dir(), "/xdg/data/halvox");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(default_registry_dir(), "/home/someone/.local/share/halvox");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_registry_dir(), "/home/someone/.local/share/halvox");
}

}  // namespace
}  // namespace halvox::com
