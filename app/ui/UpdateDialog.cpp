// The update offer: title, one paragraph, "Later" and "Download update".
#include "ui/UpdateDialog.h"

#include "services/Localization.h"
#include "services/UpdateCheck.h"

#include <ferro/engine/Messenger.h>

#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferro::ui {

// Builds the update popup and handles what its two buttons do. The constructor lays out the
// heading, the text and the buttons once, from strings translated at that moment. "Later" goes
// straight to reject, while the other button runs download(), which copies the address, closes
// with accept and then sends it through the messenger. showEvent places the popup over the
// parent's window whenever it is shown. The messenger is held by reference, so it must outlive the
// dialog.
UpdateDialog::UpdateDialog(const QString& version, const QUrl& downloadUrl, engine::Messenger& messenger,
                           QWidget* parent)
    : QDialog(parent), m_downloadUrl(downloadUrl), m_messenger(messenger)
{
    setObjectName(QStringLiteral("updateDialog"));
    // A popup takes every key and click while it is open, and a click beside
    // it closes it (reject), as a tap on a dialog's scrim would.
    setWindowFlags(Qt::Popup);
    setModal(true);
    // The selector must match the object name set above; naming the dialog this way keeps the
    // border and rounding off its labels and buttons.
    setStyleSheet(QStringLiteral("QDialog#updateDialog { background-color: palette(base);"
                                 " border: 1px solid palette(mid); border-radius: 12px; }"));
    const QString title = ferro::tr("Update available");
    setWindowTitle(title);
    setAccessibleName(title);
    // A top-level widget takes its direction from the application, not from its parent, so a
    // right-to-left parent has to be copied here.
    if (parent)
        setLayoutDirection(parent->layoutDirection());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("updateTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.35);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    column->addWidget(heading);

    // The version text comes from the server: plain text only.
    auto* body = new QLabel(ferro::tr("Version {v} is ready (you have {cur}). Download the new version and install it"
                                      " over this one; your data stays as it is.",
                                      QVariantMap{{QStringLiteral("v"), version},
                                                  {QStringLiteral("cur"), QString::fromLatin1(services::APP_VERSION)}}),
                            this);
    body->setObjectName(QStringLiteral("updateBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    // A word-wrapped label can shrink to a narrow, tall block; the minimum keeps the lines
    // readable.
    body->setMinimumWidth(320);
    column->addWidget(body);

    auto* buttons = new QHBoxLayout;
    // The stretch comes first, so it takes the spare width and pushes both buttons to the trailing
    // edge.
    buttons->addStretch(1);
    auto* later = new QPushButton(ferro::tr("Later"), this);
    later->setObjectName(QStringLiteral("laterButton"));
    later->setFlat(true);
    later->setAccessibleName(later->text());
    auto* download = new QPushButton(ferro::tr("Download update"), this);
    download->setObjectName(QStringLiteral("downloadButton"));
    download->setDefault(true);
    download->setAccessibleName(download->text());
    download->setStyleSheet(
        QStringLiteral("QPushButton#downloadButton { background-color: palette(highlight);"
                       " color: palette(highlighted-text); border: none; border-radius: 8px; padding: 8px 20px; }"));
    buttons->addWidget(later);
    buttons->addWidget(download);
    column->addLayout(buttons);

    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    connect(download, &QPushButton::clicked, this, &UpdateDialog::download);

    download->setFocus();
}

void UpdateDialog::showEvent(QShowEvent* event)
{
    if (QWidget* over = parentWidget() ? parentWidget()->window() : nullptr) {
        const QPoint centre = over->mapToGlobal(over->rect().center());
        // Works in screen coordinates, since a popup is a window of its own. With the centre at
        // (600, 400) and a 400 by 200 dialog, the corner lands at (400, 300). Moving before the
        // base call matters: QDialog::showEvent picks its own position only for a dialog that has
        // not been moved.
        move(centre - QPoint(width() / 2, height() / 2));
    }
    QDialog::showEvent(event);
}

void UpdateDialog::download()
{
    // Closing may delete the dialog: keep what the request needs first.
    engine::Messenger& messenger = m_messenger;
    const QString url = m_downloadUrl.toString();
    accept();
    // Whether the browser opened is neither awaited nor reported.
    messenger.invokeMethod(QStringLiteral("ferro/url_opener"), QStringLiteral("open"),
                           QVariantMap{{QStringLiteral("url"), url}});
}

}  // namespace ferro::ui
