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
