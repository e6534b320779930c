/*
 * Shows one of three states below a ZIP listing: a button that starts an extraction, a progress
 * row with Cancel, or a notice of what was written. The widgets are built once, and refresh() sets
 * their visibility and text from AppController whenever it signals a change. extractFiles() is a
 * coroutine that asks for a folder, hands it to the controller and then places the keyboard focus.
 * The panel itself stores no progress or result, so the controller must outlive it.
 */
#include "ui/ExtractPanel.h"

#include "core/AppController.h"
#include "core/FileAccess.h"
#include "services/Localization.h"
#include "ui/NoticeBox.h"
#include "ui/ScreenParts.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ferro::ui {

ExtractPanel::ExtractPanel(core::AppController& controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("extractPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_extractButton = new QPushButton(this);
    m_extractButton->setObjectName(QStringLiteral("extractButton"));
    connect(m_extractButton, &QPushButton::clicked, this, [this] { reportFailures(extractFiles()); });
    layout->addWidget(m_extractButton, 0, Qt::AlignLeading);

    m_running = new QWidget(this);
    auto* running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    m_current = makeMuted(m_running, QStringLiteral("extractingLine"));
    running->addWidget(m_current);
    auto* barRow = new QHBoxLayout;
    m_progress = new QProgressBar(m_running);
    m_progress->setObjectName(QStringLiteral("extractProgress"));
    // The bar counts thousandths, the scale refresh() converts the controller's fraction to.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    barRow->addWidget(m_progress, 1);
    m_cancelButton = new QPushButton(m_running);
    m_cancelButton->setObjectName(QStringLiteral("cancelExtractButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { m_controller.cancelExtraction(); });
    barRow->addWidget(m_cancelButton);
    running->addLayout(barRow);
    layout->addWidget(m_running);

    m_done = new QWidget(this);
    auto* done = new QHBoxLayout(m_done);
    done->setContentsMargins(0, 0, 0, 0);
    m_doneNotice = new NoticeBox(QString(), NoticeBox::Kind::notice, m_done);
    m_doneNotice->setObjectName(QStringLiteral("extractedNotice"));
    done->addWidget(m_doneNotice, 1);
    m_openButton = new QPushButton(m_done);
    m_openButton->setObjectName(QStringLiteral("openFolderButton"));
    // The folder is read at the click, not captured here, so the button opens that of the current
    // result and does nothing when there is none.
    connect(m_openButton, &QPushButton::clicked, this, [this] {
        if (const auto& extracted = m_controller.extracted())
            QDesktopServices::openUrl(QUrl::fromLocalFile(extracted->folder));
    });
    done->addWidget(m_openButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_done);

    connect(&m_controller, &core::AppController::changed, this, &ExtractPanel::refresh);
    // Sets the texts and, through refresh(), the first visibility, so every widget must exist by
    // now.
    retranslate();
}

void ExtractPanel::retranslate()
{
    m_extractButton->setText(ferro::tr("Extract files…"));
    m_cancelButton->setText(ferro::tr("Cancel"));
    m_openButton->setText(ferro::tr("Open folder"));
    refresh();
}

void ExtractPanel::refresh()
{
    const auto& result = m_controller.unlockResult();
    // Without an unlock result, or with one that lists no ZIP names, the whole panel is hidden.
    const bool listed = result && !result->zipNames.empty();
    const auto& extraction = m_controller.extraction();
    const auto& extracted = m_controller.extracted();
    setVisible(listed);
    m_extractButton->setVisible(!extraction);
    // Visible but disabled while the controller is busy without an extraction running.
    m_extractButton->setEnabled(!m_controller.busy());
    m_running->setVisible(extraction.has_value());
    if (extraction) {
        m_current->setText(extraction->name.isEmpty()
                               ? QString()
                               : ferro::tr("Extracting {name}…", {{QStringLiteral("name"), extraction->name}}));
        // Fractions are cut, not rounded: 0.4567 gives 456 of 1000.
        m_progress->setValue(static_cast<int>(extraction->fraction * 1000.0));
    }
    m_done->setVisible(extracted.has_value());
    if (extracted) {
        m_doneNotice->setText(extracted->files == 1 ? ferro::tr("1 file extracted.")
                                                    : ferro::tr("{count} files extracted.",
                                                                {{QStringLiteral("count"), extracted->files}}));
    }
    bringIntoViewWhenNew(extracted.has_value(), m_doneWasShown, m_done);
}

QCoro::Task<> ExtractPanel::extractFiles()
{
    // The panel can be destroyed during either wait, so after a co_await its members are reached
    // only through this pointer.
    QPointer<ExtractPanel> self(this);
    // Taken before the first wait, so the extraction can still start when the panel has gone but a
    // folder was chosen.
    core::AppController& controller = m_controller;
    const std::optional<QString> folder = co_await core::fileAccess().chooseFolder(chosenFolders().lockedFile);
    if (!folder) {
        if (self)
            self->m_extractButton->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    co_await controller.extract(*folder);
    if (!self)
        co_return;
    // The extract button is hidden while an extraction runs and loses the focus, so it is placed
    // again: on Open folder after a success, otherwise back on the extract button.
    if (controller.extracted())
        self->m_openButton->setFocus(Qt::OtherFocusReason);
    else
        self->m_extractButton->setFocus(Qt::OtherFocusReason);
}

}  // namespace ferro::ui
