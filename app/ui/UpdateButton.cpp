// The orange "Update" button of the header.
#include "ui/UpdateButton.h"

#include "services/Localization.h"
#include "services/UpdateCheck.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/UpdateDialog.h"

namespace ferro::ui {

UpdateButton::UpdateButton(QFuture<std::optional<QString>> pending, engine::Messenger& messenger, QWidget* parent)
    : QPushButton(parent), m_messenger(messenger)
{
    setObjectName(QStringLiteral("updateButton"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setIcon(ui::icon(QStringLiteral("cloud-download"), updateOrange(), 18));
    setStyleSheet(QStringLiteral("QPushButton#updateButton { color: %1; font-weight: 600;"
                                 " padding: 6px 10px; border: none; }")
                      .arg(updateOrange().name()));
    retranslate();
    // Takes no space until a newer version is known.
    hide();
    connect(this, &QPushButton::clicked, this, &UpdateButton::openDialog);
    // The continuation runs on this button's thread and is dropped with it.
    pending.then(this, [this](std::optional<QString> version) {
        if (version)
            showVersion(*version);
    });
}

void UpdateButton::retranslate()
{
    setText(ferro::tr("Update"));
    setAccessibleName(text());
}

void UpdateButton::showVersion(const QString& version)
{
    m_version = version;
    show();
}

void UpdateButton::openDialog()
{
    if (m_version.isEmpty())
        return;
    auto* dialog = new UpdateDialog(m_version, services::updateDownloadUrl(), m_messenger, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    emit dialogOpened();
}

}  // namespace ferro::ui
