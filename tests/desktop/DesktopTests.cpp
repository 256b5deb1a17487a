// The shared desktop layers: the observable settings store, byte counts, symbols.

#include "platform/settings/SettingsStore.h"
#include "platform/symbols/Symbols.h"
#include "platform/text/ByteCount.h"

#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

// Gives the tests a settings folder of their own and the application object that pixmaps need.
// googletest calls SetUp before the first test runs, not when the environment is registered.
class DesktopEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        // Has to come before the first QSettings is made, or the tests would write to the user's
        // real configuration.
        setenv("XDG_CONFIG_HOME", home_.path().toLocal8Bit().constData(), 1);
        // Static because QGuiApplication keeps referring to argc and argv after its constructor
        // has returned.
        static int argc = 1;
        static char name[] = "desktop_tests";
        static char* argv[] = {name, nullptr};
        // A QSettings made without arguments finds its file through these two names, and the
        // store's tests read one that way.
        QGuiApplication::setOrganizationName("VodazTests");
        QGuiApplication::setApplicationName("DesktopTests");
        app_ = new QGuiApplication(argc, argv);
    }

private:
    QTemporaryDir home_;
    QGuiApplication* app_ = nullptr;
};

// Registration happens while globals are initialized, ahead of the test run. googletest takes
// ownership, so nothing here deletes the object.
const auto* const environment = testing::AddGlobalTestEnvironment(new DesktopEnvironment);

using platform::settings::SettingsStore;

TEST(SettingsStore, WriteSignalsItsReadersOnceAndLandsInQSettings) {
    auto& store = SettingsStore::shared();
    QSignalSpy spy(&store, &SettingsStore::valueChanged);
    store.setValue("ThumbnailSize", 210.0);
    // Stops the test on failure, since the next line reads the first recorded signal.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "ThumbnailSize");
    // Readers that open their own QSettings see the value before the signal reaches anyone.
    EXPECT_EQ(QSettings().value("ThumbnailSize").toDouble(), 210.0);
    EXPECT_EQ(store.number("ThumbnailSize"), 210.0);

    // The same value written again still tells the readers: they may have drawn a transient state.
    store.setValue("ThumbnailSize", 210.0);
    EXPECT_EQ(spy.count(), 2);
    store.remove("ThumbnailSize");
    // Removing a key signals its readers too.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(store.number("ThumbnailSize"));
}

TEST(SettingsStore, NumbersReadFromNumbersAndTexts) {
    auto& store = SettingsStore::shared();
    // A text must be a number from start to end, so 12abc gives nothing. Non-finite values are
    // refused as well, and so is true, although QVariant itself would convert it to 1.
    struct Case {
        QVariant stored;
        std::optional<double> expected;
    } cases[] = {
        {QVariant(0.98), 0.98},
        {QVariant(140), 140.0},
        {QVariant(QStringLiteral("0.95")), 0.95},
        {QVariant(QStringLiteral("320")), 320.0},
        {QVariant(QStringLiteral("12abc")), std::nullopt},
        {QVariant(QStringLiteral("")), std::nullopt},
        {QVariant(QStringLiteral("nan")), std::nullopt},
        {QVariant(std::numeric_limits<double>::infinity()), std::nullopt},
        {QVariant(true), std::nullopt},
    };
    for (const auto& c : cases) {
        store.setValue("Number", c.stored);
        EXPECT_EQ(store.number("Number"), c.expected) << c.stored.toString().toStdString();
    }
}

TEST(SettingsStore, BooleansFromTheSettingsFileAndFallbacks) {
    auto& store = SettingsStore::shared();
    // The store is shared by the whole process, so the test clears the key before it relies on the
    // fallback.
    store.remove("Switch");
    EXPECT_TRUE(store.boolValue("Switch", true));
    store.setValue("Switch", false);
    EXPECT_FALSE(store.boolValue("Switch", true));
    store.setValue("Switch", QStringLiteral("true"));
    EXPECT_TRUE(store.boolValue("Switch", false));
    store.setValue("Switch", QStringLiteral("maybe"));
    // A text that is no boolean gives the fallback. Both fallbacks are tried, because one alone
    // could match a fixed answer.
    EXPECT_TRUE(store.boolValue("Switch", true));
    EXPECT_FALSE(store.boolValue("Switch", false));
}

TEST(ByteCount, DesktopFileSizes) {
    // Fixed locales keep the results independent of the machine's language.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Units step by 1000, with no decimals for KB, up to one for MB and up to two from GB on. So
    // 1,250,000 is 1.25 and shows as 1.3 MB, and 12 GB drops its zeros. Rounding can carry into
    // the next unit: 999,999 bytes would round to 1000 KB and shows as 1 MB.
    struct Case {
        // The table ends with the smallest value, whose magnitude doesn't fit in the type, so it
        // can't simply be negated for formatting.
        std::int64_t bytes;
        const char* english;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'250'000, "1.3 MB"},
        {40'500'000, "40.5 MB"},
        {12'000'000'000, "12 GB"},
        {12'345'678'901, "12.35 GB"},
        {1'500'000'000'000, "1.5 TB"},
        {-2'000'000, "-2 MB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::text::formatByteCount(c.bytes, english).toStdString(), c.english) << c.bytes;
    EXPECT_EQ(platform::text::formatByteCount(12'345'678'901, german), QStringLiteral("12,35 GB"));
    EXPECT_EQ(platform::text::formatByteCount(40'500'000, german), QStringLiteral("40,5 MB"));
}

TEST(Symbols, KnownSymbolsDrawAndUnknownOnesAreNull) {
    for (const auto& row : platform::symbols::symbolTable()) {
        const QPixmap drawn = platform::symbols::pixmap(row.symbol, QSize(16, 16), 2.0);
        EXPECT_FALSE(drawn.isNull()) << row.symbol;
        // A null pixmap has already failed above; checking its width would only report the same
        // symbol twice.
        if (!drawn.isNull()) {
            // 16 points at a pixel ratio of 2 make 32 device pixels, which is what QPixmap::width
            // counts.
            EXPECT_EQ(drawn.width(), 32) << row.symbol;
        }
    }
    EXPECT_TRUE(platform::symbols::icon("no.such.symbol").isNull());
    EXPECT_FALSE(platform::symbols::isKnown("no.such.symbol"));
    EXPECT_TRUE(platform::symbols::isKnown("star.fill"));
}

TEST(Symbols, ATintedSymbolKeepsItsShapeInOneColourAndLeavesThePlainOneAlone) {
    const QColor green(52, 199, 89);
    const QImage plain = platform::symbols::pixmap("star.fill", QSize(16, 16), 2.0).toImage();
    const QImage tinted = platform::symbols::pixmap("star.fill", QSize(16, 16), 2.0, green).toImage();
    // The loop reads both images at the same coordinates, so their sizes must agree.
    ASSERT_EQ(tinted.size(), plain.size());
    int opaque = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor before = plain.pixelColor(x, y), after = tinted.pixelColor(x, y);
            // Compositing the tint may round the alpha by one step.
            EXPECT_NEAR(after.alpha(), before.alpha(), 1) << x << "," << y;
            // Partly covered pixels can't return the exact colour once it was multiplied by their
            // alpha and rounded, so only their shape is compared.
            if (after.alpha() < 255) continue;
            ++opaque;
            EXPECT_EQ(after.rgb(), green.rgb()) << x << "," << y;
        }
    // Without a single opaque pixel the colour check would never have run.
    EXPECT_GT(opaque, 0);
    // The plain drawing that the tint started from is unchanged.
    EXPECT_EQ(platform::symbols::pixmap("star.fill", QSize(16, 16), 2.0).toImage(), plain);
}

} // namespace
