// Integer forms of a port, read through the whole decoder so that the YAML
// scanner's view of each text is part of what is checked.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/decoder.h"

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct IntegerCase {
    const char* text;                  // the value of server_port as written
    std::optional<std::int64_t> port;  // nullopt: the load fails
};

const IntegerCase kIntegerCases[] = {
    // The forms that all give 22.
    {"22", 22},
    {"+22", 22},
    {"0x16", 22},
    {"0X16", 22},
    {"0o26", 22},
    {"0O26", 22},
    {"026", 22},
    {"0b10110", 22},
    {"0B10110", 22},
    {"2_2", 22},
    {"22.9", 22},
    {"2.2e1", 22},
    {"0x_16", 22},
    {"0_x16", 22},
    {"+0o26", 22},
    {"+_22", 22},
    {"2__2", 22},
    {"22.", 22},
    {"220e-1", 22},
    {"2.29E+1", 22},
    // Signs carry through every base.
    {"-22", -22},
    {"-0x16", -22},
    {"-0o26", -22},
    {"-026", -22},
    {"-0b10110", -22},
    {"-2_2", -22},
    {"-22.9", -22},
    {"-0", 0},
    {"+0", 0},
    {"0", 0},
    {"00", 0},
    {"0_7", 7},
    // Floats are cut toward zero.
    {".5", 0},
    {"+.5", 0},
    {"-.5", 0},
    {".5e1", 5},
    {"0.5", 0},
    {"-0.999", 0},
    {"1e3", 1000},
    {"1E3", 1000},
    {"1_000.5", 1000},
    {"1e-400", 0},
    // A leading 0 with an 8 or 9 is no octal: the decimal float pattern reads it.
    {"019", 19},
    {"08", 8},
    {"09.5", 9},
    {"0778", 778},
    // Limits of the signed range in each base.
    {"9223372036854775807", kMax},
    {"+9223372036854775807", kMax},
    {"-9223372036854775808", kMin},
    {"0x7FFFFFFFFFFFFFFF", kMax},
    {"-0x8000000000000000", kMin},
    {"0o777777777777777777777", kMax},
    {"0777777777777777777777", kMax},
    {"-0o1000000000000000000000", kMin},
    {"0b111111111111111111111111111111111111111111111111111111111111111", kMax},
    {"9_223_372_036_854_775_807", kMax},
    // Unsigned beyond the signed range: refused. Signed: read as a float.
    {"9223372036854775808", std::nullopt},
    {"18446744073709551615", std::nullopt},
    {"18446744073709551616", std::nullopt},
    {"0x8000000000000000", std::nullopt},
    {"0xFFFFFFFFFFFFFFFF", std::nullopt},
    {"0x10000000000000000", std::nullopt},
    {"0o1000000000000000000000", std::nullopt},
    {"0b1000000000000000000000000000000000000000000000000000000000000000", std::nullopt},
    {"-0x8000000000000001", std::nullopt},
    {"-9223372036854775809", kMin},
    {"-99999999999999999999999", kMin},
    {"+9223372036854775808", kMax},  // exactly 2^63 as a float
    // Floats at and beyond +-2^63.
    {"9.2e18", 9200000000000000000},
    {"9223372036854775808.0", kMax},
    {"9.3e18", std::nullopt},
    {"-9223372036854775808.0", kMin},
    {"-9.3e18", kMin},
    {"1e400", std::nullopt},
    {"-1e400", std::nullopt},
    // The float words.
    {".inf", std::nullopt},
    {".Inf", std::nullopt},
    {".INF", std::nullopt},
    {"+.inf", std::nullopt},
    {"+.Inf", std::nullopt},
    {"+.INF", std::nullopt},
    {"-.inf", kMin},
    {"-.Inf", kMin},
    {"-.INF", kMin},
    {".nan", std::nullopt},
    {".NaN", std::nullopt},
    {".NAN", std::nullopt},
    {".iNf", std::nullopt},
    {"+.nan", std::nullopt},
    {"-.nan", std::nullopt},
    // Null words leave the port at 0.
    {"", 0},
    {"~", 0},
    {"null", 0},
    {"Null", 0},
    {"NULL", 0},
    {"nULL", std::nullopt},
    // Booleans and other words.
    {"true", std::nullopt},
    {"True", std::nullopt},
    {"TRUE", std::nullopt},
    {"false", std::nullopt},
    {"False", std::nullopt},
    {"FALSE", std::nullopt},
    {"yes", std::nullopt},
    {"no", std::nullopt},
    {"on", std::nullopt},
    {"off", std::nullopt},
    {"y", std::nullopt},
    {"abc", std::nullopt},
    // Broken numbers.
    {"0x", std::nullopt},
    {"0o", std::nullopt},
    {"0b", std::nullopt},
    {"+0x", std::nullopt},
    {"0b102", std::nullopt},
    {"0o8", std::nullopt},
    {"0xG", std::nullopt},
    {"0x1p3", std::nullopt},
    {"1,000", std::nullopt},
    {"1 000", std::nullopt},
    {"2001-12-14", std::nullopt},
    {"12:30", std::nullopt},
    {"22abc", std::nullopt},
    {"_22", std::nullopt},
    {"+-1", std::nullopt},
    {"+", std::nullopt},
    {".", std::nullopt},
    {".e3", std::nullopt},
    {".5_0", std::nullopt},
    {"1e", std::nullopt},
    {"1e+", std::nullopt},
    {"1.2.3", std::nullopt},
    {"\xef\xbc\x92\xef\xbc\x92", std::nullopt},  // full-width digits
};

TEST(YamlInteger, FormsOfServerPort) {
    for (const IntegerCase& c : kIntegerCases) {
        std::string doc = std::string("server_port: ") + c.text + "\n";
        Result<Config> config = decodeConfig(doc);
        if (c.port) {
            ASSERT_TRUE(config) << "'" << c.text << "': " << config.error();
            EXPECT_EQ(config->ServerPort, *c.port) << "'" << c.text << "'";
        } else {
            EXPECT_FALSE(config) << "'" << c.text << "' gave " << config->ServerPort;
        }
    }
}

TEST(YamlInteger, ServiceValuesFollowTheSameRules) {
    Result<Config> config = decodeConfig("services:\n  a: 0x16\n  b: -22.9\n  c: 019\n  d: -.inf\n");
    ASSERT_TRUE(config) << config.error();
    std::vector<ServiceTable::value_type> want = {{"a", 22}, {"b", -22}, {"c", 19}, {"d", kMin}};
    EXPECT_EQ(std::vector<ServiceTable::value_type>(config->Services.begin(), config->Services.end()), want);
}

// The YAML type that a fault line gives a plain scalar, by its form alone.
TEST(YamlInteger, TypeOfPlainText) {
    struct TypeCase {
        const char* text;
        YamlType type;
    };
    const TypeCase cases[] = {
        {"22", YamlType::Int},
        {"0x16", YamlType::Int},
        {"2_2", YamlType::Int},
        {"99999999999999999999", YamlType::Int},
        {"-9223372036854775809", YamlType::Int},
        {"0x10000000000000000", YamlType::Int},
        {"22.5", YamlType::Float},
        {"019", YamlType::Float},
        {"1e3", YamlType::Float},
        {".5", YamlType::Float},
        {".nan", YamlType::Float},
        {"-.inf", YamlType::Float},
        {"~", YamlType::Null},
        {"", YamlType::Null},
        {"true", YamlType::Bool},
        {"off", YamlType::Bool},
        {"Y", YamlType::Bool},
        {"2001-12-14", YamlType::Timestamp},
        {"abc", YamlType::Str},
        {"0x", YamlType::Str},
        {".x", YamlType::Str},
        {"+.nan", YamlType::Str},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(yamlTypeName(plainScalarType(c.text)), yamlTypeName(c.type)) << "'" << c.text << "'";
    }
}

// Which rule reads a text as a number decides whether an explicit !!int
// (Integer only) or !!float (either) accepts it: a text beyond the integer
// ranges that only the float pattern reads is a float.
TEST(YamlInteger, FormThatReadsTheText) {
    using Form = IntegerReading::Form;
    using Outcome = IntegerReading::Outcome;
    struct FormCase {
        const char* text;
        Form form;
        Outcome outcome;
    };
    const FormCase cases[] = {
        {"22", Form::Integer, Outcome::Value},
        {"-0x16", Form::Integer, Outcome::Value},
        {"-9223372036854775808", Form::Integer, Outcome::Value},
        {"9223372036854775808", Form::Integer, Outcome::OutOfRange},  // unsigned, above the signed range
        {"18446744073709551615", Form::Integer, Outcome::OutOfRange},
        {"-9223372036854775809", Form::Float, Outcome::Value},  // -2^63 through the float rule
        {"-99999999999999999999", Form::Float, Outcome::Value},
        {"+9223372036854775808", Form::Float, Outcome::Value},
        {"18446744073709551616", Form::Float, Outcome::OutOfRange},  // beyond 64 bits: a float above 2^63
        {"99999999999999999999", Form::Float, Outcome::OutOfRange},
        {"0x10000000000000000", Form::NotANumber, Outcome::OutOfRange},  // no rule reads it
        {"-0x8000000000000001", Form::NotANumber, Outcome::OutOfRange},
        {"22.5", Form::Float, Outcome::Value},
        {"019", Form::Float, Outcome::Value},
        {".nan", Form::Float, Outcome::WrongType},
        {"1e400", Form::Float, Outcome::OutOfRange},
        {"~", Form::NotANumber, Outcome::NoValue},
        {"true", Form::NotANumber, Outcome::WrongType},
        {"2001-12-14", Form::NotANumber, Outcome::WrongType},
        {"0x", Form::NotANumber, Outcome::WrongType},
    };
    for (const FormCase& c : cases) {
        IntegerReading r = readInteger(c.text);
        EXPECT_EQ(static_cast<int>(r.form), static_cast<int>(c.form)) << "'" << c.text << "'";
        EXPECT_EQ(static_cast<int>(r.outcome), static_cast<int>(c.outcome)) << "'" << c.text << "'";
    }
}

TEST(YamlInteger, FloatConversion) {
    EXPECT_EQ(floatToInteger(22.9).value, 22);
    EXPECT_EQ(floatToInteger(-22.9).value, -22);
    EXPECT_EQ(floatToInteger(-9223372036854775808.0).value, kMin);
    EXPECT_EQ(floatToInteger(-1e30).value, kMin);
    EXPECT_EQ(floatToInteger(9223372036854775808.0).value, kMax);
    EXPECT_EQ(floatToInteger(9223372036854777856.0).outcome, IntegerReading::Outcome::OutOfRange);
    EXPECT_EQ(floatToInteger(std::numeric_limits<double>::quiet_NaN()).outcome, IntegerReading::Outcome::WrongType);
    // The largest float below 2^63 is still an integer.
    EXPECT_EQ(floatToInteger(9223372036854774784.0).value, 9223372036854774784);
}

}  // namespace
