#pragma once

// One collapsible section of the inspector's form: a header with a disclosure arrow and the
// panel's title over the panel's body. The header's click asks for a change through
// expansionRequested; the owner decides and calls setExpanded.

#include <QWidget>

class QToolButton;

namespace vodaz {

class CollapsibleSection final : public QWidget {
    Q_OBJECT

public:
    CollapsibleSection(const QString& title, QWidget* body, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton* header() const { return header_; }
    QWidget* body() const { return body_; }

Q_SIGNALS:
    void expansionRequested(bool expanded);

private:
    QToolButton* header_;
    QWidget* body_;
    bool expanded_ = false;
};

} // namespace vodaz
