// The header's offer of a newer version: an orange "Update" text button that
// takes no space until checkForUpdate() names a newer version, and then
// opens UpdateDialog. Once shown it stays for the rest of the run.
#pragma once

#include <QFuture>
#include <QPushButton>
#include <QString>

#include <optional>

namespace ferro::engine {
class Messenger;
}

namespace ferro::ui {

class UpdateButton : public QPushButton {
    Q_OBJECT
public:
    // Waits for pending (normally services::checkForUpdate()).
    UpdateButton(QFuture<std::optional<QString>> pending, engine::Messenger& messenger, QWidget* parent = nullptr);

    void retranslate();
    QString version() const { return m_version; }

signals:
    // The dialog was opened (tests and accessibility).
    void dialogOpened();

private:
    void showVersion(const QString& version);
    void openDialog();

    engine::Messenger& m_messenger;
    QString m_version;
};

}  // namespace ferro::ui
