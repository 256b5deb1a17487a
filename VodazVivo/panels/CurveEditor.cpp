/*
 * Turns pointer gestures on one channel's curve into edits of the session's recipe. Press, move
 * and release all go through change, which opens an interaction on its first call and writes the
 * whole point list back each time; commit then closes the interaction as one history step. A drag
 * commits on release, while a plain click leaves the interaction open under a timer. Anything that
 * starts another edit must therefore settle that held commit first.
 */
#include "VodazVivo/panels/CurveEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QCoreApplication>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

const auto toneCurvePath = VZ_KEY_PATH(veldra::EditRecipe, toneCurve);

std::string stepLabel() {
    //: History step
    return QCoreApplication::translate("CurveEditor", "Tone Curve").toStdString();
}

} // namespace

CurveEditor::CurveEditor(std::shared_ptr<EditorSession> session, veldra::CurveChannel channel,
                         Duration doubleClickInterval)
    : session_(std::move(session)), channel_(channel), doubleClickInterval_(doubleClickInterval) {}

// The held timer's callback captures this, so it has to be cancelled before the object goes.
CurveEditor::~CurveEditor() { runHeldCommit(); }

std::vector<veldra::CurvePoint> CurveEditor::points() const {
    return session_->observedValue(toneCurvePath, toneCurvePath).value()[channel_];
}

std::vector<double> CurveEditor::table() const {
    veldra::ToneCurve alone;
    // The points go into the rgb slot of an otherwise default curve, whichever channel they came
    // from, so the recipe's other curves can't enter the table.
    alone.rgb = points();
    return alone.lookupTable(veldra::CurveChannel::rgb, tableSize);
}

QPointF CurveEditor::position(const veldra::CurvePoint& point, QSizeF size) {
    return {point.x * size.width(), (1 - point.y) * size.height()};
}

veldra::CurvePoint CurveEditor::curvePoint(QPointF location, QSizeF size) {
    // An area without width or height gives 0 instead of a division by zero. In a 200 by 100 area,
    // (50, 25) becomes x 0.25 and y 0.75, since y grows upward on the curve.
    const double x = size.width() > 0 ? location.x() / size.width() : 0;
    const double y = size.height() > 0 ? 1 - location.y() / size.height() : 0;
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

std::optional<std::size_t> CurveEditor::hitTest(const std::vector<veldra::CurvePoint>& points, QPointF location,
                                                QSizeF size) {
    std::optional<std::size_t> nearest;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF drawn = position(points[i], size);
        const double distance = std::hypot(drawn.x() - location.x(), drawn.y() - location.y());
        // Strictly less, so the first of two equally near points wins. An empty list leaves the
        // distance infinite and ends as no hit.
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (nearestDistance < hitDistance) return nearest;
    return std::nullopt;
}

void CurveEditor::press(QPointF location, QSizeF size) {
    // Must come first: the previous click's interaction is still open, and change is about to
    // begin a new one.
    runHeldCommit();
    // A press while a gesture is open (a lost release) ends that one first.
    if (gestureActive_) {
        gestureActive_ = false;
        dragIndex_.reset();
        commit();
    }
    // Taken before change runs, because that call may already insert a point or move the one hit.
    before_ = session_->recipe().toneCurve[channel_];
    gestureActive_ = true;
    moved_ = false;
    start_ = location;
    change(location, size);
}

void CurveEditor::move(QPointF location, QSizeF size) {
    if (!gestureActive_) return;
    // Once set it stays set for the gesture, so a drag that returns to its start still counts as a
    // drag and commits without waiting.
    if (location != start_) moved_ = true;
    change(location, size);
}

void CurveEditor::release(QPointF location, QSizeF size) {
    if (!gestureActive_) return;
    if (location != start_) {
        moved_ = true;
        change(location, size);
    }
    gestureActive_ = false;
    dragIndex_.reset();
    if (moved_) {
        commit();
        return;
    }
    // A click: its commit waits, so that a double-click can still take it back.
    heldBefore_ = before_;
    // Until the timer fires, the click's edit is in the recipe but its interaction isn't closed.
    // The token is dropped before the commit, so runHeldCommit finds nothing left to commit.
    platform::dispatch::CancellationToken token = session_->clock()->after(doubleClickInterval_, [this] {
        heldCommit_.reset();
        commit();
    });
    heldCommit_ = token;
}

void CurveEditor::change(QPointF location, QSizeF size) {
    const veldra::CurvePoint p = curvePoint(location, size);
    std::vector<veldra::CurvePoint> list = session_->recipe().toneCurve[channel_];
    // Only the first call of a gesture lands here, since dragIndex_ is reset whenever a gesture
    // ends. It settles which point the rest of the drag moves.
    if (!dragIndex_) {
        session_->beginInteraction();
        if (const auto hit = hitTest(list, start_, size)) {
            dragIndex_ = hit;
        } else {
            list.push_back(p);
            std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
            // Sorting may have moved the new point, so its index is looked up again for the drag
            // to hold on to.
            const auto found = std::find(list.begin(), list.end(), p);
            if (found != list.end()) dragIndex_ = std::size_t(found - list.begin());
        }
    }
    // The list is read afresh on each call and may have become shorter than the dragged index.
    if (!dragIndex_ || *dragIndex_ >= list.size()) return;
    const std::size_t g = *dragIndex_;
    const std::size_t n = list.size();
    auto& point = list[g];
    // The first and last points move in y only. An inner point stays between its neighbours: with
    // those at 0.2 and 0.5, x is kept within 0.21 to 0.49, so dragging never changes the order and
    // dragIndex_ stays right.
    if (g != 0 && g != n - 1) {
        const double lower = list[g - 1].x + minimumGap;
        const double upper = list[g + 1].x - minimumGap;
        // Neighbours less than two gaps apart put upper below lower, which std::clamp doesn't
        // allow; the point then takes lower.
        point.x = std::clamp(p.x, lower, std::max(lower, upper));
    }
    point.y = p.y;
    session_->setCurvePoints(channel_, std::move(list));
}

void CurveEditor::doubleClick(QPointF location, QSizeF size) {
    if (heldCommit_) {
        // Take back what the first click of the double-click did.
        heldCommit_->cancel();
        heldCommit_.reset();
        // Restored before the commit, so the interaction closes on the list as it was before the
        // click. On an empty spot this removes the point the click added, and the hit test below
        // then finds nothing to delete.
        session_->setCurvePoints(channel_, heldBefore_);
        commit();
    }
    const auto list = points();
    const auto hit = hitTest(list, location, size);
    // The end points can't be removed. A hit implies a list that isn't empty, so size() - 1
    // doesn't wrap.
    if (!hit || *hit == 0 || *hit == list.size() - 1) return;
    veldra::EditRecipe copy = session_->recipe();
    auto changed = list;
    changed.erase(changed.begin() + std::ptrdiff_t(*hit));
    copy.toneCurve.setPoints(channel_, std::move(changed));
    session_->applyEdit(std::move(copy), QCoreApplication::translate("CurveEditor", "Remove Curve Point").toStdString());
}

void CurveEditor::adjust(std::size_t index, bool increment) {
    runHeldCommit();
    auto list = session_->recipe().toneCurve[channel_];
    if (index >= list.size()) return;
    // minimumGap serves here as the step in y, so 0.995 goes up to 1 and not beyond. x is left
    // alone, which keeps the order of the points.
    list[index].y = std::clamp(list[index].y + (increment ? minimumGap : -minimumGap), 0.0, 1.0);
    session_->beginInteraction();
    session_->setCurvePoints(channel_, std::move(list));
    commit();
}

void CurveEditor::commit() { session_->endInteraction(stepLabel()); }

void CurveEditor::runHeldCommit() {
    if (!heldCommit_) return;
    heldCommit_->cancel();
    heldCommit_.reset();
    commit();
}

QString CurveEditor::channelTitle(veldra::CurveChannel channel) {
    switch (channel) {
    case veldra::CurveChannel::rgb: return QStringLiteral("RGB");
    //: Tone curve channel
    case veldra::CurveChannel::red: return QCoreApplication::translate("CurveEditor", "Red");
    //: Tone curve channel
    case veldra::CurveChannel::green: return QCoreApplication::translate("CurveEditor", "Green");
    //: Tone curve channel
    case veldra::CurveChannel::blue: return QCoreApplication::translate("CurveEditor", "Blue");
    }
    return {};
}

QString CurveEditor::accessibleName() const {
    //: Accessibility label; the argument is RGB, Red, Green or Blue
    return QCoreApplication::translate("CurveEditor", "%1 point curve").arg(channelTitle(channel_));
}

QString CurveEditor::handleName(std::size_t index) {
    return QCoreApplication::translate("CurveEditor", "Curve point %1").arg(index + 1);
}

QString CurveEditor::handleValue(const veldra::CurvePoint& point) {
    // std::round takes halves away from zero.
    //: Accessibility value of a tone curve point
    return QCoreApplication::translate("CurveEditor", "Input %1, output %2")
        .arg(qint64(std::round(point.x * 100)))
        .arg(qint64(std::round(point.y * 100)));
}

} // namespace vodaz
