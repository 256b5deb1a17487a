#include "VodazVivo/agent-service/AgentServer.h"

#include <set>

namespace vodaz {

AgentServer::AgentServer(QObject* parent) : QObject(parent) {}

std::vector<std::string> AgentServer::clientNames() const {
    std::set<std::string> names;
    for (const auto& [descriptor, label] : connections_)
        if (!label.empty()) names.insert(label);
    return {names.begin(), names.end()};
}

} // namespace vodaz

namespace vodaz {

void AgentServer::start(AppModel& model) {
    (void)model;
}

} // namespace vodaz
