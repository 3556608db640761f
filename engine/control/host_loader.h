// The host side: creating a registered control by class id or ProgID and
// calling it by DISPID. A host links only this (halvox_host): the library
// serving the class is found in the component registry and loaded with
// dlopen, as an in-process server.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control/com_base.h"

namespace halvox::host {

// Every failure of the loader and of a call: what went wrong, in words a
// user can act on, and the result code behind it.
class HostError : public std::runtime_error {
 public:
  HostError(const std::string& message, com::HRESULT code) : std::runtime_error(message), code_(code) {}
  com::HRESULT code() const { return code_; }

 private:
  com::HRESULT code_;
};

// "DISP_E_TYPEMISMATCH (0x80020005)" and the like.
std::string hresult_text(com::HRESULT code);

class HostedControl {
 public:
  // Looks the class up in the registry at `registry_dir` (empty: the
  // per-user default, see default_registry_dir()), loads its library and
  // creates the object. Throws HostError: REGDB_E_CLASSNOTREG when the class
  // is not registered, CO_E_DLLNOTFOUND when its library cannot be loaded,
  // CO_E_ERRORINDLL when the library lacks the entry points, else what the
  // library answered.
  static std::unique_ptr<HostedControl> create(const com::CLSID& clsid, const std::string& registry_dir = {});
  static std::unique_ptr<HostedControl> create(std::string_view progid, const std::string& registry_dir = {});

  // Releases the object. The library stays loaded for the rest of the
  // process: unloading gains a host nothing, and libraries below the engine
  // (the sound server's client) leave memory behind when unloaded.
  ~HostedControl();
  HostedControl(const HostedControl&) = delete;
  HostedControl& operator=(const HostedControl&) = delete;

  // Arguments in natural order. The result has the kind the type library
  // declares (BOOL as VT_BOOL, INT as VT_I4, VOID as empty). Throws
  // HostError when the call is refused (count, kinds, unknown DISPID).
  // Safe to call from several threads at once (the key poller waits in
  // UsbPhoneGetKey while the main thread goes on).
  com::Variant invoke(com::DISPID dispid, const std::vector<com::Variant>& args = {}) const;
  com::Variant invoke_by_name(std::string_view name, const std::vector<com::Variant>& args = {}) const;
  // The same without exceptions; *bad_arg names a refused argument.
  com::HRESULT try_invoke(com::DISPID dispid, const std::vector<com::Variant>& args, com::Variant* result,
                          uint32_t* bad_arg = nullptr) const;
  // Throws HostError (DISP_E_UNKNOWNNAME) for a name the object lacks.
  com::DISPID dispid_of(std::string_view name) const;

  com::IDispatch* dispatch() const { return dispatch_.get(); }
  const std::string& library_path() const { return library_path_; }

 private:
  HostedControl() = default;
  static std::unique_ptr<HostedControl> load(const com::CLSID& clsid, const std::string& library_path);

  void* library_ = nullptr;  // dlopen handle
  std::string library_path_;
  com::ComPtr<com::IDispatch> dispatch_;
};

// DllCanUnloadNow of a library this process has loaded: S_OK when nothing of
// it is alive, S_FALSE while something is; E_FAIL when it is not loaded.
com::HRESULT can_unload_now(const std::string& library_path);

}  // namespace halvox::host
