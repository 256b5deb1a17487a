// Observed scopes on a real session's registry: a scope follows what its content read last
// time, and a read belongs to the innermost scope open.

#include <memory>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using vodaz::ObservedScope;

class ObservedScopeTest : public PanelTest {};

TEST_F(ObservedScopeTest, AScopeFollowsItsLastReadsAndNotThoseOfAScopeInsideIt) {
    auto session = loadedSession();
    const auto exposure = VZ_KEY_PATH(veldra::EditRecipe, light.exposure);
    const auto contrast = VZ_KEY_PATH(veldra::EditRecipe, light.contrast);
    const auto blacks = VZ_KEY_PATH(veldra::EditRecipe, light.blacks);

    // The outer content reads exposure, and blacks only while exposure is above 1; it builds an
    // inner scope that reads contrast.
    std::unique_ptr<ObservedScope> inner;
    ObservedScope outer([&] {
        if (session->value(exposure) > 1) session->value(blacks);
        if (!inner) inner = std::make_unique<ObservedScope>([&] { session->value(contrast); });
    });
    ASSERT_EQ(outer.refreshCount(), 1);
    ASSERT_EQ(inner->refreshCount(), 1);

    session->setValue(10, contrast);
    EXPECT_EQ(outer.refreshCount(), 1) << "the inner scope's read is not the outer's";
    EXPECT_EQ(inner->refreshCount(), 2);

    session->setValue(-5, blacks);
    EXPECT_EQ(outer.refreshCount(), 1) << "blacks was not read";
    session->setValue(2, exposure);
    EXPECT_EQ(outer.refreshCount(), 2);
    session->setValue(-6, blacks);
    EXPECT_EQ(outer.refreshCount(), 3) << "read since the last run";
    session->setValue(0, exposure);
    session->setValue(-7, blacks);
    EXPECT_EQ(outer.refreshCount(), 4) << "no longer read";
    EXPECT_EQ(inner->refreshCount(), 2);

    // Outside any scope a read is nobody's.
    session->value(VZ_KEY_PATH(veldra::EditRecipe, light.whites));
    session->setValue(3, VZ_KEY_PATH(veldra::EditRecipe, light.whites));
    EXPECT_EQ(outer.refreshCount(), 4);
}

} // namespace
} // namespace panels_tests
