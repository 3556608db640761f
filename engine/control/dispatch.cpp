// Invoke by table: count and kinds first, then the body inside a guard.
#include "engine/control/dispatch.h"

#include <algorithm>

#include "engine/control/utf16.h"

namespace halvox::com {

void DispatchTable::add(DispatchMethod method) {
  const auto place = std::lower_bound(methods_.begin(), methods_.end(), method.dispid,
                                      [](const DispatchMethod& m, DISPID id) { return m.dispid < id; });
  methods_.insert(place, std::move(method));
}

const DispatchMethod* DispatchTable::find(DISPID dispid) const {
  const auto place = std::lower_bound(methods_.begin(), methods_.end(), dispid,
                                      [](const DispatchMethod& m, DISPID id) { return m.dispid < id; });
  return place != methods_.end() && place->dispid == dispid ? &*place : nullptr;
}

HRESULT DispatchTable::ids_of_names(const std::vector<std::u16string>& names, std::vector<DISPID>* ids) const {
  if (ids == nullptr) return E_POINTER;
  ids->assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return E_INVALIDARG;
  const DispatchMethod* method = nullptr;
  for (const DispatchMethod& candidate : methods_) {
    if (equal_ignoring_ascii_case(names[0], candidate.name)) {
      method = &candidate;
      break;
    }
  }
  if (method == nullptr) return DISP_E_UNKNOWNNAME;
  (*ids)[0] = method->dispid;
  HRESULT hr = S_OK;
  for (size_t i = 1; i < names.size(); ++i) {
    const auto& params = method->param_names;
    const auto found = std::find_if(params.begin(), params.end(), [&](const std::string& param) {
      return equal_ignoring_ascii_case(names[i], param);
    });
    if (found == params.end()) {
      hr = DISP_E_UNKNOWNNAME;
    } else {
      (*ids)[i] = static_cast<DISPID>(found - params.begin());
    }
  }
  return hr;
}

HRESULT DispatchTable::invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result,
                              uint32_t* bad_arg) const {
  const DispatchMethod* method = find(dispid);
  if (method == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (args.size() != method->params.size()) return DISP_E_BADPARAMCOUNT;

  // Copies of texts may fail to allocate; nothing of that kind may escape either.
  try {
    std::vector<Variant> converted(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const HRESULT hr = change_type(args[i], method->params[i], &converted[i]);
      if (failed(hr)) {
        if (bad_arg != nullptr) *bad_arg = static_cast<uint32_t>(i);
        return hr;
      }
    }
    Variant value = method->failure;
    try {
      const Variant produced = method->body(converted);
      // A body that gives a value of the wrong kind is a fault of the body:
      // the caller still gets a value of the declared kind.
      if (failed(change_type(produced, method->result, &value))) value = method->failure;
    } catch (...) {
      value = method->failure;
    }
    if (result != nullptr) *result = std::move(value);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace halvox::com
