#pragma once

// A colour sampler for editor sessions that answers with a set colour, fails, or holds each
// answer until the test gives it, so a test can race a sample against the drag.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include "VodazVivo/session/EditorSession.h"

namespace pointcolor_tests {

class FakeSampler {
public:
    // The answer of every sample; none fails it.
    std::optional<veldra::ColorVector> color;
    // When set, each sample waits for answer().
    bool deferred = false;
    // Each sample's stage, in order.
    std::vector<tessaly::ColorSampleStage> stages;

    void install(vodaz::EditorSession& session) {
        session.setColorSampler([this](veldra::EditRecipe, platform::image::Point, tessaly::ColorSampleStage stage) {
            stages.push_back(stage);
            if (!deferred) return answered(color);
            auto promise = std::make_shared<QPromise<veldra::ColorVector>>();
            promise->start();
            waiting.push_back(promise);
            return later(promise->future());
        });
    }

    // Answers the index-th deferred sample: the colour, or a failure for none.
    void answer(std::size_t index, std::optional<veldra::ColorVector> answer) {
        auto& promise = *waiting.at(index);
        if (answer)
            promise.addResult(*answer);
        else
            promise.setException(std::make_exception_ptr(std::runtime_error("no colour")));
        promise.finish();
    }

private:
    static QCoro::Task<veldra::ColorVector> answered(std::optional<veldra::ColorVector> color) {
        if (!color) throw std::runtime_error("no colour");
        co_return *color;
    }
    static QCoro::Task<veldra::ColorVector> later(QFuture<veldra::ColorVector> future) {
        co_return co_await future;
    }

    std::vector<std::shared_ptr<QPromise<veldra::ColorVector>>> waiting;
};

} // namespace pointcolor_tests
