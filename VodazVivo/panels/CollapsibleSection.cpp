/*
 * Stacks a bold header button over a body widget, which it takes over as its child, and starts
 * collapsed. The arrow and the body's visibility are set together in setExpanded, from the same
 * flag.
 */
#include "VodazVivo/panels/CollapsibleSection.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace vodaz {

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* body, QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), body_(body) {
    header_->setText(title);
    header_->setAutoRaise(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = header_->font();
    bold.setBold(true);
    header_->setFont(bold);
    // A request: the section changes when its owner calls setExpanded.
    connect(header_, &QToolButton::clicked, this, [this] { Q_EMIT expansionRequested(!expanded_); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(header_);
    body_->setParent(this);
    layout->addWidget(body_);
    // Set to true so that the call below counts as a change; otherwise setExpanded would return
    // early, leaving the arrow unset and the body visible.
    expanded_ = true;
    setExpanded(false);
}

void CollapsibleSection::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    body_->setVisible(expanded);
}

} // namespace vodaz
