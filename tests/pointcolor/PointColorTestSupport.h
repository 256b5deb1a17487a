#pragma once

// A loaded editor session over a stored recipe, with a fake colour sampler.

#include <chrono>
#include <string>
#include <vector>

#include "tests/pointcolor/FakeSampler.h"
#include "tests/session/SessionTestSupport.h"

namespace pointcolor_tests {

using veldra::ColorVector;
using veldra::PointColor;
using vodaz::EditorSession;

inline const ColorVector orange{1.0, 0.25, 0.02};
inline const ColorVector blue{0.02, 0.1, 0.9};
inline const ColorVector grey{0.2, 0.2, 0.2};

// A point colour picked on the colour, with no shifts.
inline PointColor pickedOn(const ColorVector& color) { return PointColor(veldra::UUID(), color); }

class PointColorTest : public session_tests::SessionTest {
protected:
    void TearDown() override {
        if (session) finishRenders(*session);
        SessionTest::TearDown();
    }

    // Loads a session whose stored edit holds the point colours; the sampler is installed.
    void open(std::vector<PointColor> points = {}) {
        auto recipe = EditorSession::defaultRecipe(session_tests::bitmapCapabilities());
        recipe.pointColors = std::move(points);
        store().save(document(recipe), photo, true);
        session = makeSession(session_tests::bitmapCapabilities());
        load(*session);
        finishReads();
        clock->advance(std::chrono::seconds(1));
        finishRenders(*session);
        sampler.install(*session);
    }

    std::size_t steps() const { return session->history().entries().size(); }
    std::string lastLabel() const { return session->history().entries().back().label; }
    std::vector<veldra::UUID> ids() const {
        std::vector<veldra::UUID> result;
        for (const auto& point : session->recipe().pointColors) result.push_back(point.id);
        return result;
    }

    FakeSampler sampler;
    std::shared_ptr<EditorSession> session;
};

} // namespace pointcolor_tests
