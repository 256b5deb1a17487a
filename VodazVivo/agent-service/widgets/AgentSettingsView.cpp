/*
 * Builds the pane's fixed widgets once and lets one `refresh()` fill them from the settings model.
 * User clicks go to the model, its `changed()` signal comes back, and `refresh()` reads everything
 * anew, so no handler updates a label itself. The set-up instructions are the exception to the
 * fixed layout: they are torn down and rebuilt when the chosen client differs from the one they
 * were built for. Copy buttons are matched to the model's code blocks by their index.
 */
#include "VodazVivo/agent-service/widgets/AgentSettingsView.h"

#include "VodazVivo/app/AppModel.h"
#include "platform/symbols/Symbols.h"
#include "platform/workspace/FileManager.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vodaz {

namespace {

// The platform's green, the colour of a live connection.
const QColor connectedGreen(52, 199, 89);

// Small, dimmed text that wraps. The font is scaled from the label's own, so a 10 pt font gives
// 8.5 pt, and the colour is a palette role and follows the theme.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Empties a layout together with its nested rows, leaving the layout itself usable.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // `deleteLater` waits for the event loop, and until then the widget is still a child
            // of the box. Without hiding it, the old instructions could show among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(inner);
        // For a widget this frees only the wrapper item. A nested layout is its own item, so this
        // deletes the row, which the call above has emptied first.
        delete item;
    }
}

} // namespace

// The model is a child of this widget and goes away with it. The start callback holds the
// application model through a QPointer and does nothing once that is destroyed. Every widget that
// `refresh()` touches has to exist before its first call at the end.
AgentSettingsView::AgentSettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      settings_(new AgentSettingsModel(model.agent(), model.clock(),
                                       [model = QPointer<AppModel>(&model)] {
                                           if (model) model->agent().start(*model);
                                       },
                                       this)) {
    auto* layout = new QVBoxLayout(this);

    auto* access = new QGroupBox(this);
    auto* accessLayout = new QVBoxLayout(access);
    enabled_ = new QCheckBox(tr("Allow AI agents to use Vodaz"), access);
    enabled_->setChecked(settings_->enabled());
    // Only the user's flip acts; showing the pane starts or stops nothing.
    connect(enabled_, &QCheckBox::clicked, this, [this](bool on) { settings_->setEnabled(on); });
    accessLayout->addWidget(enabled_);

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(new QLabel(tr("Status"), access), 0, Qt::AlignTop);
    statusRow->addStretch();
    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    statusIcon_ = new QLabel(access);
    statusTitle_ = new QLabel(access);
    // Client labels come from the peer: never rich text.
    statusTitle_->setTextFormat(Qt::PlainText);
    titleRow->addStretch();
    titleRow->addWidget(statusIcon_);
    titleRow->addWidget(statusTitle_);
    statusColumn->addLayout(titleRow);
    statusNote_ = caption(tr("An agent that was already running appears after its first request."), access);
    statusNote_->setAlignment(Qt::AlignRight);
    statusColumn->addWidget(statusNote_);
    // A widget of its own around the three labels, so that `refresh()` can show or hide the whole
    // line at once.
    lastUsed_ = new QWidget(access);
    auto* lastUsedLayout = new QHBoxLayout(lastUsed_);
    lastUsedLayout->setContentsMargins(0, 0, 0, 0);
    // The spaces between the parts are in the texts themselves, as in "Last used " and ", 2
    // minutes ago". Any layout spacing would be added to them.
    lastUsedLayout->setSpacing(0);
    lastUsedPrefix_ = caption(tr("Last used "), lastUsed_);
    lastUsedTool_ = caption({}, lastUsed_);
    // Replaces the reduced font that `caption` set; only the tool's name is in fixed pitch.
    lastUsedTool_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lastUsedTime_ = caption({}, lastUsed_);
    lastUsedLayout->addStretch();
    lastUsedLayout->addWidget(lastUsedPrefix_);
    lastUsedLayout->addWidget(lastUsedTool_);
    lastUsedLayout->addWidget(lastUsedTime_);
    statusColumn->addWidget(lastUsed_);
    statusRow->addLayout(statusColumn);
    accessLayout->addLayout(statusRow);
    accessLayout->addWidget(
        caption(tr("AI agents such as Claude Code can use Vodaz over MCP while this is on."), access));
    accessLayout->addSpacing(4);
    accessLayout->addWidget(caption(tr("Photos and previews an agent reads are sent to that agent’s AI provider."), access));
    layout->addWidget(access);

    auto* connectBox = new QGroupBox(tr("Connect an Agent"), this);
    auto* connectLayout = new QVBoxLayout(connectBox);
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    clients_ = new QButtonGroup(this);
    clients_->setExclusive(true);
    for (const AgentClient client : allAgentClients()) {
        auto* segment = new QPushButton(title(client), connectBox);
        segment->setCheckable(true);
        segment->setAccessibleDescription(tr("Agent"));
        // The button's id is the enumerator's number, from 0 for Claude Code to 3 for the last
        // one. The click handler and `refresh()` both cast by this rule. Qt keeps -1 for "assign
        // an id", so no enumerator may have that value.
        clients_->addButton(segment, static_cast<int>(client));
        picker->addWidget(segment);
    }
    picker->addStretch();
    // `idClicked` comes from a click and not from `setChecked`, so the selection made in
    // `refresh()` does not write the setting again.
    connect(clients_, &QButtonGroup::idClicked, this,
            [this](int id) { settings_->setClient(static_cast<AgentClient>(id)); });
    connectLayout->addLayout(picker);
    instructions_ = new QVBoxLayout;
    connectLayout->addLayout(instructions_);
    layout->addWidget(connectBox);
    layout->addStretch();

    connect(settings_, &AgentSettingsModel::changed, this, &AgentSettingsView::refresh);
    // Fills in the first state. `builtClient_` is still empty and differs from any client, so this
    // call also builds the instructions.
    refresh();
}

// Can run at any time and as often as wanted, since it only reads the model. Setting the check box
// here does not emit `clicked`, so it cannot switch access on or off.
void AgentSettingsView::refresh() {
    enabled_->setChecked(settings_->enabled());
    const auto status = settings_->status();
    statusTitle_->setText(settings_->statusTitle());
    statusTitle_->setForegroundRole(status == AgentSettingsModel::Status::connected ? QPalette::WindowText
                                                                                    : QPalette::PlaceholderText);
    // While access is off the icon is hidden and its last pixmap is left in place; the two other
    // states each set their own before it is seen.
    statusIcon_->setVisible(status != AgentSettingsModel::Status::off);
    if (status == AgentSettingsModel::Status::waiting)
        statusIcon_->setPixmap(platform::symbols::pixmap("circle.dotted", QSize(14, 14), devicePixelRatioF(),
                                                         palette().color(QPalette::PlaceholderText)));
    else if (status == AgentSettingsModel::Status::connected)
        statusIcon_->setPixmap(
            platform::symbols::pixmap("checkmark.circle.fill", QSize(14, 14), devicePixelRatioF(), connectedGreen));
    statusNote_->setVisible(status == AgentSettingsModel::Status::waiting);
    const auto lastUse = settings_->lastUse();
    lastUsed_->setVisible(lastUse.has_value());
    if (lastUse) {
        lastUsedTool_->setText(lastUse->first);
        lastUsedTime_->setText(QStringLiteral(", ") + lastUse->second);
    }
    if (auto* segment = clients_->button(static_cast<int>(settings_->client()))) segment->setChecked(true);
    // Rebuilding only for another client keeps the labels, and a text selection in them, through
    // the 30-second refreshes. It has to come before the loop below, which labels the buttons that
    // now exist.
    if (builtClient_ != settings_->client()) buildInstructions();
    for (std::size_t index = 0; index < copyButtons_.size(); ++index)
        copyButtons_[index]->setText(settings_->isCopied(index) ? tr("Copied") : tr("Copy"));
}

void AgentSettingsView::buildInstructions() {
    clear(instructions_);
    // The buttons are about to be deleted by the event loop, so the pointers to them are dropped
    // at once.
    copyButtons_.clear();
    builtClient_ = settings_->client();
    // `instructions_` sits inside the layout of the "Connect an Agent" box, so this is that box.
    // It becomes the parent of the new widgets.
    QWidget* box = instructions_->parentWidget();
    for (const auto& element : settings_->instructions()) {
        switch (element.kind) {
        case AgentSettingsModel::Element::Kind::step: {
            auto* step = new QLabel(element.text, box);
            step->setTextFormat(Qt::PlainText);
            step->setWordWrap(true);
            instructions_->addWidget(step);
            break;
        }
        case AgentSettingsModel::Element::Kind::code: {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* code = new QLabel(element.text, box);
            code->setObjectName(QStringLiteral("codeBlock"));
            code->setTextFormat(Qt::PlainText);
            code->setWordWrap(true);
            code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            code->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            // Commands, paths and JSON read left to right even when the interface language runs
            // right to left.
            code->setLayoutDirection(Qt::LeftToRight);
            code->setMargin(8);
            code->setAutoFillBackground(true);
            code->setBackgroundRole(QPalette::AlternateBase);
            code->setStyleSheet(QStringLiteral("QLabel#codeBlock { border-radius: 6px; }"));
            row->addWidget(code, 1, Qt::AlignTop);
            // The number of buttons so far is this block's place among the code blocks. With two
            // blocks they get 0 and 1, the numbers the model uses for its marks.
            const std::size_t index = copyButtons_.size();
            auto* copy = new QPushButton(tr("Copy"), box);
            copy->setToolTip(tr("Copy to the clipboard"));
            // The text is captured by value, because the element belongs to a list that ends with
            // the loop. `markCopied` emits `changed()`, and `refresh()` then turns this button's
            // label to "Copied".
            connect(copy, &QPushButton::clicked, this, [this, index, text = element.text] {
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(text);
                settings_->markCopied(index);
            });
            copyButtons_.push_back(copy);
            row->addWidget(copy, 0, Qt::AlignTop);
            instructions_->addLayout(row);
            break;
        }
        case AgentSettingsModel::Element::Kind::claudeDesktopConfigButton: {
            // Read once while building and captured by the click handler. A file created later
            // changes neither the note nor the click until the instructions are built again, for
            // instance after choosing another client and coming back.
            const auto config = settings_->claudeDesktopConfig();
            auto* show = new QPushButton(tr("Show Configuration File in File Manager"), box);
            show->setEnabled(config.folderExists);
            connect(show, &QPushButton::clicked, this, [config] {
                // An existing file is shown in its folder. If only the folder exists, the folder
                // is opened, and if that is missing too the button is disabled.
                if (config.fileExists) {
                    auto manager = std::make_shared<platform::workspace::FileManager>();
                    auto reveal = manager->showItem(config.file);
                } else {
                    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(config.file.parent_path())));
                }
            });
            instructions_->addWidget(show, 0, Qt::AlignLeft);
            if (!config.note.isEmpty()) instructions_->addWidget(caption(config.note, box));
            break;
        }
        }
    }
}

} // namespace vodaz
