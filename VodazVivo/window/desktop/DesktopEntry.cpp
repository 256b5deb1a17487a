// Writes the desktop entry of Vodaz+: its MimeType lists every type the desktop's MIME database
// (shared-mime-info) knows by a file-name suffix that the photo file-type table opens.
//
// Usage: vodaz-desktop-entry <bindir> <output file>

#include <QCoreApplication>
#include <QMimeDatabase>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "Olvani/AgentEndpoint.h"
#include "Tessaly/processing/PhotoFileType.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <bindir> <output file>\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    std::set<std::string> types;
    for (const auto& type : QMimeDatabase().allMimeTypes()) {
        // Suffixes are shared across kinds ("cap" is also a packet capture): images only.
        if (!type.name().startsWith("image/")) continue;
        for (const auto& suffix : type.suffixes()) {
            if (tessaly::photoFileType("photo." + suffix.toStdString())) {
                types.insert(type.name().toStdString());
                break;
            }
        }
    }
    if (types.empty()) {
        std::fprintf(stderr, "%s: the MIME database knows none of the photo types\n", argv[0]);
        return 1;
    }
    std::string mimeTypes;
    for (const auto& type : types) mimeTypes += type + ";";

    const std::string identifier = olvani::AgentEndpoint::appBundleIdentifier;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.4\n"
        << "Name=Vodaz+\n"
        << "GenericName=Photo Editor\n"
        << "Comment=Develop RAW photos without changing the originals\n"
        << "Exec=" << argv[1] << "/" << olvani::AgentEndpoint::appExecutableName << " --edit %f\n"
        << "Icon=" << identifier << "\n"
        << "Terminal=false\n"
        << "StartupNotify=true\n"
        << "StartupWMClass=" << olvani::AgentEndpoint::appExecutableName << "\n"
        << "Categories=Graphics;2DGraphics;RasterGraphics;Photography;\n"
        << "MimeType=" << mimeTypes << "\n";
    out.close();
    return out ? 0 : 1;
}
