/*
 * Checks under the DecimalCommaLocale fixture that aspect ratio text is read, and an adjustment
 * reply written, with a point as the decimal sign.
 */
#include "VodazVivo/agent-tools/AgentEditReplies.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "recipe/Adjustments.h"
#include "tests/recipe/DecimalCommaLocale.h"

namespace {

// Replies and argument reading must not follow a locale that writes 0,3.
using EditToolLocaleTest = DecimalCommaLocale;

TEST_F(EditToolLocaleTest, NumbersReadAndWriteWithAPoint) {
    const auto ratio = vodaz::AgentToolbox::aspectRatio("4.5:3");
    ASSERT_TRUE(ratio);
    EXPECT_EQ(ratio->width(), 4.5);
    EXPECT_FALSE(vodaz::AgentToolbox::aspectRatio("4,5:3")) << "a comma piece is no number";

    veldra::LightAdjustments light;
    light.exposure = 0.3;
    const auto reply = vodaz::groupReply(light);
    // The first search proves the value is in the reply; without it the second would also pass on
    // an empty one.
    EXPECT_NE(reply.find("0.3"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("0,3"), std::string::npos) << reply;
}

} // namespace
