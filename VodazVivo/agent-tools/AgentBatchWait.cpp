// The wait for the application's one batch job, shared by the tools that hand work to it.

#include <memory>

#include <QCoro/QCoroFuture>

#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"

namespace vodaz {

QCoro::Task<AgentToolbox::BatchResult> AgentToolbox::waitForBatch(std::optional<QString> errorBaseline) {
    // Held for the whole wait: the model may swap its controller meanwhile.
    const std::shared_ptr<BatchController> batch = model().batch();
    BatchResult result;
    if (!batch) co_return result;
    if (batch->isRunning()) {
        auto ending = batch->task();
        co_await ending;
    }
    model();  // gone meanwhile: the call ends cancelled
    result.title = batch->title().toStdString();
    result.completed = batch->completed();
    result.total = batch->total();
    result.cancelled = batch->wasCancelled();
    for (const auto& failure : batch->failures())
        result.failures.push_back((failure.fileName + QStringLiteral(": ") + failure.message).toStdString());
    for (const auto& output : batch->outputs()) result.outputs.push_back(output.string());
    result.skipped = batch->skippedCount();
    batch->dismiss();
    throwIfAppError(ToolCall{{}, std::move(errorBaseline)});
    co_return result;
}

} // namespace vodaz
