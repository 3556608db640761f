// The COM-like layer the engine library and its hosts share: result codes,
// reference-counted interfaces, the class factory, the dispatch interface and
// the C entry points of a component library. A host includes this (with
// guid.h and variant.h) and never links the engine itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/control/guid.h"
#include "engine/control/variant.h"

namespace halvox::com {

using HRESULT = int32_t;
using DISPID = int32_t;

constexpr HRESULT hresult(uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
inline constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
inline constexpr HRESULT SELFREG_E_TYPELIB = hresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);

// What GetIDsOfNames gives for a name it does not know.
inline constexpr DISPID DISPID_UNKNOWN = -1;

// The well-known interface ids keep their usual values, so a log or a
// registry dump reads the same as on other platforms.
inline constexpr IID IID_IUnknown = make_guid(0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr IID IID_IClassFactory = make_guid(0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr IID IID_IDispatch = make_guid(0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

// The reference-counted base of every interface. An object lives while it
// holds references; Release() of the last one destroys it. QueryInterface
// hands out an added reference on success and null on failure.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  // Objects end through Release(), never through delete from outside.
  virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // Aggregation is not offered: a non-null `outer` gives CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  // Keeps the library loaded while true calls outnumber false ones.
  virtual HRESULT LockServer(bool lock) = 0;
};

// Late-bound calls by DISPID.
//
// Arguments go in natural order: args[0] is the method's first parameter.
// (COM's own Invoke passes them last-first; we do not.) Each argument is
// converted to the parameter's type before the method runs; a wrong count
// gives DISP_E_BADPARAMCOUNT, a value of the wrong kind DISP_E_TYPEMISMATCH
// and a number that does not fit DISP_E_OVERFLOW, with *bad_arg (when given)
// set to the index of the refused argument. An unknown DISPID gives
// DISP_E_MEMBERNOTFOUND. A method that ran gives S_OK and its result, which
// is its failure value when its body failed: no exception reaches the caller.
class IDispatch : public IUnknown {
 public:
  // names[0] is a method name, any further ones its parameter names; both
  // match regardless of letter case. ids receives the DISPID and then each
  // parameter's position; an unknown name gets DISPID_UNKNOWN and the call
  // answers DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(const std::vector<std::u16string>& names, std::vector<DISPID>* ids) = 0;
  virtual HRESULT Invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result,
                         uint32_t* bad_arg = nullptr) = 0;
};

// The C entry points a component library exports, as a host sees them.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
}

// Holds one reference and gives it back; the usual smart pointer for
// interfaces (the reference taken by QueryInterface or CreateInstance is
// adopted, not added to).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Releases what is held and gives the slot for an out parameter.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&ptr_);
  }
  void reset() {
    if (ptr_) ptr_->Release();
    ptr_ = nullptr;
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace halvox::com
