/*
 * Builds photo actions that write a line of text to one shared list instead of doing the work, so
 * a test can compare the whole list with what it expects. Moving the selection and asking for the
 * selected photos go to the library model instead and leave no line. Presets, clipboard and batch
 * state are read from the recorder's fields at the moment of the call, so a test may change them
 * after the actions are built. The callbacks hold the recorder and the model by address, so both
 * must outlive them.
 */
#include "tests/libraryviews/LibraryGridTestSupport.h"

namespace libraryviews_tests {

namespace {

// Keeps the order of the input and joins bare file names with a comma and no space, so a
// comparison also checks the order in which photos were passed.
std::string names(const std::vector<std::filesystem::path>& urls) {
    std::string text;
    for (const auto& url : urls) text += (text.empty() ? "" : ",") + url.filename().string();
    return text;
}

const char* changeName(vodaz::PhotoActions::Change change) {
    switch (change) {
    case vodaz::PhotoActions::Change::rating: return "rating";
    case vodaz::PhotoActions::Change::setFlag: return "setFlag";
    case vodaz::PhotoActions::Change::unflag: return "unflag";
    case vodaz::PhotoActions::Change::colorLabel: return "colorLabel";
    }
    return "";
}

} // namespace

vodaz::PhotoActions RecordedActions::actions(vodaz::LibraryModel& library) {
    vodaz::PhotoActions a;
    // Copying or moving the recorder after this point leaves the callbacks writing to the old
    // object.
    auto* self = this;
    a.openPhoto = [self](const Path& url) { self->calls.push_back("openPhoto " + url.filename().string()); };
    // Records the full path, unlike openPhoto, so that folders with the same name in different
    // places can be told apart.
    a.openFolder = [self](const Path& url) { self->calls.push_back("openFolder " + url.string()); };
    a.chooseFolder = [self] { self->calls.push_back("chooseFolder"); };
    a.moveSelection = [&library](int offset) {
        const auto next = library.neighbor(library.focusedURL(), offset);
        // With no photo at that offset, both selection and focus stay as they are.
        if (!next) return;
        library.setSelection({*next});
        library.setFocusedURL(*next);
    };
    a.selectedPhotoURLs = [&library] { return library.selectedURLs(); };
    a.setRating = [self](auto change, const std::vector<Path>& urls, std::int64_t rating) {
        self->calls.push_back(std::string("setRating ") + changeName(change) + " " + std::to_string(rating) + " " +
                              names(urls));
    };
    a.setFlag = [self](auto change, const std::vector<Path>& urls, veldra::PhotoFlag flag) {
        self->calls.push_back(std::string("setFlag ") + changeName(change) + " " + std::to_string(int(flag)) + " " +
                              names(urls));
    };
    a.setColorLabel = [self](auto change, const std::vector<Path>& urls, veldra::ColorLabel label) {
        self->calls.push_back(std::string("setColorLabel ") + changeName(change) + " " + std::to_string(int(label)) +
                              " " + names(urls));
    };
    a.presets = [self] { return self->presets; };
    a.applyPreset = [self](const veldra::Preset& preset) { self->calls.push_back("applyPreset " + preset.name); };
    a.hasClipboard = [self] { return self->clipboard; };
    a.pasteSettings = [self] { self->calls.push_back("pasteSettings"); };
    a.autoAdjust = [self](bool landscape) { self->calls.push_back(landscape ? "autoAdjust landscape" : "autoAdjust"); };
    a.recoverDynamicRange = [self](double strength) {
        // The cast drops the fraction, so 49.9 is recorded as 49.
        self->calls.push_back("recoverDynamicRange " + std::to_string(int(strength)));
    };
    a.mergeToHDR = [self](std::vector<Path> urls, bool align, double deghosting) {
        // std::to_string gives six decimals: 0.5 with alignment reads "mergeToHDR a.jpg,b.jpg
        // aligned 0.500000".
        self->calls.push_back("mergeToHDR " + names(urls) + (align ? " aligned " : " ") + std::to_string(deghosting));
    };
    a.isBatchRunning = [self] { return self->batchRunning; };
    a.saveAsJPEG = [self](std::vector<Path> urls) { self->calls.push_back("saveAsJPEG " + names(urls)); };
    a.presentExport = [self](std::vector<Path> urls) { self->calls.push_back("presentExport " + names(urls)); };
    a.showInFileManager = [self](const Path& url) {
        self->calls.push_back("showInFileManager " + url.filename().string());
    };
    return a;
}

} // namespace libraryviews_tests
