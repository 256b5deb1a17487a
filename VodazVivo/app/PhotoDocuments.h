#pragma once

// How the application model writes a photo's edit document outside the editor session: the
// annotation changes and the batch edits start from the same document and store it the same way.

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "recipe/RecipeDocument.h"

namespace vodaz {

class AppModel;
class EditorSession;

// The editor session once it has loaded its photo: only then is the edit of that photo its own.
// Before, and after a failed load, the photo's documents hold it and take its changes.
std::shared_ptr<EditorSession> loadedEditor(const AppModel& model);

// The document a change starts from: the photo's kept unsaved document, else its stored one,
// else a new one with the neutral recipe and default annotations. Throws the store's read error.
veldra::RecipeDocument documentToChange(const AppModel& model, const std::filesystem::path& url);

// Saves beside the photo unless it is on protected media; after a save the kept unsaved
// document is dropped and the library shows the saved one. Throws the store's error and then
// leaves the kept documents and the library as they were.
void writeDocument(AppModel& model, const std::filesystem::path& url, const veldra::RecipeDocument& document);

// Saves many photos' documents as writeDocument saves each, with the flushes to disk shared.
// Returns each photo's error in order, none for a photo saved; a photo whose save failed keeps
// its kept document and library entry.
using PhotoDocument = std::pair<std::filesystem::path, veldra::RecipeDocument>;
std::vector<std::exception_ptr> writeDocuments(AppModel& model, const std::vector<PhotoDocument>& documents);

} // namespace vodaz
