// The texts of the sheet's pickers. Every "None" shares one catalogue entry.

#include <QCoreApplication>

#include "VodazVivo/export-sheet/ExportSheetModel.h"

namespace vodaz {

namespace {

// Leaving out the comment passes a null pointer, which Qt treats as no disambiguation. Such a text
// shares its entry with any other use of the same words in this context that has no comment
// either.
QString text(const char* source, const char* comment = nullptr) {
    return QCoreApplication::translate("ExportSheet", source, comment);
}

// Sharpening, watermark kind and metadata policy all take their "None" from here. The comment is
// part of the lookup key, so although it speaks of a crop, editing it would detach the translation
// for all three.
QString none() { return text("None", "No crop"); }

} // namespace

// The three static overloads are chosen by the enumeration type of the argument. The results are
// for display only; the untranslated names of these choices are in the EnumCases tables of the
// header.
QString ExportSheetModel::title(SizeChoice choice) {
    switch (choice) {
    case SizeChoice::original: return text("Original Size");
    // The percentages bypass the catalogue, so they look the same in every language and cost no
    // lookup.
    case SizeChoice::half: return QStringLiteral("50%");
    case SizeChoice::quarter: return QStringLiteral("25%");
    case SizeChoice::longEdge: return text("Long Edge");
    case SizeChoice::shortEdge: return text("Short Edge");
    case SizeChoice::fitWithin: return text("Fit Within", "Export size: fit within a width and height");
    case SizeChoice::megapixels: return text("Megapixels", "Export size: total pixel count in millions");
    }
    return {};
}

QString ExportSheetModel::title(SharpeningChoice choice) {
    switch (choice) {
    case SharpeningChoice::none: return none();
    case SharpeningChoice::screen: return text("Screen", "Output sharpening for viewing on a screen");
    case SharpeningChoice::matte: return text("Matte Paper", "Output sharpening for printing on matte paper");
    case SharpeningChoice::glossy: return text("Glossy Paper", "Output sharpening for printing on glossy paper");
    }
    return {};
}

QString ExportSheetModel::title(WatermarkKind kind) {
    switch (kind) {
    case WatermarkKind::none: return none();
    case WatermarkKind::text: return text("Text", "Watermark kind: text");
    case WatermarkKind::image: return text("Image", "Watermark kind: an image file such as a logo");
    }
    return {};
}

// In ExportSheetModel's own member functions an unqualified title finds the static members and
// stops there, so a call to these free overloads has to be written vodaz::title. Code outside this
// namespace must qualify them too, because the argument's type belongs to tessaly.
QString title(tessaly::ExportLook look) {
    switch (look) {
    // The comment holds a typographic apostrophe as a raw character, and it is part of the key.
    // Saving the file in another encoding, or typing a straight apostrophe, would miss the stored
    // translation.
    case tessaly::ExportLook::edits: return text("Edited", "Quick Convert look: with the user’s edits");
    case tessaly::ExportLook::original: return text("Original", "Quick Convert look: as shot, without edits");
    }
    return {};
}

QString title(tessaly::MetadataPolicy policy) {
    using P = tessaly::MetadataPolicy;
    switch (policy) {
    case P::all: return text("All", "Export metadata: everything");
    case P::allExceptLocation: return text("All Except Location", "Export metadata");
    case P::allExceptCameraAndLocation:
        return text("All Except Camera and Location",
                    "Export metadata: without make, model, lens and serial numbers, and without GPS");
    case P::copyrightOnly: return text("Copyright Only", "Export metadata");
    case P::none: return none();
    }
    return {};
}

QString title(tessaly::OutputSharpening::Amount amount) {
    using A = tessaly::OutputSharpening::Amount;
    switch (amount) {
    case A::low: return text("Low", "Output sharpening amount");
    case A::standard: return text("Standard", "Output sharpening amount");
    case A::high: return text("High", "Output sharpening amount");
    }
    return {};
}

// The titles name both axes where the enumerator names only one edge: left becomes "Center Left"
// and top becomes "Top Center". The plain "Center" is thus left for the middle position alone.
QString title(tessaly::Watermark::Position position) {
    using P = tessaly::Watermark::Position;
    switch (position) {
    case P::topLeft: return text("Top Left", "Watermark position");
    case P::top: return text("Top Center", "Watermark position");
    case P::topRight: return text("Top Right", "Watermark position");
    case P::left: return text("Center Left", "Watermark position");
    case P::center: return text("Center", "Watermark position");
    case P::right: return text("Center Right", "Watermark position");
    case P::bottomLeft: return text("Bottom Left", "Watermark position");
    case P::bottom: return text("Bottom Center", "Watermark position");
    case P::bottomRight: return text("Bottom Right", "Watermark position");
    }
    // As in the functions above, a value without a case gives a null string, so a new position
    // needs a title here to avoid a blank picker entry.
    return {};
}

} // namespace vodaz
