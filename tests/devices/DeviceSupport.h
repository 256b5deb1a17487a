#pragma once

// Helpers of the device suite: the Qt application, waiting on its event loop, a fake source of
// volume events, calls held until the test releases them, and small volumes and shots.

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/workspace/VolumeEvents.h"
#include "tests/support/EventLoop.h"

namespace device_tests {

using Path = std::filesystem::path;
using test_support::waitUntil;

void ensureApplication();

// Lets work in Qt's pool finish and delivers what it posted. Hangs while a Gate holds a call.
void settle();

// How often a signal without arguments was sent from now on.
template <typename Object, typename Signal>
std::shared_ptr<int> countSignal(Object* object, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(object, signal, [count] { ++*count; });
    return count;
}

tessaly::MediaVolume volume(const Path& root, std::optional<std::int64_t> available = std::nullopt);

// A file of the card "/card/DCIM"; RAW unless a JPG.
tessaly::MediaFile file(const std::string& name, std::optional<tessaly::Date> date = std::nullopt,
                        std::int64_t size = 10);
// A shot of those files; one JPG by default.
tessaly::MediaItem item(const std::string& name, const std::vector<std::string>& extensions = {".JPG"});

// The test fires the events by hand through `handlers`.
class FakeVolumeEvents final : public platform::workspace::VolumeEvents {
public:
    struct State {
        int subscriptions = 0;
        Handlers handlers;
    };
    explicit FakeVolumeEvents(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void subscribe(Handlers handlers) override {
        ++state_->subscriptions;
        state_->handlers = std::move(handlers);
    }

private:
    std::shared_ptr<State> state_;
};

// Calls that wait until the test releases them, each with its own answer.
template <typename Result>
class Gate {
public:
    // The n-th call (from 0) answers `result` once released.
    void answer(int call, Result result) {
        std::lock_guard lock(mutex_);
        promises_[call].set_value(std::move(result));
    }
    Result wait() {
        std::shared_future<Result> future;
        {
            std::lock_guard lock(mutex_);
            future = promises_[calls_++].get_future().share();
        }
        return future.get();
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::promise<Result>> promises_;
    int calls_ = 0;
};

} // namespace device_tests
