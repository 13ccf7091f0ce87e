/*
 * Checks objc::Value: which Kind each constructor yields, that typed reads return null or zero
 * instead of converting across kinds, how the numeric kinds convert to bool, integer and double,
 * that equality is structural for data but by identity for objects, and how description renders
 * values.
 */
#include "objc/Runtime.h"

#include <gtest/gtest.h>

using namespace objc;

TEST(Value, KindsAndExactReads) {
    EXPECT_EQ(Value().kind(), Value::Kind::Nil);
    EXPECT_EQ(Value(nullptr).kind(), Value::Kind::Nil);
    EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
    EXPECT_EQ(Value(7).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(7u).kind(), Value::Kind::Integer);
    EXPECT_EQ(Value(2.5).kind(), Value::Kind::Double);
    EXPECT_EQ(Value("text").kind(), Value::Kind::String) << "a C string is text, not a bool";
    EXPECT_EQ(Value(Data{1, 2}).kind(), Value::Kind::Data);
    EXPECT_EQ(Value(Array{1, "a"}).kind(), Value::Kind::Array);
    EXPECT_EQ(Value(Dictionary{{"k", 1}}).kind(), Value::Kind::Dictionary);
    EXPECT_EQ(Value(Selector{"close"}).kind(), Value::Kind::Selector);
    // An empty block, a null Id and a null pointer all collapse to Nil, so each of them reads as
    // an absent value.
    EXPECT_EQ(Value(Block()).kind(), Value::Kind::Nil) << "an empty block is nil";
    EXPECT_EQ(Value(Id()).kind(), Value::Kind::Nil) << "a null object is nil";
    EXPECT_EQ(Value::pointer(nullptr).kind(), Value::Kind::Nil);

    const Value seven = 7;
    const Value text = "x";
    // Typed reads return a pointer only when the kind matches; an integer asked for its string
    // gives nullptr, not "7".
    EXPECT_EQ(seven.string(), nullptr);
    EXPECT_EQ(text.array(), nullptr);
    EXPECT_EQ(*text.string(), "x");
    EXPECT_EQ(Value("7").integerValue(), 0) << "text is not a number";
    // Subscripting reads a dictionary key; a missing key, or a receiver that is no dictionary at
    // all, yields a nil Value instead of failing.
    EXPECT_EQ(Value(Dictionary{{"k", "v"}})["k"].stringValue(), "v");
    EXPECT_TRUE(Value(Dictionary{})["k"].isNil());
    EXPECT_TRUE(Value(3)["k"].isNil());
}

// One conversion case: a Value and the bool, integer and double it is expected to give; text and
// nil convert to false and zero.
struct NumberRow {
    const char* name;
    Value value;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
};

// The gtest printing hook for NumberRow, so failures and listings show the row name instead of a
// raw byte dump.
void PrintTo(const NumberRow& row, std::ostream* os) {
    *os << row.name;
}

class ValueNumbers : public testing::TestWithParam<NumberRow> {};

TEST_P(ValueNumbers, ConvertLikeNumberObjects) {
    const NumberRow& row = GetParam();
    EXPECT_EQ(row.value.boolValue(), row.asBool);
    EXPECT_EQ(row.value.integerValue(), row.asInteger);
    EXPECT_DOUBLE_EQ(row.value.doubleValue(), row.asDouble);
}

// The fraction row fixes the rule that integerValue drops the fractional part: 2.75 reads as 2.
// The naming lambda turns each row name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Rows, ValueNumbers,
    testing::Values(
        NumberRow{.name = "yes", .value = true, .asBool = true, .asInteger = 1, .asDouble = 1},
        NumberRow{.name = "no", .value = false, .asBool = false, .asInteger = 0, .asDouble = 0},
        NumberRow{.name = "negative", .value = -4, .asBool = true, .asInteger = -4, .asDouble = -4},
        NumberRow{
            .name = "fraction", .value = 2.75, .asBool = true, .asInteger = 2, .asDouble = 2.75},
        NumberRow{.name = "nil", .value = Value(), .asBool = false, .asInteger = 0, .asDouble = 0},
        NumberRow{.name = "text", .value = "YES", .asBool = false, .asInteger = 0, .asDouble = 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Value, EqualityIsDeepForDataAndByIdentityForObjects) {
    EXPECT_EQ(Value(Array{1, Dictionary{{"a", "b"}}}), Value(Array{1, Dictionary{{"a", "b"}}}));
    EXPECT_NE(Value(Array{1}), Value(Array{2}));
    EXPECT_NE(Value(1), Value(true)) << "kinds differ";
    EXPECT_EQ(Value(Data{1, 2, 3}), Value(Data{1, 2, 3}));

    // Objects compare by identity: the same Id on both sides is equal, while a second instance of
    // the same class is not.
    Class* cls = defineClass("ValueEqualityClass", rootClass());
    Id a = createInstance(cls);
    EXPECT_EQ(Value(a), Value(a));
    EXPECT_NE(Value(a), Value(createInstance(cls)));
}

TEST(Value, DescriptionReadsLikeAPropertyList) {
    EXPECT_EQ(Value("plain").description(), "plain");
    EXPECT_EQ(Value(Array{1, "two"}).description(), "(1, \"two\")");
    // Inside collections, strings are quoted and an inner quote gets a backslash; a top-level
    // string prints bare, and each dictionary entry ends with "; ".
    EXPECT_EQ(Value(Dictionary{{"href", "x\"y"}}).description(), "{\"href\" = \"x\\\"y\"; }");
    EXPECT_EQ(Value().description(), "(null)");
}
