// Damaged and hostile files through every reader: each gives the engine's documented error (or
// decodes, where what is left is a whole image) and nothing else leaves the engine.

#include "Tessaly/render/CoreImageRAWEngine.h"
#include "recipe/EditRecipe.h"
#include "tests/decoding/DecodingSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

using namespace tessaly;

namespace {

// One file type under test. The maker gets the test's folder because bitmaps are written to disk
// and read back, while a DNG is built in memory and ignores it.
struct Kind {
    const char* name;
    const char* extension;
    std::vector<std::uint8_t> (*make)(const fixtures::TemporaryFolder&);
};

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Stream buffer iterators take the bytes unformatted, whitespace included. A file that could
    // not be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each instantiation has the plain function signature that Kind::make needs, so the format becomes
// part of the function rather than an argument.
template <fixtures::BitmapFormat format>
std::vector<std::uint8_t> bitmap(const fixtures::TemporaryFolder& folder) {
    // The name has no extension and is the same for each format, so a later call in the same
    // folder overwrites the earlier source.
    fixtures::writeBitmap(folder / "source", fixtures::patchScene(64, 48), format, {});
    return readAll(folder / "source");
}

std::vector<std::uint8_t> dng(const fixtures::TemporaryFolder&) {
    return fixtures::makeDNG(fixtures::patchScene(64, 48), {});
}

const Kind kinds[] = {
    {"dng", "dng", dng},
    {"jpeg", "jpg", bitmap<fixtures::BitmapFormat::jpeg>},
    {"png", "png", bitmap<fixtures::BitmapFormat::png8>},
    {"tiff", "tif", bitmap<fixtures::BitmapFormat::tiff16>},
    {"heif", "heic", bitmap<fixtures::BitmapFormat::heif>},
};

// What a damaged bitmap may answer when asked for its capabilities: the error alone, or either the
// error or a size taken from a header that survived.
enum class Expect { error, errorOrHeaderSize };

// One way to spoil a whole file. The function takes its own copy of the bytes, so the original
// stays usable.
struct Damage {
    const char* name;
    std::vector<std::uint8_t> (*apply)(std::vector<std::uint8_t>);
    Expect bitmaps; // what capabilities gives for a bitmap; decoding always fails
};

// Keeps the leading share of the bytes, with kept between 0 and 1. The count is rounded down: half
// of 101 bytes is 50.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double kept) {
    bytes.resize(static_cast<std::size_t>(bytes.size() * kept));
    return bytes;
}

const Damage damages[] = {
    {"empty", [](std::vector<std::uint8_t>) { return std::vector<std::uint8_t>{}; }, Expect::error},
    {"cutAtHalf", [](std::vector<std::uint8_t> b) { return cut(std::move(b), 0.5); }, Expect::errorOrHeaderSize},
    {"cutAt99Percent", [](std::vector<std::uint8_t> b) { return cut(std::move(b), 0.99); }, Expect::errorOrHeaderSize},
    // Far over what any reader accepts, with the small image's data still there.
    {"hugeHeader", [](std::vector<std::uint8_t> b) { return fixtures::withClaimedSize(std::move(b), 60000, 60000); },
     Expect::error},
    // A size readers accept, 16000 x 16000, without the data for it (only the small image's, cut).
    {"largeHeaderWithoutData",
     [](std::vector<std::uint8_t> b) { return cut(fixtures::withClaimedSize(std::move(b), 16000, 16000), 0.6); },
     Expect::errorOrHeaderSize},
};

// Turns a call into a comparable result: the engine's error if it threw one, nothing if it
// returned. Other exceptions are not caught here, so they pass through to GoogleTest and fail the
// test.
template <typename Body>
std::optional<RAWEngineError> engineError(Body body) {
    try {
        body();
    } catch (const RAWEngineError& error) {
        return error;
    }
    return std::nullopt;
}

class HostileFiles : public ::testing::TestWithParam<std::tuple<Kind, Damage>> {};

// Runs one kind with one damage through the engine's entry points. Full decode, scaled decode and
// preview must all fail with the same error; capabilities may still succeed for a bitmap whose
// header can be read.
TEST_P(HostileFiles, GiveTheDocumentedError) {
    const auto& [kind, damage] = GetParam();
    fixtures::TemporaryFolder folder;
    const std::string name = std::string("photo.") + kind.extension;
    const auto path = folder / name;
    fixtures::writeFile(path, damage.apply(kind.make(folder)));
    const bool raw = CoreImageRAWEngine::isRAW(path);
    // The error carries the bare file name, not the path, and its type follows from isRAW: a
    // damaged photo.dng gives unsupportedCamera, a damaged photo.png gives unreadable.
    const auto expected = raw ? RAWEngineError::unsupportedCamera(name) : RAWEngineError::unreadable(name);
    CoreImageRAWEngine engine(4);
    const veldra::EditRecipe recipe;
    EXPECT_EQ(engineError([&] { engine.decode(path, recipe, 1, RenderQuality::full); }), expected);
    EXPECT_EQ(engineError([&] { engine.decode(path, recipe, 0.2, RenderQuality::preview); }), expected);
    EXPECT_EQ(engineError([&] { engine.decodeForPreview(path, recipe, 0.3, RenderQuality::interactive); }), expected);
    // Stays empty if the call throws, which is how the branches below tell an answer from an
    // error.
    std::optional<SourceCapabilities> capabilities;
    const auto capabilitiesError = engineError([&] { capabilities = engine.capabilities(path); });
    // A RAW file gets no allowance for a readable header, whatever the damage entry says.
    if (raw || damage.bitmaps == Expect::error) {
        EXPECT_EQ(capabilitiesError, expected);
        EXPECT_FALSE(engine.canDecode(path));
    } else if (capabilities) {
        // Answered from the header, which is intact.
        EXPECT_TRUE(capabilities->pixelSize == (platform::image::Size{64, 48}) ||
                    capabilities->pixelSize == (platform::image::Size{16000, 16000}));
        EXPECT_TRUE(engine.canDecode(path));
    } else {
        // No answer came, so the call must have thrown, and with the same error as decoding.
        EXPECT_EQ(capabilitiesError, expected);
    }
    // Asked of RAW names only; the point is the middle of the image in relative coordinates.
    if (raw) {
        EXPECT_EQ(engineError([&] { engine.neutralWhiteBalance(path, {0.5, 0.5}, recipe); }), expected);
    }
}

// Five kinds times five damages give 25 tests. The generator names them like jpeg_cutAtHalf;
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryReader, HostileFiles, ::testing::Combine(::testing::ValuesIn(kinds), ::testing::ValuesIn(damages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A file named as another type: bitmaps are known by their content, RAW files by their name.
TEST(HostileFiles, WrongExtensions) {
    fixtures::TemporaryFolder folder;
    CoreImageRAWEngine engine(4);
    const veldra::EditRecipe recipe;
    for (const Kind& kind : kinds) {
        const auto bytes = kind.make(folder);
        for (const Kind& other : kinds) {
            // Both loops walk the same array by reference, so comparing addresses is enough to
            // skip a kind's own extension.
            if (&other == &kind) {
                continue;
            }
            const std::string name = std::string(kind.name) + "." + other.extension;
            const auto path = folder / name;
            fixtures::writeFile(path, bytes);
            const bool rawBytes = std::string(kind.name) == "dng";
            const bool rawName = CoreImageRAWEngine::isRAW(path);
            // Bitmap content under another bitmap's extension, such as jpeg.png, must decode as if
            // it were named correctly.
            if (!rawBytes && !rawName) {
                EXPECT_NO_THROW(engine.decode(path, recipe, 1, RenderQuality::full)) << name;
                EXPECT_TRUE(engine.canDecode(path)) << name;
                continue;
            }
            // The name decides the error: JPEG bytes in jpeg.dng give unsupportedCamera, while DNG
            // bytes in dng.jpg give unreadable.
            const auto expected = rawName ? RAWEngineError::unsupportedCamera(name) : RAWEngineError::unreadable(name);
            EXPECT_EQ(engineError([&] { engine.decode(path, recipe, 1, RenderQuality::full); }), expected) << name;
            EXPECT_EQ(engineError([&] { engine.capabilities(path); }), expected) << name;
            EXPECT_FALSE(engine.canDecode(path)) << name;
        }
    }
}

// Bytes changed at random in every kind of file: each call decodes or fails with the engine's error.
TEST(HostileFiles, RandomDamageOnlyEverGivesTheEnginesError) {
    fixtures::TemporaryFolder folder;
    // A fixed seed, so that a failing round can be reproduced. The generator runs on across rounds
    // and kinds, which means that changing the order of kinds or the number of rounds changes the
    // later damage.
    std::mt19937 random(23);
    CoreImageRAWEngine engine(1);
    const veldra::EditRecipe recipe;
    for (const Kind& kind : kinds) {
        const auto whole = kind.make(folder);
        const auto path = folder / (std::string("damaged.") + kind.extension);
        for (int round = 0; round < 60; ++round) {
            // The damage starts from the whole file each round and does not pile up. The path
            // stays the same within a kind, so one engine meets new content under a name it has
            // already seen.
            fixtures::writeFile(path, fixtures::randomlyDamaged(whole, random));
            // An engine error is an accepted outcome; another standard exception is recorded with
            // its kind and round, and the loop goes on to the next.
            auto tolerated = [&](auto body) {
                try {
                    body();
                } catch (const RAWEngineError&) {
                } catch (const std::exception& other) {
                    ADD_FAILURE() << kind.name << " round " << round << ": " << other.what();
                }
            };
            // Left outside the tolerant wrapper: canDecode has to answer with a bool, so even the
            // engine's own error would end the test here.
            engine.canDecode(path);
            tolerated([&] { engine.capabilities(path); });
            tolerated([&] {
                // Odd rounds decode at full scale, even ones at 0.3.
                const auto decoded = engine.decode(path, recipe, round % 2 ? 1.0 : 0.3, RenderQuality::preview);
                // Reading the pixels matters too, since a failure could surface only when the
                // image is rendered.
                decoding_support::render(decoded.image);
            });
        }
    }
}

} // namespace
