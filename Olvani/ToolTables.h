#pragma once

// Inside the catalogue: the tool tables, each a list of records with the argument that
// names the tool's photos beside them, so the photo-argument table comes from the same list.

#include <string>
#include <vector>

#include "Olvani/AgentToolCatalog.h"

namespace olvani::AgentToolCatalog::tables {

struct ToolEntry {
    AgentTool tool;
    std::string photoArgument;  // empty when the tool names no photos
};

ToolEntry entry(std::string name, std::string title, std::string description, JSONValue inputSchema, bool mutates,
                bool destructive, bool undoable, std::string photoArgument = {});

// Catalogue positions 1 to 12, 13 to 25 and 26 to 39: the core tools, in three tables.
std::vector<ToolEntry> stateQueryAndNavigationTools();
std::vector<ToolEntry> recipeMaskAndHistoryTools();
std::vector<ToolEntry> presetRatingOutputDeviceAndViewTools();
// Positions 40 and 41, and 42.
std::vector<ToolEntry> pointColorToolEntries();
std::vector<ToolEntry> assessmentToolEntries();

}  // namespace olvani::AgentToolCatalog::tables
