// The modal offer of a newer version: "Later" closes it; "Download update"
// closes it and asks the URL opener to open the installer's address (the
// outcome is not awaited). A click beside the dialog closes it too.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

namespace ferro::engine {
class Messenger;
}

namespace ferro::ui {

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const QString& version, const QUrl& downloadUrl, engine::Messenger& messenger,
                 QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void download();

    QUrl m_downloadUrl;
    engine::Messenger& m_messenger;
};

}  // namespace ferro::ui
