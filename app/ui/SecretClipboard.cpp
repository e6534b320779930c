// The clipboard for passwords: marked secret, cleared after a while.
#include "ui/SecretClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

namespace ferro::ui {

namespace {

// Windows takes clipboard formats by name through Qt's custom-format mime type.
QString windowsFormat(const char* name)
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(name));
}

}  // namespace

void copySecret(const QString& secret, std::chrono::milliseconds keepFor)
{
    auto* data = new QMimeData;
    data->setText(secret);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // A DWORD 0: not in the history, not sent to other devices.
    const QByteArray no(4, '\0');
    data->setData(windowsFormat("CanIncludeInClipboardHistory"), no);
    data->setData(windowsFormat("CanUploadToCloudClipboard"), no);
    data->setData(windowsFormat("ExcludeClipboardContentFromMonitorProcessing"), no);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setMimeData(data);

    // The clipboard owns the data and drops it when something else is copied.
    const QPointer<QMimeData> copied(data);
    static QPointer<QTimer> pending;
    delete pending.data();
    pending = new QTimer(qApp);
    pending->setSingleShot(true);
    QObject::connect(pending, &QTimer::timeout, pending, [copied, clipboard] {
        if (copied && clipboard->mimeData() == copied)
            clipboard->clear();
        pending->deleteLater();
    });
    pending->start(keepFor);
}

}  // namespace ferro::ui
