// A dispatch interface built from a table of methods: names and DISPIDs,
// the kinds each method takes and gives, and its body. Arguments are checked
// and converted before a body runs; a body's exception never reaches the
// caller, who gets the method's failure value instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/control/com_base.h"
#include "engine/control/com_object.h"

namespace halvox::com {

struct DispatchMethod {
  using Body = std::function<Variant(const std::vector<Variant>& args)>;

  DISPID dispid = 0;
  std::string name;
  std::vector<std::string> param_names;
  // The kinds the body receives: every argument is converted to its kind.
  std::vector<VarType> params;
  // The kind the caller receives; the body's value is converted to it
  // (VT_EMPTY: the caller gets nothing).
  VarType result = VT_EMPTY;
  // What the caller receives when the body throws, of kind `result`.
  Variant failure;
  Body body;
};

class DispatchTable {
 public:
  void add(DispatchMethod method);
  const DispatchMethod* find(DISPID dispid) const;
  size_t size() const { return methods_.size(); }

  // IDispatch::GetIDsOfNames and IDispatch::Invoke over the table.
  HRESULT ids_of_names(const std::vector<std::u16string>& names, std::vector<DISPID>* ids) const;
  HRESULT invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result, uint32_t* bad_arg) const;

 private:
  std::vector<DispatchMethod> methods_;
};

// An object whose IDispatch is a table. `interface_id` is the dispatch
// interface it declares besides IDispatch itself.
class DispatchObject : public ComObject<IDispatch> {
 public:
  DispatchObject(const IID& interface_id, DispatchTable table)
      : interface_id_(interface_id), table_(std::move(table)) {}

  HRESULT GetIDsOfNames(const std::vector<std::u16string>& names, std::vector<DISPID>* ids) override {
    return table_.ids_of_names(names, ids);
  }
  HRESULT Invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result, uint32_t* bad_arg) override {
    return table_.invoke(dispid, args, result, bad_arg);
  }

 protected:
  bool answers(const IID& iid) const override { return iid == IID_IDispatch || iid == interface_id_; }
  DispatchTable& table() { return table_; }

 private:
  IID interface_id_;
  DispatchTable table_;
};

}  // namespace halvox::com
