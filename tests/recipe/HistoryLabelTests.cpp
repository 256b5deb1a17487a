/*
 * Checks the label that joins a name to a signed number, at ordinary sizes, at the limits of a
 * double, for non-finite values and under another locale. With decimals, the exact binary value is
 * rounded and ties go to even; without them, halves go away from zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DecimalCommaLocale.h"
#include "recipe/HistoryLabel.h"

using namespace veldra;

// The plus sign is chosen before rounding, so 0.4 gives "+0" with no decimals. A negative value
// that rounds to zero loses its minus there, but keeps it when decimals are shown: -0.004 gives
// "-0.00". A negative count of decimals acts as 0, so 7.6 with -3 gives "+8".
TEST(HistoryLabelTest, FormatsSignedValues) {
    struct Case {
        const char* name;
        double value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {"Exposure", 0.5, 2, "Exposure +0.50"},
        {"Exposure", 0, 2, "Exposure 0.00"},
        {"Exposure", -0.001, 2, "Exposure -0.00"},
        {"Exposure", 0.004, 2, "Exposure +0.00"},
        {"Exposure", -0.004, 2, "Exposure -0.00"},
        {"Exposure", 0.125, 2, "Exposure +0.12"}, // exact binary tie goes to even
        {"Exposure", 0.375, 2, "Exposure +0.38"},
        {"Exposure", -1.25, 1, "Exposure -1.2"},
        {"Shadows", -12.4, 0, "Shadows -12"},
        {"Contrast", 0.4, 0, "Contrast +0"},
        {"Contrast", -0.4, 0, "Contrast 0"},
        {"Contrast", -0.0, 0, "Contrast 0"},
        {"Whites", 0.5, 0, "Whites +1"},
        {"Whites", -0.5, 0, "Whites -1"},
        {"Whites", 2.5, 0, "Whites +3"},
        {"Whites", -2.5, 0, "Whites -3"},
        {"Blacks", 100, 0, "Blacks +100"},
        {"Blacks", 7.6, -3, "Blacks +8"},
        {"Temperature", 1e20, 0, "Temperature +100000000000000000000"},
        {"Temperature", -1e19, 0, "Temperature -10000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(HistoryLabel::value(c.name, c.value, c.decimals), c.expected);
}

// The smallest positive double is 2 to the power -1074 and needs exactly 1074 decimals, so no
// double needs more. Without that cap, the largest int would ask for about two billion digits.
TEST(HistoryLabelTest, DecimalsBeyondWhatADoubleHoldsAreClamped) {
    // Every digit of the exact value is kept; only the zeros printf would add beyond 1074 go.
    const std::string tiny = HistoryLabel::value("Exposure", 4.9406564584124654e-324, 1074);
    EXPECT_EQ(tiny.size(), std::string("Exposure +0.").size() + 1074);
    EXPECT_EQ(tiny.substr(tiny.size() - 8), "47265625");
    EXPECT_EQ(tiny, HistoryLabel::value("Exposure", 4.9406564584124654e-324, std::numeric_limits<int>::max()));

    const std::string big = HistoryLabel::value("Temperature", -1.7976931348623157e308, 2000);
    EXPECT_EQ(big.substr(0, 22), "Temperature -179769313");
    // The largest double has 309 digits before the point; the 1 is the point itself.
    EXPECT_EQ(big.size(), std::string("Temperature -").size() + 309 + 1 + 1074);
    EXPECT_EQ(HistoryLabel::value("Temperature", 1e20, std::numeric_limits<int>::max()),
              "Temperature +100000000000000000000." + std::string(1074, '0'));
}

// Infinity takes a sign like any number, while NaN gets none.
TEST(HistoryLabelTest, NonFiniteValuesStillGiveALabel) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(HistoryLabel::value("Exposure", inf, 0), "Exposure +inf");
    EXPECT_EQ(HistoryLabel::value("Exposure", -inf, 0), "Exposure -inf");
    EXPECT_EQ(HistoryLabel::value("Exposure", std::nan(""), 0), "Exposure nan");
    EXPECT_EQ(HistoryLabel::value("Exposure", std::nan(""), 2), "Exposure nan");
}

// The label has to keep its point and leave 12345 ungrouped under any locale.
TEST_F(DecimalCommaLocale, LabelsIgnoreTheProcessLocale) {
    EXPECT_EQ(HistoryLabel::value("Exposure", 0.3, 2), "Exposure +0.30");
    EXPECT_EQ(HistoryLabel::value("Exposure", -1.5, 1), "Exposure -1.5");
    EXPECT_EQ(HistoryLabel::value("Shadows", 12345, 0), "Shadows +12345");
}
