#pragma once

// What the output operations of the application model share inside their source files.

#include <filesystem>
#include <memory>
#include <system_error>

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz::outputs {

// The long edge of the picture that output mattes are segmented from.
inline constexpr double segmentationLongEdge = 1024;

inline bool fileExists(const std::filesystem::path& url) {
    std::error_code error;
    return std::filesystem::exists(url, error);
}

// An editor with unsaved changes writes them now, so that outputs see them.
inline void saveEditorNow(const std::shared_ptr<EditorSession>& editor) {
    if (editor && editor->saveStatus().hasUnsavedChanges) editor->save();
}

// A future that has ended.
inline QFuture<void> finished() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

// Runs the flow on its own; the future ends with it, whatever it throws.
inline QFuture<void> started(QCoro::Task<> flow) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto future = promise->future();
    [](QCoro::Task<> flow, std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<> {
        try {
            co_await flow;
        } catch (...) {
        }
        promise->finish();
    }(std::move(flow), promise);
    return future;
}

} // namespace vodaz::outputs
