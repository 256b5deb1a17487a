#pragma once

// What the agent server needs of the tools: the server knows them only through this face, so
// the service stays below the application model and the tools above it. The window installs
// the factory that makes the real toolbox; tests install scripted tools.

#include "Olvani/AgentResponse.h"
#include "Olvani/AgentToolCatalog.h"
#include "Olvani/JSONValue.h"

#include <QCoro/QCoroTask>

#include <string>
#include <vector>

namespace vodaz {

class AgentToolRunner {
public:
    virtual ~AgentToolRunner() = default;

    // Whether the call changes the photo the editor shows (or is one of the fixed cases that
    // get an undo step of the window anyway).
    virtual bool touchesEditorPhoto(const olvani::AgentTool& tool, const olvani::JSONValue& arguments) = 0;

    // Runs a catalogued tool whose arguments passed validation. Throws with the message the
    // agent receives.
    virtual QCoro::Task<std::vector<olvani::AgentContent>> call(std::string name, olvani::JSONValue arguments) = 0;
};

} // namespace vodaz
