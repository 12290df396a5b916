// Storing replies and the default text form of values.
#include "pkg/bus/bus.h"

#include <gtest/gtest.h>

namespace quellon::bus {
namespace {

Value Int(char type, int64_t v) {
  Value value;
  value.type = type;
  value.integer = v;
  value.unsigned_ = static_cast<uint64_t>(v);
  return value;
}
Value Bool(bool b) {
  Value v;
  v.type = 'b';
  v.boolean = b;
  return v;
}
Value Str(std::string s) {
  Value v;
  v.type = 's';
  v.text = std::move(s);
  return v;
}
Value List(char type, Values items) {
  Value v;
  v.type = type;
  v.items = std::move(items);
  return v;
}

TEST(Store, IntegerOfEveryWidthStores) {
  for (char type : std::string("ynqiuxt")) {
    auto r = StoreInt({Int(type, 7)});
    ASSERT_TRUE(r.ok()) << type;
    EXPECT_EQ(r.value(), 7) << type;
  }
}

TEST(Store, StrictTypesAndCountsAreRefused) {
  struct Case {
    const char* name;
    bool ok;
    std::string error;
  };
  Case cases[] = {
      {"bool from int32", StoreBool({Int('i', 1)}).ok(), StoreBool({Int('i', 1)}).error()},
      {"string from bool", StoreString({Bool(true)}).ok(), StoreString({Bool(true)}).error()},
      {"int from string", StoreInt({Str("1")}).ok(), StoreInt({Str("1")}).error()},
      {"extra value", StoreBool({Bool(true), Bool(false)}).ok(),
       StoreBool({Bool(true), Bool(false)}).error()},
      {"missing value", StoreInt({}).ok(), StoreInt({}).error()},
      {"values where none expected", StoreNone({Int('i', 0)}).ok(),
       StoreNone({Int('i', 0)}).error()},
      {"records from int", StoreRecords({Int('i', 0)}).ok(), StoreRecords({Int('i', 0)}).error()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.ok) << c.name;
    EXPECT_FALSE(c.error.empty()) << c.name;
  }
  EXPECT_EQ(StoreBool({Int('i', 1)}).error(),
            "reply value of type INT32 does not store as BOOLEAN");
  EXPECT_EQ(StoreNone({Int('i', 0)}).error(), "reply carries 1 value(s), expected 0");
}

TEST(Store, AReplyWrappedInAVariantDoesNotStore) {
  Value wrapped = Bool(true);
  wrapped.inVariant = true;
  EXPECT_EQ(StoreBool({wrapped}).error(), "reply value of type VARIANT does not store as BOOLEAN");
  Value number = Int('i', 0);
  number.inVariant = true;
  EXPECT_FALSE(StoreInt({number}).ok());
  // Inside records a variant stands for the value it carries.
  auto records = StoreRecords({List('a', {List('r', {number, wrapped})})});
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(Text(records.value()[0]), "[0 true]");
}

TEST(Store, RecordsFromStructsArraysAndPlainValues) {
  Value array = List(
      'a', {List('r', {Str("a"), Bool(true)}), List('a', {Str("b")}), Str("c"), List('r', {})});
  auto r = StoreRecords({array});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 4u);
  EXPECT_EQ(Text(r.value()[0]), "[a true]");
  EXPECT_EQ(Text(r.value()[1]), "[b]");
  EXPECT_EQ(Text(r.value()[2]), "[c]");
  EXPECT_TRUE(r.value()[3].empty());
}

// A reply's signature against the declared one, before any value is read: counts, top-level
// types (any integer width for a plain stored integer), and for a list its element type and
// nesting.
struct ShapeCase {
  const char* declared;
  const char* reply;
  std::string why;  // "" when the reply has the shape
};

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, ComparesTheWholeSignature) {
  EXPECT_EQ(ShapeMismatch({GetParam().declared}, GetParam().reply), GetParam().why)
      << GetParam().declared << " <- " << GetParam().reply;
}

std::string NotAList(const char* reply, const char* declared) {
  return std::string("reply list of signature \"") + reply + "\" does not store as \"" + declared +
         "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, ShapeTest,
    ::testing::Values(
        ShapeCase{"", "", ""}, ShapeCase{"", "b", "reply carries 1 value(s), expected 0"},
        ShapeCase{"b", "b", ""},
        ShapeCase{"b", "i", "reply value of type INT32 does not store as BOOLEAN"},
        ShapeCase{"b", "v", "reply value of type VARIANT does not store as BOOLEAN"},
        ShapeCase{"b", "ab", "reply value of type ARRAY does not store as BOOLEAN"},
        ShapeCase{"b", "(b)", "reply value of type STRUCT does not store as BOOLEAN"},
        ShapeCase{"I", "y", ""}, ShapeCase{"I", "t", ""}, ShapeCase{"I", "n", ""},
        ShapeCase{"I", "d", "reply value of type DOUBLE does not store as an integer"},
        ShapeCase{"I", "ai", "reply value of type ARRAY does not store as an integer"},
        ShapeCase{"I", "h", "reply value of type UNIX_FD does not store as an integer"},
        ShapeCase{"s", "o", "reply value of type OBJECT_PATH does not store as STRING"},
        ShapeCase{"s", "as", "reply value of type ARRAY does not store as STRING"},
        ShapeCase{"IsI", "nsy", ""},
        ShapeCase{"IsI", "isii", "reply carries 4 value(s), expected 3"},
        ShapeCase{"IsI", "iasi", "reply value of type ARRAY does not store as STRING"},
        // Records: the declared structure, another structure of basic members, an array of
        // variants, a variant, a plain value or an array of the first member's type.
        ShapeCase{"a(s)", "a(s)", ""}, ShapeCase{"a(s)", "a(sib)", ""},
        ShapeCase{"a(s)", "a(o)", ""}, ShapeCase{"a(s)", "a(sv)", ""}, ShapeCase{"a(s)", "aav", ""},
        ShapeCase{"a(s)", "av", ""}, ShapeCase{"a(s)", "as", ""}, ShapeCase{"a(s)", "aas", ""},
        ShapeCase{"a(ib)I", "a(ib)y", ""}, ShapeCase{"a(nnssssi)", "a(qqssssi)", ""},
        ShapeCase{"a(nn)", "an", ""},
        // Element types that are no record of the list.
        ShapeCase{"a(s)", "ay", NotAList("ay", "a(s)")},
        ShapeCase{"a(s)", "ai", NotAList("ai", "a(s)")},
        ShapeCase{"a(s)", "aay", NotAList("aay", "a(s)")},
        ShapeCase{"a(s)", "a{sv}", NotAList("a{sv}", "a(s)")},
        ShapeCase{"a(ib)I", "ayi", NotAList("ay", "a(ib)")},
        ShapeCase{"a(nnssssi)", "as", NotAList("as", "a(nnssssi)")},
        // Nesting deeper than a record.
        ShapeCase{"a(s)", "aa(s)", NotAList("aa(s)", "a(s)")},
        ShapeCase{"a(s)", "a(as)", NotAList("a(as)", "a(s)")},
        ShapeCase{"a(s)", "a(s(s))", NotAList("a(s(s))", "a(s)")},
        ShapeCase{"a(s)", "aaas", NotAList("aaas", "a(s)")},
        ShapeCase{"a(ss)I", "a(sa(ss))i", NotAList("a(sa(ss))", "a(ss)")},
        // Counts and top-level types of lists.
        ShapeCase{"a(s)", "s", "reply value of type STRING does not store as ARRAY"},
        ShapeCase{"a(s)", "(s)", "reply value of type STRUCT does not store as ARRAY"},
        ShapeCase{"a(s)I", "a(s)", "reply carries 1 value(s), expected 2"},
        ShapeCase{"a(s)I", "a(s)s", "reply value of type STRING does not store as an integer"}));

TEST(Text, DefaultForm) {
  EXPECT_EQ(Text(Bool(false)), "false");
  EXPECT_EQ(Text(Int('n', -2)), "-2");
  Value big = Int('t', -1);  // bit pattern of UINT64 max
  EXPECT_EQ(Text(big), "18446744073709551615");
  EXPECT_EQ(
      Text(Values{List('r', {Int('i', 0), Bool(true)}), List('r', {Int('i', 1), Bool(false)})}),
      "[[0 true] [1 false]]");
  EXPECT_EQ(Text(Values{}), "[]");
}

}  // namespace
}  // namespace quellon::bus
