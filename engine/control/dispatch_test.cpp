/*
 * Tests the dispatch table, the dispatch object and the class factory. A fixture table of seven
 * methods drives `invoke` and `ids_of_names`. Each body is wrapped so the test can count how many
 * bodies ran, which shows that argument checks refuse a call before any body runs. The module-wide
 * object and lock counts are reset at the start of every test. After that, `module_can_unload`
 * reports whether any object, factory or server lock made by that test is still alive.
 */
#include "engine/control/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/control/class_factory.h"
#include "engine/control/prop_page.h"

namespace halvox::com {
namespace {

// An interface identifier used only here; the object is built with it, so `QueryInterface` for it
// must succeed.
constexpr IID kFakeInterface = make_guid(0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55});

// A small interface that shows every path of Invoke: texts, two widths of
// integer, a body that throws, a body whose value needs converting, and a
// method whose result is dropped.
class FakeMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts each test at zero live objects, so `module_can_unload` reflects only what this test
    // creates.
    reset_module_counts();
    // With a `VT_BSTR` parameter, a number is converted before the body sees it, so returning
    // `a[0]` gives `u"904"` for 904.
    add(1, "Echo", {"text"}, {VT_BSTR}, VT_BSTR, Variant(u""), [](const Args& a) { return a[0]; });
    // Sums a 16-bit and a 32-bit value, for example 1 + 100000 = 100001, returned as a 32-bit
    // Variant.
    add(2, "Add", {"small", "large"}, {VT_I2, VT_I4}, VT_I4, Variant(int32_t{0}),
        [](const Args& a) { return Variant(a[0].i2() + a[1].i4()); });
    add(3, "Explode", {}, {}, VT_BOOL, Variant::boolean(false),
        [](const Args&) -> Variant { throw std::runtime_error("boom"); });
    // Throws something that is not a `std::exception`; the call still succeeds and returns the
    // failure value `u"-1"`.
    add(4, "Balance", {}, {}, VT_BSTR, Variant(u"-1"), [](const Args&) -> Variant { throw 42; });
    // A 16-bit -1 from the body reaches the caller as BOOL TRUE.
    add(5, "Present", {}, {}, VT_BOOL, Variant::boolean(false), [](const Args&) { return Variant(int16_t{-1}); });
    // The result type is `VT_EMPTY`, so the body's TRUE is dropped and the caller gets an empty
    // Variant.
    add(6, "Close", {}, {}, VT_EMPTY, Variant(), [](const Args&) { return Variant::boolean(true); });
    add(7, "Switch", {"on"}, {VT_BOOL}, VT_BOOL, Variant::boolean(false), [](const Args& a) { return a[0]; });
  }

  using Args = std::vector<Variant>;
  // `failure` is the value the caller receives, with `S_OK`, when `body` throws.
  void add(DISPID id, const char* name, std::vector<std::string> param_names, std::vector<VarType> params,
           VarType result, Variant failure, std::function<Variant(const Args&)> body) {
    DispatchMethod method;
    method.dispid = id;
    method.name = name;
    method.param_names = std::move(param_names);
    method.params = std::move(params);
    method.result = result;
    method.failure = std::move(failure);
    // Counts the run before calling the body, so a body that throws still counts as having run.
    method.body = [this, body = std::move(body)](const Args& args) {
      ++runs_;
      return body(args);
    };
    table_.add(std::move(method));
  }

  DispatchTable table_;
  int runs_ = 0;
};

TEST_F(FakeMethods, InvokeChecksBeforeTheBodyRuns) {
  struct Case {
    const char* what;
    DISPID dispid;
    std::vector<Variant> args;
    HRESULT expected;
    Variant result;
    uint32_t bad_arg;  // when refused for a value
    bool runs;
  };
  // Arguments are given in natural order, and `bad_arg` indexes them that way. `u"many"` as the
  // second argument of Add gives index 1. 70000 does not fit the 16-bit first parameter, so it
  // overflows at index 0.
  const Case cases[] = {
      {"text through", 1, {Variant(u"Łódź")}, S_OK, Variant(u"Łódź"), 0, true},
      {"number given for text", 1, {Variant(int32_t{904})}, S_OK, Variant(u"904"), 0, true},
      {"natural argument order", 2, {Variant(int16_t{1}), Variant(int32_t{100000})}, S_OK, Variant(100001), 0, true},
      {"numeric text converted", 2, {Variant(u"7"), Variant(u"8")}, S_OK, Variant(15), 0, true},
      {"no arguments for two", 2, {}, DISP_E_BADPARAMCOUNT, {}, 0, false},
      {"three arguments for two", 2, {Variant(1), Variant(2), Variant(3)}, DISP_E_BADPARAMCOUNT, {}, 0, false},
      {"argument for none", 5, {Variant(1)}, DISP_E_BADPARAMCOUNT, {}, 0, false},
      {"second argument not a number", 2, {Variant(1), Variant(u"many")}, DISP_E_TYPEMISMATCH, {}, 1, false},
      {"first argument too wide", 2, {Variant(70000), Variant(1)}, DISP_E_OVERFLOW, {}, 0, false},
      {"empty value", 1, {Variant()}, DISP_E_TYPEMISMATCH, {}, 0, false},
      {"text for a BOOL", 7, {Variant(u"yes")}, DISP_E_TYPEMISMATCH, {}, 0, false},
      {"number for a BOOL", 7, {Variant(1)}, S_OK, Variant::boolean(true), 0, true},
      {"unknown DISPID", 99, {}, DISP_E_MEMBERNOTFOUND, {}, 0, false},
      {"DISPID zero", 0, {}, DISP_E_MEMBERNOTFOUND, {}, 0, false},
      {"exception gives FALSE", 3, {}, S_OK, Variant::boolean(false), 0, true},
      {"any exception gives the failure text", 4, {}, S_OK, Variant(u"-1"), 0, true},
      {"16-bit TRUE becomes BOOL", 5, {}, S_OK, Variant::boolean(true), 0, true},
      {"void result", 6, {}, S_OK, Variant(), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runs_ = 0;
    // Preset so the test can show that a refused call leaves the result unchanged.
    Variant result(u"untouched");
    // A sentinel value; `bad_arg` is checked only for type mismatch and overflow.
    uint32_t bad_arg = 12345;
    EXPECT_EQ(table_.invoke(c.dispid, c.args, &result, &bad_arg), c.expected);
    EXPECT_EQ(runs_, c.runs ? 1 : 0);
    if (c.expected == S_OK) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_EQ(result, Variant(u"untouched"));
    }
    if (c.expected == DISP_E_TYPEMISMATCH || c.expected == DISP_E_OVERFLOW) {
      EXPECT_EQ(bad_arg, c.bad_arg);
    }
  }
}

// The first name is a method and the rest are its parameters, matched without regard to case.
// "LARGE" maps to parameter 1, an unknown name gets `DISPID_UNKNOWN` in its slot, and a prefix
// such as "Ad" does not match.
TEST_F(FakeMethods, NamesMatchInAnyCase) {
  std::vector<DISPID> ids;
  EXPECT_EQ(table_.ids_of_names({u"aDD", u"LARGE", u"small"}, &ids), S_OK);
  EXPECT_EQ(ids, (std::vector<DISPID>{2, 1, 0}));
  EXPECT_EQ(table_.ids_of_names({u"add", u"huge"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{2, DISPID_UNKNOWN}));
  EXPECT_EQ(table_.ids_of_names({u"Ad"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{DISPID_UNKNOWN}));
}

TEST_F(FakeMethods, ObjectOffersItsInterfacesAndCountsItself) {
  auto* object = new DispatchObject(kFakeInterface, table_);
  EXPECT_FALSE(module_can_unload());

  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(kFakeInterface, dispatch.put()), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(dispatch->QueryInterface(IID_IUnknown, unknown.put()), S_OK);
  // A non-null sentinel, so the test can show that a refused query sets the out pointer to null.
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(dispatch->QueryInterface(IID_IClassFactory, &factory), E_NOINTERFACE);
  EXPECT_EQ(factory, nullptr);
  // A null out pointer is refused with `E_POINTER`.
  EXPECT_EQ(dispatch->QueryInterface(IID_IDispatch, nullptr), E_POINTER);

  Variant result;
  EXPECT_EQ(dispatch->Invoke(1, {Variant(u"x")}, &result), S_OK);
  EXPECT_EQ(result, Variant(u"x"));

  object->Release();  // the creator's reference; two remain
  EXPECT_FALSE(module_can_unload());
  unknown.reset();
  dispatch.reset();
  // The module can unload only once all three references are gone.
  EXPECT_TRUE(module_can_unload());
}

TEST(ClassFactory, CreatesObjectsAndHoldsTheLibraryWhileAnythingLives) {
  reset_module_counts();
  const CLSID page = make_guid(0xAAAAAAAA, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
  const std::vector<ClassEntry> classes = {{page, [] { return create_prop_page_object(); }}};

  ComPtr<IClassFactory> factory;
  const CLSID other = make_guid(0xBBBBBBBB, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
  // A CLSID missing from `classes` gives `CLASS_E_CLASSNOTAVAILABLE`.
  EXPECT_EQ(get_class_object(classes, &other, &IID_IClassFactory, factory.put()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(get_class_object(classes, &page, &IID_IDispatch, factory.put()), E_NOINTERFACE);
  // A factory made for a refused interface request does not keep the module loaded.
  EXPECT_TRUE(module_can_unload());  // the refused factory is gone again
  ASSERT_EQ(get_class_object(classes, &page, &IID_IClassFactory, factory.put()), S_OK);
  EXPECT_FALSE(module_can_unload());

  ComPtr<IUnknown> object;
  // Any non-null outer pointer requests aggregation, which is refused; the factory pointer only
  // serves as a non-null value.
  auto* outer = reinterpret_cast<IUnknown*>(factory.get());
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, object.put()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.put()), E_NOINTERFACE);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put()), S_OK);

  // The lock keeps the module loaded after both the factory and the object are released.
  EXPECT_EQ(factory->LockServer(true), S_OK);
  factory.reset();
  object.reset();
  EXPECT_FALSE(module_can_unload());  // locked
  ComPtr<IClassFactory> again;
  // The lock count is module-wide, so a second factory can release the lock taken through the
  // first.
  ASSERT_EQ(get_class_object(classes, &page, &IID_IClassFactory, again.put()), S_OK);
  EXPECT_EQ(again->LockServer(false), S_OK);
  // Releasing more locks than were taken gives `E_UNEXPECTED`.
  EXPECT_EQ(again->LockServer(false), E_UNEXPECTED);
  again.reset();
  EXPECT_TRUE(module_can_unload());
}

TEST(ClassFactory, CreatorFailuresBecomeResults) {
  reset_module_counts();
  // Built directly with one reference; `Release` below frees it, so nothing is left holding the
  // module.
  ClassFactory* throwing = new ClassFactory([]() -> IUnknown* { throw std::runtime_error("no sound"); });
  void* out = nullptr;
  EXPECT_EQ(throwing->CreateInstance(nullptr, IID_IUnknown, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  throwing->Release();
  ClassFactory* empty = new ClassFactory([]() -> IUnknown* { return nullptr; });
  EXPECT_EQ(empty->CreateInstance(nullptr, IID_IUnknown, &out), E_FAIL);
  // A null out pointer is refused with `E_POINTER`.
  EXPECT_EQ(empty->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  empty->Release();
  EXPECT_TRUE(module_can_unload());
}

}  // namespace
}  // namespace halvox::com
