/*
 * Checks how the set_preferences tool takes its arguments, keeps them in the shared settings store
 * and lets them take effect. One test calls the tool and then reads the store directly, looking at
 * type as well as value. The other goes through the application model: a session that is open when
 * the defaults change keeps its own values, and the next photo opened starts with the new ones.
 */
#include <QVariant>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"
#include "tests/agentviewtools/ViewToolSupport.h"

namespace toolbox_tests {
namespace {

using PreferencesToolTest = ViewToolsTest;

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

TEST_F(PreferencesToolTest, StoresTheDefaultsAsNumberAndBoolean) {
    EXPECT_EQ(call("set_preferences", {{"highlight_warning_threshold", "98"}, {"extended_dynamic_range", true}}),
              "Updated: highlight warning threshold 98%, EDR preview true (applies to photos opened from now on).");
    const auto threshold = settings().value("DefaultHighlightThreshold");
    EXPECT_EQ(threshold.metaType().id(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(threshold.toDouble(), 0.98);
    EXPECT_EQ(settings().value("DefaultExtendedRange"), QVariant(true));

    // The same values again are stored and reported all the same.
    EXPECT_EQ(call("set_preferences", {{"extended_dynamic_range", true}}),
              "Updated: EDR preview true (applies to photos opened from now on).");
    EXPECT_EQ(call("set_preferences", {{"highlight_warning_threshold", "100"}}),
              "Updated: highlight warning threshold 100% (applies to photos opened from now on).");
    EXPECT_EQ(settings().number("DefaultHighlightThreshold"), 1.0);

    // What is not a finite number, or not of the expected kind, is skipped.
    for (const auto& bad : std::vector<JSONValue>{"nan", "inf", "ninety", "", 98, true}) {
        SCOPED_TRACE(bad.jsonString());
        // Even the plain number 98 is skipped, since the threshold is taken as text. With both
        // arguments skipped the reply names no change.
        EXPECT_EQ(call("set_preferences", {{"highlight_warning_threshold", bad}, {"extended_dynamic_range", "yes"}}),
                  "Nothing changed.");
    }
    EXPECT_EQ(settings().number("DefaultHighlightThreshold"), 1.0);
    EXPECT_EQ(settings().value("DefaultExtendedRange"), QVariant(true));
}

TEST_F(PreferencesToolTest, TheOpenPhotoKeepsItsSettingsAndTheNextOneTakesTheNewDefaults) {
    const auto a = jpeg("a.jpg");
    const auto b = jpeg("b.jpg");
    openLibrary();
    const auto first = openInEditor(a);
    // The starting values differ from those set below; otherwise an unchanged session would prove
    // nothing.
    ASSERT_EQ(first->clipping().highlightThreshold, 1.0);
    ASSERT_FALSE(first->extendedDynamicRange());

    call("set_preferences", {{"highlight_warning_threshold", "95"}, {"extended_dynamic_range", true}});
    EXPECT_EQ(first->clipping().highlightThreshold, 1.0);
    EXPECT_FALSE(first->extendedDynamicRange());

    model->openPhoto(b);
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->url(), b);
    EXPECT_DOUBLE_EQ(model->editor()->clipping().highlightThreshold, 0.95);
    EXPECT_TRUE(model->editor()->extendedDynamicRange());
}

} // namespace
} // namespace toolbox_tests
