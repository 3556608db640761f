/*
 * Tests the registry's text form on awkward texts, the refusal of unreadable files, removing a
 * subtree without touching neighbours that share a name prefix, and finding a class and a ProgID.
 */
#include "engine/control/component_registry.h"

#include <gtest/gtest.h>

namespace halvox::com {
namespace {

TEST(ComponentRegistry, FileFormRoundTripsAwkwardTexts) {
  ComponentRegistry registry;
  // The quote and the backslash in the path test both escapes.
  registry.set_text("CLSID\\{X}\\InprocServer32", "", "/home/a \"b\"\\c/lib.so");
  registry.set_text("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment");
  // Newlines in both the name and the text test the \n escape.
  registry.set_text("Odd", "multi\nline", "one\ntwo");
  // An empty default value is a value, written as @="", unlike a missing one.
  registry.set_text("Odd", "", "");
  registry.set_dword("Odd", "Flags", 0x20191);
  // A key without values comes back only if serialize writes its header.
  registry.create_key("Empty\\Key");

  std::string error;
  const std::optional<ComponentRegistry> back = ComponentRegistry::parse(registry.serialize(), &error);
  ASSERT_TRUE(back.has_value()) << error;
  // Equality compares the whole tree, kinds of values included.
  EXPECT_EQ(*back, registry);
  EXPECT_TRUE(back->key_exists("empty\\KEY"));
  EXPECT_EQ(back->value("odd", "FLAGS")->dword, 0x20191u);
}

TEST(ComponentRegistry, RefusesUnreadableFiles) {
  // Each file fails a different check in parse or parse_value, and each must also set the error
  // text.
  const char* bad[] = {
      "@=\"value before any key\"\n",
      "[Key]\nname=\"unquoted name\"\n",
      "[Key]\n\"name\"=\"unterminated\n",
      "[Key]\n\"name\"=\"bad escape \\q\"\n",
      "[Key]\n\"name\"=dword:123\n",
      "[Key]\n\"name\"=dword:0000000g\n",
      "[Key\n",
      "[Key]\n\"name\"=\"x\" trailing\n",
      "[\\Key]\n",       // an empty name at the top
      "[Key\\\\Sub]\n",  // an empty name between two
      "[Key\\]\n",
  };
  for (const char* content : bad) {
    std::string error;
    EXPECT_FALSE(ComponentRegistry::parse(content, &error).has_value()) << content;
    EXPECT_FALSE(error.empty());
  }
  // A file holding only comments and blank lines gives an empty registry; a null error pointer is
  // allowed.
  EXPECT_TRUE(ComponentRegistry::parse("; only a comment\n\n", nullptr).has_value());
}

TEST(ComponentRegistry, DeletingATreeKeepsItsNeighbours) {
  ComponentRegistry registry;
  registry.set_text("CLSID\\{A}\\InprocServer32", "", "a");
  registry.create_key("CLSID\\{A}\\Implemented Categories\\{C}");
  // "{AB}" begins with "{A" but is a neighbour, not a child, so it must survive.
  registry.set_text("CLSID\\{AB}", "", "neighbour with a longer name");
  registry.set_text("CLSID\\{B}", "", "b");

  // The lower-case path still finds the key.
  EXPECT_TRUE(registry.delete_tree("clsid\\{a}"));
  EXPECT_FALSE(registry.key_exists("CLSID\\{A}"));
  EXPECT_FALSE(registry.key_exists("CLSID\\{A}\\Implemented Categories\\{C}"));
  EXPECT_TRUE(registry.key_exists("CLSID\\{AB}"));
  // The subtree of "{A}" is gone; only the two neighbours remain.
  EXPECT_EQ(registry.subkeys("CLSID"), (std::vector<std::string>{"{AB}", "{B}"}));
  // The key is already gone, so the second delete reports false.
  EXPECT_FALSE(registry.delete_tree("CLSID\\{A}"));
}

TEST(ComponentRegistry, ClassAndProgIdLookup) {
  const CLSID clsid = make_guid(0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8});
  ComponentRegistry registry;
  registry.set_text(clsid_key(clsid) + "\\InprocServer32", "", "/lib/x.so");
  registry.set_text(clsid_key(clsid) + "\\InprocServer32", "ThreadingModel", "Apartment");
  registry.set_text("Vendor.Thing.1\\CLSID", "", to_string(clsid));
  // The ProgID is there, but its value does not read as a GUID.
  registry.set_text("Broken.Thing.1\\CLSID", "", "not a guid");

  const std::optional<RegisteredClass> found = find_class(registry, clsid);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->library_path, "/lib/x.so");
  EXPECT_EQ(found->threading_model, "Apartment");
  // ProgID lookup ignores letter case.
  EXPECT_EQ(find_progid(registry, "vendor.thing.1"), clsid);
  EXPECT_FALSE(find_progid(registry, "Broken.Thing.1").has_value());
  // A name with a backslash is refused even though a key at that path exists.
  EXPECT_FALSE(find_progid(registry, "Vendor.Thing.1\\CLSID").has_value());
  // No InprocServer32 key exists for this class.
  EXPECT_FALSE(find_class(registry, make_guid(1, 2, 3, {})).has_value());
}

}  // namespace
}  // namespace halvox::com
