/*
 * Checks how a histogram position picks a tone zone, how a drag becomes a slider value, and how a
 * zone reaches its field in LightAdjustments. A drag adds a scaled fraction to the start value,
 * rounds the sum and holds it to the zone's range.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "recipe/HistogramToneZone.h"
#include "recipe/Localization.h"

using namespace veldra;

// A zone owns its lower bound: 0.0999 is blacks, 0.1 is shadows. NaN fails every less-than test
// and so lands in the last zone, whites.
TEST(HistogramToneZoneTest, ZoneAtAPosition) {
    using Z = HistogramToneZone;
    struct Case {
        double at;
        Z zone;
    };
    const Case cases[] = {
        {-3, Z::blacks},  {0, Z::blacks},      {0.0999, Z::blacks},    {0.1, Z::shadows}, {0.35, Z::exposure},
        {0.5, Z::exposure}, {0.65, Z::highlights}, {0.9, Z::whites}, {1, Z::whites},    {7, Z::whites},
        {std::nan(""), Z::whites},
    };
    for (const auto& c : cases) EXPECT_EQ(zone(c.at), c.zone) << c.at;
}

TEST(HistogramToneZoneTest, DragValuesRoundAndClamp) {
    using Z = HistogramToneZone;
    struct Case {
        Z zone;
        double start;
        double fraction;
        double expected;
    };
    // Exposure moves by 4 per unit of fraction: 0.3 + 0.1 * 4 = 0.7. The other rows fit a factor
    // of 200: 10 + 0.0125 * 200 = 12.5, which rounds to 13.
    const Case cases[] = {
        {Z::exposure, 0.3, 0.1, 0.7},
        {Z::exposure, 4.5, 0.5, 5},
        {Z::exposure, 0.125, 0, 0.13}, // hundredths round halves away from zero
        {Z::exposure, -0.125, 0, -0.13},
        {Z::exposure, -1, -2, -5},
        {Z::shadows, 10, 0.0125, 13},
        {Z::shadows, -90, -0.2, -100},
        {Z::highlights, 0, -0.0025, -1},
        {Z::whites, 0, 1e300, 100},   // far beyond any integer type
        {Z::blacks, 0, -1e300, -100},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(value(c.zone, c.start, c.fraction), c.expected) << rawValue(c.zone) << " " << c.start;
}

TEST(HistogramToneZoneTest, ZonesDriveTheirLightSliders) {
    LightAdjustments light;
    // keyPath returns a pointer to member, so one expression can write whichever slider the zone
    // drives.
    light.*keyPath(HistogramToneZone::shadows) = 12;
    light.*keyPath(HistogramToneZone::exposure) = 0.5;
    EXPECT_EQ(light.shadows, 12);
    EXPECT_EQ(light.exposure, 0.5);
    EXPECT_EQ(light.highlights, 0);

    EXPECT_EQ(valueRange(HistogramToneZone::exposure), LightAdjustments::exposureRange);
    EXPECT_EQ(valueRange(HistogramToneZone::whites), LightAdjustments::sliderRange);
    EXPECT_EQ(title(HistogramToneZone::highlights), "Highlights");
    setLocalizer([](const std::string& text, const std::string& comment) { return comment + ": " + text; });
    EXPECT_EQ(title(HistogramToneZone::blacks), "Tone control: Blacks");
    // The localizer is shared by the process, so leaving it set would change titles in later
    // tests.
    setLocalizer({});
    EXPECT_EQ(fromRawValue<HistogramToneZone>("whites"), HistogramToneZone::whites);
    EXPECT_FALSE(fromRawValue<HistogramToneZone>("Whites"));
}
