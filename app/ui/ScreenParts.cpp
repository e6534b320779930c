#include "ui/ScreenParts.h"

#include "services/Localization.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <exception>

namespace ferro::ui {

QFrame* makeCard(QWidget* parent, const QString& objectName)
{
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setProperty("card", true);
    styleCard(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    return card;
}

QLabel* makeTitle(QWidget* parent)
{
    auto* title = new QLabel(parent);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    title->setFont(font);
    title->setTextFormat(Qt::PlainText);
    return title;
}

QLabel* makeMuted(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextColor(label, mutedTextColor());
    return label;
}

QLineEdit* makePasswordField(QWidget* parent, const QString& objectName)
{
    // Obscured with "•" in every style. The field is configured before it
    // gets its parent: inside a parent that has a style sheet of its own, the
    // field would keep the style's default character instead.
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                               | Qt::ImhNoAutoUppercase);
    field->setParent(parent);
    return field;
}

void setObscured(QLineEdit* field, bool obscured)
{
    field->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

QProgressBar* makeBusyBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busyBar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

QPushButton* makeMainButton(QWidget* parent, const QString& objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setMinimumHeight(44);
    styleMainButton(button);
    return button;
}

void styleCard(QFrame* card)
{
    const QPalette palette = QApplication::palette();
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; border-radius: 12px; }")
                            .arg(card->objectName(), palette.color(QPalette::Base).name(),
                                 palette.color(QPalette::Mid).name()));
}

void styleMainButton(QPushButton* button)
{
    const QPalette palette = QApplication::palette();
    const QColor brand = brandColor();
    QColor disabled = brand;
    disabled.setAlpha(97);
    const QColor onBrand = onBrandColor();
    // The focus frame is drawn by hand: a style sheet hides the style's own.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 2px solid %1; border-radius: 10px;"
                       " padding: 8px 20px; font-weight: 600; text-align: center; }"
                       " QPushButton:hover { background-color: %3; border-color: %3; }"
                       " QPushButton:focus { border-color: %4; }"
                       " QPushButton:disabled { background-color: %5; border-color: transparent; color: %6; }")
            .arg(brand.name(), onBrand.name(), brand.darker(112).name(), palette.color(QPalette::WindowText).name(),
                 disabled.name(QColor::HexArgb), onBrand.name()));
}

void alignToStart(QLabel* label)
{
    const Qt::Alignment side = label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    label->setAlignment(side | Qt::AlignAbsolute | Qt::AlignVCenter);
}

QColor onBrandColor()
{
    return QApplication::palette().color(QPalette::HighlightedText);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    if (palette.color(QPalette::WindowText) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QIcon iconWithFallback(std::initializer_list<const char*> names, const QColor& color)
{
    for (const char* name : names) {
        QIcon found = icon(QString::fromLatin1(name), color);
        if (!found.isNull())
            return found;
    }
    return {};
}

QString saveFailedMessage()
{
    return ferro::tr("The file could not be saved. Check that the folder exists, that you may write to it "
                     "and that the disk has room, then try again.");
}

bool isStillShown(const QPointer<QWidget>& screen)
{
    return !screen.isNull() && screen->isVisibleTo(screen->window());
}

namespace {

QCoro::Task<> runReporting(QCoro::Task<> flow)
{
    try {
        co_await std::move(flow);
    } catch (const std::exception& failure) {
        qWarning("ferrolock: %s", failure.what());
    } catch (...) {
        qWarning("ferrolock: unknown failure");
    }
}

}  // namespace

void reportFailures(QCoro::Task<> flow)
{
    // The outer task runs on by itself; it owns the flow until it ends.
    runReporting(std::move(flow));
}

QStringList localFilePaths(const QMimeData* mime)
{
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return {};
        paths << path;
    }
    return paths;
}

}  // namespace ferro::ui
