// The setting record: assembly from records, value reads and writes, resets,
// and the configuration text of values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "utils/settings/config_text.hpp"
#include "utils/settings/setting.hpp"

namespace {

using namespace vantor::utils::settings;

// Copies the bytes instead of converting or casting a pointer, which strict aliasing forbids. The
// result is the stored pattern: 1.0f gives 0x3F800000, not 1.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The inverse of Bits, used to put a bit field into a float slot. FromBits(0xF4u) is a tiny
// subnormal number, not 244.0f, so such slots are compared through Bits.
float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

TEST(SettingRecord, DefaultsOfAFreshRow) {
  Setting keyed("Key");
  EXPECT_EQ(keyed.label, "Key");  // the label starts as a copy of the key
  Setting plain;
  EXPECT_EQ(plain.label, "");
  EXPECT_EQ(plain.value_type, SettingValueType::floating);
  EXPECT_TRUE(plain.can_reset);
  EXPECT_EQ(plain.min, 0.0f);
  EXPECT_EQ(plain.max, 100.0f);
  EXPECT_EQ(plain.format, "%.0f");
  // The default callbacks can be called as they are, so a row that sets none of them needs no test
  // for an empty function.
  EXPECT_TRUE(plain.is_enabled());
  EXPECT_TRUE(plain.is_visible());
  EXPECT_TRUE(plain.on_click());
  EXPECT_FALSE(plain.on_draw());
  EXPECT_EQ(plain.parse(7.5f), 7.5f);
  EXPECT_FALSE(plain.tint.has_value());
}

// Records apply in list order, and a field that a later record leaves absent keeps the earlier
// value. Here max goes from 10 to 20 while default_value stays 5 from the first record. The parse
// functions replace each other and do not chain: parse(1) is 4, not 12.
TEST(SettingRecord, LaterRecordsOverrideFieldByField) {
  SettingConfig base;
  base.key = "Base";
  base.label = "Template Label";
  base.default_value = 5.0f;
  base.max = 10.0f;
  base.labels = {"A", "B"};
  base.parse = [](float v) { return v * 3.0f; };
  base.tint = 0x123456u;
  SettingConfig over;
  over.key = "Over";
  over.max = 20.0f;
  over.parse = [](float v) { return v * 4.0f; };
  // labels left empty: counts as absent

  std::unique_ptr<Setting> s(AssembleSetting({&base, &over}));
  EXPECT_EQ(s->key, "Over");
  EXPECT_EQ(s->label, "Template Label");  // the override names no label
  EXPECT_EQ(s->default_value, 5.0f);
  EXPECT_EQ(s->max, 20.0f);
  EXPECT_EQ(s->parse(1.0f), 4.0f);
  EXPECT_EQ(s->labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s->tint, 0x123456u);
  // Current values keep the constructor's until the first load.
  EXPECT_EQ(s->value, 0.0f);
  EXPECT_EQ(s->value_as_int, 0);

  // Assembly differs here from Setting("Key"), whose constructor copies the key into the label.
  SettingConfig only_key;
  only_key.key = "NoLabel";
  std::unique_ptr<Setting> unlabelled(AssembleSetting({&only_key}));
  EXPECT_EQ(unlabelled->label, "");  // never named: empty, not the key

  // A list is replaced whole, not appended to: two labels overridden by three leave three, not
  // five.
  SettingConfig relabel;
  relabel.labels = {"X", "Y", "Z"};
  std::unique_ptr<Setting> relabelled(AssembleSetting({&base, &relabel}));
  EXPECT_EQ(relabelled->labels.size(), 3u);
}

// The kind decides which form of the value is read. Integer and boolean rows read value_as_int,
// and a boolean turns any nonzero number, such as 5, into 1. Button, text and string rows answer
// 0, and an unknown kind reads value as a floating row does. An integer row with labels takes its
// last index as maximum, so three labels give 2 in place of max.
TEST(SettingRecord, GetValueAndGetMaxByKind) {
  struct Case {
    SettingValueType type;
    std::vector<std::string> labels;
    float value;
    int32_t value_as_int;
    float expected_value;
    float expected_max;
  };
  const Case cases[] = {
      {SettingValueType::floating, {}, 2.5f, 9, 2.5f, 100.0f},
      {SettingValueType::integer, {}, 2.5f, 7, 7.0f, 100.0f},
      {SettingValueType::integer, {"a", "b", "c"}, 0.0f, 1, 1.0f, 2.0f},
      {SettingValueType::boolean, {}, 0.0f, 5, 1.0f, 1.0f},
      {SettingValueType::boolean, {}, 3.0f, 0, 0.0f, 1.0f},
      {SettingValueType::button, {}, 3.0f, 3, 0.0f, 100.0f},
      {SettingValueType::text, {}, 3.0f, 3, 0.0f, 100.0f},
      {SettingValueType::string, {}, 3.0f, 3, 0.0f, 100.0f},
      {static_cast<SettingValueType>(42), {}, 3.0f, 1, 3.0f, 100.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Setting s;
    s.value_type = c.type;
    s.labels = c.labels;
    s.value = c.value;
    s.value_as_int = c.value_as_int;
    EXPECT_EQ(s.GetValue(), c.expected_value);
    EXPECT_EQ(s.GetMax(), c.expected_max);
  }
}

// Write passes the number through parse before storing it, so 50 times 0.01 lands in the slot as
// 0.5. The comparison allows for rounding because 0.01f is not exact.
TEST(SettingRecord, WritePushesTheParsedValue) {
  float slot = -1.0f;
  Setting s;
  s.binding = &slot;
  s.parse = [](float v) { return v * 0.01f; };
  s.value = 50.0f;
  s.Write();
  EXPECT_FLOAT_EQ(slot, 0.5f);

  // An integer row hands parse its value_as_int: 1 times 4 gives 4, whereas the untouched value of
  // 0 would have given 0.
  Setting integer;
  integer.value_type = SettingValueType::integer;
  integer.binding = &slot;
  integer.parse = [](float v) { return v * 4.0f; };
  integer.value_as_int = 1;
  integer.Write();
  EXPECT_EQ(slot, 4.0f);

  Setting unbound;  // no binding: nothing to write, nothing to crash
  unbound.Write();
}

// At most string_binding_size - 1 characters are copied and a terminator always follows, so
// "hello" becomes "hel" in four bytes.
TEST(SettingRecord, WriteCopiesStringsIntoTheirBuffer) {
  char one[1] = {'x'};
  Setting s;
  s.value_type = SettingValueType::string;
  s.string_value = "hello";
  s.string_binding = one;
  s.string_binding_size = sizeof(one);
  s.Write();
  EXPECT_EQ(one[0], '\0');  // room for the terminator only

  char four[4];
  // Filling the buffer first means that the terminator at index 3 can come only from Write.
  std::memset(four, 'x', sizeof(four));
  s.string_binding = four;
  s.string_binding_size = sizeof(four);
  s.Write();
  EXPECT_STREQ(four, "hel");
  EXPECT_EQ(s.CurrentText(), "hel");  // a bound row reads its buffer

  // Without a buffer the row's own string is read. It is still the full "hello", so the cut made
  // by Write touched the buffer alone.
  s.string_binding = nullptr;
  EXPECT_EQ(s.CurrentText(), "hello");
}

// Write clears the bits of all the masks, then sets the chosen one, and bits outside the masks
// survive: 0xF2 without 0x7 is 0xF0, and choice 2 adds 0x4 to make 0xF4. The index is value_as_int
// if it is in range, otherwise the truncated default: 9 with default 1 picks mask 0x2. If neither
// fits, the slot keeps every bit.
TEST(SettingRecord, WriteWithChoiceMasksSetsOnlyTheChosenBits) {
  struct Case {
    const char* name;
    int32_t value_as_int;
    float default_value;
    uint32_t slot_before;
    uint32_t slot_after;
  };
  const Case cases[] = {
      {"choice 2 of {1,2,4}", 2, 0.0f, 0xF0u | 0x2u, 0xF4u},
      {"choice 0 clears the others", 0, 0.0f, 0x6u, 0x1u},
      {"invalid index uses the default", 9, 1.0f, 0x5u, 0x2u},
      {"negative index uses the default", -1, 2.0f, 0x3u, 0x4u},
      {"neither indexes: untouched", 9, 7.0f, 0xABu, 0xABu},
      // Defaults no integer type holds: no index, and no undefined conversion.
      {"default NaN: untouched", 9, std::numeric_limits<float>::quiet_NaN(), 0xABu, 0xABu},
      {"default inf: untouched", -1, std::numeric_limits<float>::infinity(), 0xABu, 0xABu},
      {"default -inf: untouched", 9, -std::numeric_limits<float>::infinity(), 0xABu, 0xABu},
      {"default 1e30: untouched", 9, 1.0e30f, 0xABu, 0xABu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float slot = FromBits(c.slot_before);
    Setting s;
    s.value_type = SettingValueType::integer;
    s.binding = &slot;
    s.choice_masks = {0x1u, 0x2u, 0x4u};
    s.parse = [](float) { return 1234.0f; };  // never applied to a bit field
    s.value_as_int = c.value_as_int;
    s.default_value = c.default_value;
    s.Write();
    EXPECT_EQ(Bits(slot), c.slot_after);
  }
}

// Reset sets both forms of a number, truncating for the integer one, so 2.75 gives 2. A string row
// takes default_string instead.
TEST(SettingRecord, ResetReturnsToTheDefault) {
  Setting number;
  number.default_value = 2.75f;
  number.value = 9.0f;
  number.value_as_int = 9;
  number.Reset();
  EXPECT_EQ(number.value, 2.75f);
  EXPECT_EQ(number.value_as_int, 2);

  Setting text;
  text.value_type = SettingValueType::string;
  text.default_string = "default";
  text.string_value = "typed";
  text.Reset();
  EXPECT_EQ(text.string_value, "default");
}

// value keeps the number as given, and value_as_int gets it through truncation. Write then uses
// the form of the row's kind, so 2.75 reaches the slot as 2.75 from a floating row but as 2 from
// an integer row. 3.0e9 does not fit 32 bits, so the integer row writes INT32_MIN.
TEST(SettingRecord, SetValueMovesBothFormsOfTheValue) {
  // Whatever kind the row is, the number set is the one it reads and writes:
  // neither form is left holding the previous value (9).
  struct Case {
    SettingValueType type;
    float number;
    float expected_value;
    int32_t expected_as_int;
    float expected_written;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {SettingValueType::floating, 2.75f, 2.75f, 2, 2.75f},
      {SettingValueType::integer, 2.75f, 2.75f, 2, 2.0f},
      {SettingValueType::integer, -1.5f, -1.5f, -1, -1.0f},
      {SettingValueType::boolean, 1.0f, 1.0f, 1, 1.0f},
      {SettingValueType::boolean, 0.0f, 0.0f, 0, 0.0f},
      {SettingValueType::integer, 3.0e9f, 3.0e9f, INT32_MIN, static_cast<float>(INT32_MIN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.number);
    float slot = -1.0f;
    Setting s;
    s.value_type = c.type;
    s.binding = &slot;
    s.value = 9.0f;
    s.value_as_int = 9;
    s.SetValue(c.number);
    EXPECT_EQ(slot, -1.0f);  // nothing written yet
    EXPECT_EQ(s.value, c.expected_value);
    EXPECT_EQ(s.value_as_int, c.expected_as_int);
    s.Write();
    EXPECT_EQ(slot, c.expected_written);
  }
  // NaN is tested outside the table because it never equals itself, so EXPECT_EQ on value would
  // fail even for a right result.
  Setting s;
  s.SetValue(nan);
  EXPECT_TRUE(std::isnan(s.value));
  EXPECT_EQ(s.value_as_int, INT32_MIN);
}

// Converting an out-of-range float to an integer is undefined in C++, so such inputs need a
// defined answer, INT32_MIN. The largest float below 2^31 is 2147483520, as floats there are 128
// apart, and it must still convert exactly.
TEST(SettingRecord, TruncationTowardZeroWithOutOfRangeAsMostNegative) {
  EXPECT_EQ(TruncateToInt(2.9f), 2);
  EXPECT_EQ(TruncateToInt(-2.9f), -2);
  EXPECT_EQ(TruncateToInt(2147483520.0f), 2147483520);
  EXPECT_EQ(TruncateToInt(3.0e9f), INT32_MIN);
  EXPECT_EQ(TruncateToInt(-3.0e9f), INT32_MIN);
  EXPECT_EQ(TruncateToInt(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
  EXPECT_EQ(TruncateToInt(std::numeric_limits<float>::infinity()), INT32_MIN);
}

TEST(SettingConfigText, FloatsWrittenShortestAndReadFromTheStart) {
  EXPECT_EQ(FloatToText(1000.0f), "1000");
  EXPECT_EQ(FloatToText(2.4f), "2.4");
  EXPECT_EQ(FloatToText(0.5f), "0.5");
  EXPECT_EQ(FloatToText(-3.25f), "-3.25");
  EXPECT_EQ(FloatToText(0.1f + 0.2f), "0.3");  // shortest text of that float
  EXPECT_EQ(FloatToText(std::numeric_limits<float>::infinity()), "inf");
  // The round trip must be exact, not just close. Six significant digits would turn 123456.79f
  // into 123457 and lose the value.
  for (float v : {2.4f, 0.1f, 1.0013f, 123456.79f, 1e-7f}) EXPECT_EQ(TextToFloat(FloatToText(v)), v);

  struct Case {
    const char* text;
    std::optional<float> expected;
  };
  // Reading takes the number at the start and ignores what follows, but refuses a leading space or
  // plus. Text beyond the float range is clamped to the largest finite value of its sign, and text
  // too small becomes 0. The words for infinity and NaN are refused, so the "inf" that FloatToText
  // writes does not read back.
  const Case cases[] = {
      {"1.5", 1.5f},        {"1.5abc", 1.5f},     {"-2", -2.0f},       {"1e3", 1000.0f},
      {"abc", std::nullopt}, {"", std::nullopt},  {" 1.5", std::nullopt}, {"+1.5", std::nullopt},
      {"nan", std::nullopt}, {"-nan", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt},
      {"1e39", std::numeric_limits<float>::max()}, {"-1e39", -std::numeric_limits<float>::max()},
      {"1e999", std::numeric_limits<float>::max()}, {"1e-50", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The optionals are compared whole, which keeps refused text apart from a real zero: "abc"
    // gives no value, "1e-50" gives 0.
    EXPECT_EQ(TextToFloat(c.text), c.expected);
  }
}

// Unlike TextToFloat, TextToInt does not clamp: 2147483648, one above the largest int32_t, gives
// no value. Trailing text is still ignored, so "12abc" reads as 12.
TEST(SettingConfigText, IntegersReadAsOptionalMinusAndDigits) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"7", 7},
      {"-3", -3},
      {"12abc", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"12345678901", std::nullopt},  // eleven digits
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToInt(c.text), c.expected);
  }
}

}  // namespace
