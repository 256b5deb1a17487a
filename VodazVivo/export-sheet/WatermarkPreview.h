#pragma once

// The small picture of the watermark drawn on the first source photo: the mark composited over
// the photo's 480-pixel thumbnail off the main thread, in 8-bit sRGB. Only the latest input's
// picture is ever shown; a run whose input was replaced is dropped. Main thread.

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "Tessaly/export/Watermark.h"
#include "VodazVivo/library/ThumbnailLoader.h"

namespace vodaz {

class WatermarkPreview final : public QObject {
    Q_OBJECT

public:
    using Picture = ThumbnailLoader::Image;

    struct Input {
        std::filesystem::path url;
        std::optional<tessaly::Watermark> watermark;
        friend bool operator==(const Input&, const Input&) = default;
    };

    static constexpr int thumbnailSize = 480;

    explicit WatermarkPreview(const ThumbnailLoader& loader, QObject* parent = nullptr);

    // Starts a new picture when the input differs from the last one.
    void setInput(Input input);
    const std::optional<Input>& input() const { return input_; }
    // Nothing until the first picture arrives; the last one stays while the next is made.
    const Picture& picture() const { return picture_; }

    // The thumbnail with the mark over it; nothing when the mark cannot be drawn. Blocking: any thread.
    static Picture composite(const Picture& thumbnail, const std::optional<tessaly::Watermark>& watermark);

Q_SIGNALS:
    void pictureChanged();

private:
    QCoro::Task<> make(Input input, std::uint64_t generation);

    const ThumbnailLoader& loader_;
    std::optional<Input> input_;
    std::uint64_t generation_ = 0;
    Picture picture_;
};

} // namespace vodaz
