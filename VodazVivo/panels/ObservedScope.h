#pragma once

// The wrapper every panel puts around each wired row: it runs the row's content (reading the
// row's values from the session's observed-value registry) and runs it again only when one of
// the values it read last time changes. A change of one recipe value so refreshes only the
// rows that show it, never the whole panel.

#include <functional>
#include <vector>

#include <QMetaObject>
#include <QObject>

namespace vodaz {

class ObservedScope final : public QObject {
    Q_OBJECT

public:
    // Runs the content once at once.
    explicit ObservedScope(std::function<void()> content, QObject* parent = nullptr);
    ~ObservedScope() override;

    // Runs the content again and follows the values it read this time.
    void refresh();
    // How often the content ran: for tests and measurements.
    int refreshCount() const { return refreshCount_; }

Q_SIGNALS:
    void refreshed();

private:
    void disconnectAll();

    std::function<void()> content_;
    std::vector<QMetaObject::Connection> connections_;
    int refreshCount_ = 0;
};

} // namespace vodaz
