// The chosen-files list of the Lock screen and its two-line elided name
// label; rows are reused so a refresh keeps keyboard focus.
#include "ui/FileList.h"

#include "core/FormatSize.h"
#include "services/Localization.h"
#include "ui/Icons.h"
#include "ui/ScreenParts.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferro::ui {

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth(), so the label gets taller when a narrower width wraps its
    // text.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    // A refresh that brings the same name costs no new layout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    // The text is painted by hand, so assistive tools can read it only from here.
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Both heightForWidth() and paintEvent() break the text here, so the height asked for matches the
// lines drawn. Empty text or a width of zero or less gives no lines.
QStringList ElidedLabel::layoutLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    // A long name without spaces has no word boundary to break at, so it may be broken between any
    // two characters.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    for (int n = 0; n < m_maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        // The last allowed line takes all the remaining text and elides it. With two lines and a
        // name of 100 characters, if the first line holds 0 to 39 and the second would end at 80,
        // everything from 40 on is cut to the width with an ellipsis.
        if (n == m_maxLines - 1 && end < m_text.size()) {
            lines << metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const
{
    // An empty label still takes the height of one line.
    const int lines = std::max<qsizetype>(1, layoutLines(width).size());
    return lines * QFontMetrics(font()).lineSpacing();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The preferred width is that of the text on one line, capped at 400: a name 650 wide asks for
    // 400 and wraps if it gets no more.
    return {std::min(metrics.horizontalAdvance(m_text), 400), metrics.lineSpacing()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {QFontMetrics(font()).averageCharWidth() * 6, QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : layoutLines(width())) {
        // Trimming drops the space left at a wrap, which would otherwise push right-aligned text
        // away from its edge.
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                         line.trimmed());
        y += lineHeight;
    }
}

void ElidedLabel::changeEvent(QEvent* event)
{
    // Either change can move the line breaks, and with them the height.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

FileList::FileList(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Rows have a layout of their own, so those added later still land above the line that counts
    // the rest.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    layout->addLayout(m_rowsLayout);
    m_moreLine = new QLabel(this);
    m_moreLine->setObjectName(QStringLiteral("moreFilesLine"));
    m_moreLine->setTextFormat(Qt::PlainText);
    m_moreLine->setVisible(false);
    layout->addWidget(m_moreLine);
    applyIcons();
}

// Appends the row at the end of the layout, so position must be the index the row will have in
// m_rows.
FileList::Row FileList::makeRow(int position)
{
    Row row{};
    row.widget = new QWidget(this);
    row.widget->setObjectName(QStringLiteral("fileRow"));
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    row.icon = new QLabel(row.widget);
    row.icon->setFixedSize(20, 20);
    layout->addWidget(row.icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    row.name = new ElidedLabel(2, row.widget);
    row.name->setObjectName(QStringLiteral("fileName"));
    row.size = new QLabel(row.widget);
    row.size->setObjectName(QStringLiteral("fileSize"));
    row.size->setTextFormat(Qt::PlainText);
    texts->addWidget(row.name);
    texts->addWidget(row.size);
    layout->addLayout(texts, 1);

    row.remove = new QToolButton(row.widget);
    row.remove->setObjectName(QStringLiteral("removeFileButton"));
    row.remove->setAutoRaise(true);
    // Lets a click focus the button as well as Tab, which is all a tool button accepts by default.
    row.remove->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(row.remove, 0, Qt::AlignVCenter);
    // The position is fixed for the life of the row. That holds because rows are never reordered
    // or deleted: row i shows files[i], and after a removal the names move up, not the widgets.
    connect(row.remove, &QToolButton::clicked, this, [this, position] { emit removeRequested(position); });

    m_rowsLayout->addWidget(row.widget);
    return row;
}

// Rows are only added, never destroyed; spare ones are hidden. With 60 files, 50 rows show and the
// last line counts 10 more; a following call with 3 files hides rows 3 to 49 and keeps them for
// later.
void FileList::setFiles(const std::vector<core::ChosenFile>& files)
{
    const int shown = static_cast<int>(std::min<std::size_t>(files.size(), kMaxRows));
    while (static_cast<int>(m_rows.size()) < shown) {
        m_rows.push_back(makeRow(static_cast<int>(m_rows.size())));
        decorate(m_rows.back());
    }
    const QColor muted = mutedTextColor();
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        Row& row = m_rows[static_cast<std::size_t>(i)];
        if (i < shown) {
            const auto& file = files[static_cast<std::size_t>(i)];
            const QString name = QString::fromStdString(file.name);
            row.name->setText(name);
            row.size->setText(core::formatSize(static_cast<std::int64_t>(file.size())));
            alignToStart(row.size);
            // Every button is named Remove, so the description tells which file it belongs to.
            row.remove->setAccessibleDescription(name);
            QPalette palette = row.size->palette();
            palette.setColor(QPalette::WindowText, muted);
            row.size->setPalette(palette);
        }
        row.widget->setVisible(i < shown);
    }
    m_shownRows = shown;

    // shown is never above files.size(), so this unsigned subtraction can't wrap around.
    const auto hidden = files.size() - static_cast<std::size_t>(shown);
    m_moreLine->setVisible(hidden > 0);
    if (hidden > 0) {
        // Composed from data, so not translated.
        m_moreLine->setText(QStringLiteral("…and %1 more").arg(hidden));
        alignToStart(m_moreLine);
        QPalette palette = m_moreLine->palette();
        palette.setColor(QPalette::WindowText, muted);
        m_moreLine->setPalette(palette);
    }
}

int FileList::rowCount() const
{
    // Counts the visible rows; m_rows may hold more, left from a longer list.
    return m_shownRows;
}

QList<QWidget*> FileList::removeButtons() const
{
    QList<QWidget*> buttons;
    // The index in this list is the position that removeRequested() sends; buttons from rowCount()
    // on belong to hidden rows.
    for (const Row& row : m_rows)
        buttons << row.remove;
    return buttons;
}

// Depends only on the palette and the language, not on the file, so it runs for a new row and when
// either changes, but not on each setFiles().
void FileList::decorate(Row& row)
{
    row.icon->setPixmap(icon(QStringLiteral("file"), mutedTextColor(), 20).pixmap(20, 20));
    row.remove->setIcon(ui::icon(QStringLiteral("x"), palette().color(QPalette::WindowText), 18));
    row.remove->setToolTip(ferro::tr("Remove"));
    row.remove->setAccessibleName(ferro::tr("Remove"));
}

void FileList::retranslate()
{
    for (Row& row : m_rows)
        decorate(row);
}

void FileList::applyIcons()
{
    for (Row& row : m_rows)
        decorate(row);
}

void FileList::changeEvent(QEvent* event)
{
    // The icons are drawn in a fixed colour and don't follow the palette by themselves. Hidden
    // rows are redrawn too, so they are right when shown again.
    if (event->type() == QEvent::PaletteChange)
        applyIcons();
    QWidget::changeEvent(event);
}

}  // namespace ferro::ui
