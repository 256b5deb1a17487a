/*
 * Produces the texts of the name-conflict alert and the two Save as JPEG panels. The wording is
 * looked up under the "AppModel" translation context on each call, so a later language change
 * takes effect the next time a text is requested. File and folder names are inserted after the
 * lookup, which lets a translation reorder the placeholders.
 */
#include "VodazVivo/app/OutputPanels.h"

#include <QCoreApplication>

namespace vodaz {

namespace {

QString fileName(const std::filesystem::path& path) { return QString::fromStdString(path.filename().string()); }

} // namespace

// A trailing slash leaves a normalised path without a file name, so "/media/DCIM/" first steps up
// to "/media/DCIM" and gives "DCIM". The root has no name at all and falls back to the whole path,
// "/".
QString OutputPanels::displayName(const Path& folder) {
    auto path = folder.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    const auto name = path.filename().string();
    return QString::fromStdString(name.empty() ? path.string() : name);
}

QString OutputPanels::conflictMessage(const Path& destination) {
    // Both names go into a single arg call, which replaces the placeholders in one pass: a file
    // name that itself contains "%2" is not substituted again.
    return QCoreApplication::translate("AppModel", "A file named “%1” already exists in “%2”.",
                                       "Name-conflict alert: file name, folder name")
        .arg(fileName(destination), displayName(destination.parent_path()));
}

QString OutputPanels::conflictInformativeText() {
    return QCoreApplication::translate("AppModel", "The original photo isn’t changed.", "Name-conflict alert");
}

QString OutputPanels::keepBothTitle() { return QCoreApplication::translate("AppModel", "Keep Both", "Name-conflict alert button"); }
QString OutputPanels::replaceTitle() { return QCoreApplication::translate("AppModel", "Replace", "Name-conflict alert button"); }
QString OutputPanels::cancelTitle() { return QCoreApplication::translate("AppModel", "Cancel", "Name-conflict alert button"); }
QString OutputPanels::applyToAllTitle() { return QCoreApplication::translate("AppModel", "Apply to All", "Name-conflict alert check box"); }

QString OutputPanels::jpegFileName(const Path& photo) {
    // Only the last extension is dropped, so "IMG_1.edit.CR3" becomes "IMG_1.edit.jpg".
    return QString::fromStdString(photo.stem().string()) + QStringLiteral(".jpg");
}

QString OutputPanels::jpegDestinationMessage(const Path& photo) {
    return QCoreApplication::translate("AppModel",
                                       "“%1” is on a memory card or in a folder Vodaz can’t write to. Choose where "
                                       "to save the JPEG.",
                                       "Save as JPEG save panel message")
        .arg(fileName(photo));
}

QString OutputPanels::jpegFolderMessage() {
    return QCoreApplication::translate("AppModel", "Some photos are on a memory card or in a folder Vodaz can’t write to. Choose a folder for their "
                "JPEGs.",
                "Save as JPEG folder panel message");
}

QString OutputPanels::chooseTitle() { return QCoreApplication::translate("AppModel", "Choose", "Save as JPEG folder panel button"); }

} // namespace vodaz
