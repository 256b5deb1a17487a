/*
 * Turns a text identifier of the export sheet into the string shown in the current language. A
 * request goes through one switch, which pairs an English source text with a note on where it
 * appears, and a helper in the unnamed namespace looks that pair up in the application's
 * translations. Nothing is cached, so a text asked for after a language change comes back in the
 * new language, while strings already handed out stay as they were. The catalogue context is the
 * one the picker titles use too, so identical words in both places are told apart only by their
 * notes.
 */
#include "VodazVivo/export-sheet/ExportSheet.h"

#include <QCoreApplication>

namespace vodaz {

namespace {

// The comment is more than a hint for translators: Qt uses it as the disambiguation, so context,
// text and comment together form the lookup key. Rewording either argument detaches the existing
// translations of that entry.
QString localized(const char* text, const char* comment) {
    // Without a matching translation Qt returns the source text itself, so the sheet falls back to
    // English and not to an empty label. The source is read as UTF-8, which the escaped characters
    // in the literals below rely on.
    return QCoreApplication::translate("ExportSheet", text, comment);
}

} // namespace

// Callers can show the result as it is, since no text here holds a placeholder to fill in. Each
// call does a fresh lookup, so a sheet that must follow a language change has to ask again.
QString ExportSheet::text(Text text) {
    using T = Text;
    // Inside this function the parameter hides the method of the same name. The switch has no
    // default, which lets compilers that check enumeration switches warn when a new identifier has
    // no case.
    switch (text) {
    case T::headerNote:
        return localized("Saves new files with these settings. Originals are never changed.",
                         "Export sheet header note");
    case T::addPhotos: return localized("Add Photos\u2026", "Export sheet button");
    case T::addPhotosHelp:
        return localized("Add photos or folders. You can also drop files onto this window.", "Help of Add Photos");
    // The same words label the confirming button further down. The different comments keep two
    // entries, so a language may word the two buttons differently.
    case T::removeAll: return localized("Remove All", "Export sheet button that removes every photo");
    case T::dropPhotosHere: return localized("Drop Photos Here", "Export sheet without photos");
    case T::dropDescription:
        // The adjacent literals join into one source text before the lookup, so the trailing space
        // inside the quotes separates two words and belongs to the key. Moving the line break is
        // harmless as long as the joined text stays identical.
        return localized("Drop photos or folders here. JPEG, HEIF, PNG, TIFF and RAW files are supported. Originals "
                         "are never changed.",
                         "Export sheet without photos");
    case T::choosePhotos: return localized("Choose Photos\u2026", "Export sheet button without photos");
    case T::preset: return localized("Preset", "Export sheet picker");
    case T::presetFooter:
        return localized("These settings are ready to export. A preset is only a shortcut that fills them in.",
                         "Export sheet preset footer");
    case T::file: return localized("File", "Export sheet section");
    case T::format: return localized("Format", "Export sheet picker");
    case T::quality: return localized("Quality", "Export sheet slider");
    // One word says little out of context; the comment tells the translator that it marks an end
    // of the quality slider, where "smaller" has to pair with "better".
    case T::smaller: return localized("Smaller", "Lower end of the quality slider");
    case T::better: return localized("Better", "Upper end of the quality slider");
    case T::size: return localized("Size", "Export sheet picker");
    case T::saveTo: return localized("Save To", "Export sheet section");
    case T::folder: return localized("Folder", "Export sheet destination picker");
    case T::staleFolderWarning:
        return localized("The previously chosen folder is no longer available. Choose a folder, or files are saved "
                         "next to the originals.",
                         "Export sheet warning");
    case T::fileName: return localized("File Name", "Export sheet field");
    case T::example: return localized("Example", "Export sheet file name example");
    // The three token names are lower case, unlike the field labels around them, and their shared
    // comment marks them as file name tokens.
    case T::originalName: return localized("original name", "File name token");
    case T::numberWith4Digits: return localized("number with 4 digits", "File name token");
    case T::captureDate: return localized("capture date", "File name token");
    case T::cardNote:
        return localized("Some photos are on a memory card. Converted files are saved to your computer, never to "
                         "the card.",
                         "Export sheet note");
    case T::moreOptions: return localized("More Options", "Export sheet disclosure");
    case T::noCrop: return localized("None", "Crop choice without a crop");
    case T::crop: return localized("Crop", "Export sheet picker");
    case T::cropHelp:
        return localized("Crops from the center. The ratio follows each photo\u2019s orientation.", "Help of Crop");
    case T::look: return localized("Look", "Export sheet picker");
    case T::colorSpace: return localized("Color Space", "Export sheet picker");
    case T::metadata: return localized("Metadata", "Export sheet picker");
    case T::fromTheOriginal: return localized("From the original", "Placeholder of an export field");
    case T::copyright: return localized("Copyright", "Export sheet field");
    case T::creator: return localized("Creator", "Export sheet field");
    case T::outputSharpening: return localized("Output Sharpening", "Export sheet picker");
    case T::amount: return localized("Amount", "Export sheet picker");
    case T::resolutionHelp:
        return localized("Written to the file for printing. It doesn\u2019t change the pixel size.",
                         "Help of the resolution field");
    case T::resolutionPpi: return localized("Resolution (ppi)", "Export sheet field");
    case T::subfolderHelp:
        return localized("Puts each photo in a folder named after its capture date.", "Help of Subfolder");
    case T::subfolder: return localized("Subfolder", "Export sheet picker");
    case T::watermark: return localized("Watermark", "Export sheet picker");
    case T::watermarkNote:
        return localized("Drawn only into the exported files. Size and margin are a share of each file\u2019s short "
                         "edge.",
                         "Watermark note");
    case T::watermarkPlaceholder: return localized("\u00A9 Your Name", "Placeholder of the watermark text");
    case T::watermarkText: return localized("Text", "Watermark field");
    case T::systemFont: return localized("System Font", "Watermark font choice");
    case T::font: return localized("Font", "Watermark picker");
    case T::color: return localized("Color", "Watermark colour");
    case T::chooseImage: return localized("Choose\u2026", "Watermark image button");
    case T::imageRow: return localized("Image", "Watermark row");
    case T::position: return localized("Position", "Watermark picker");
    // Shares its source text with the size picker above. Only the comment separates this slider's
    // entry from that one, so the two comments must stay different.
    case T::watermarkSize: return localized("Size", "Watermark slider");
    case T::margin: return localized("Margin", "Watermark slider");
    case T::opacity: return localized("Opacity", "Watermark slider");
    case T::previewAccessibility:
        return localized("Preview of the watermark on the first photo", "Accessibility label");
    case T::previewRow: return localized("Preview", "Watermark row");
    case T::cancel: return localized("Cancel", "Export sheet button");
    case T::custom: return localized("Custom", "Export preset choice");
    case T::nextToOriginals: return localized("Next to Originals", "Export destination choice");
    case T::chooseFolder: return localized("Choose Folder\u2026", "Export destination choice");
    case T::watermarkImageHint:
        return localized("Choose an image for the watermark. A PNG keeps its transparency.", "Watermark hint");
    case T::removeAllTitle: return localized("Remove All Photos?", "Confirmation title");
    case T::removeAllMessage:
        return localized("They are only removed from this export. The files stay where they are.",
                         "Confirmation message");
    case T::confirmRemoveAll: return localized("Remove All", "Confirmation button");
    case T::cardAlertTitle: return localized("Can\u2019t Save to a Memory Card", "Alert title");
    case T::cardAlertMessage:
        // The program's name is written into the sentence and not inserted as an argument, so
        // changing it changes the key and needs new translations.
        return localized("Vodaz never writes to camera cards. Choose a folder on your computer or another drive.",
                         "Alert message");
    }
    // Reached only by a value that matches no case, such as a newly added identifier without a
    // text. The result is then a null string, which shows as a blank label.
    return {};
}

} // namespace vodaz
