// The rows of the chosen files on the Lock screen: at most 50 rows (icon, the
// name on up to two lines, the size, a remove button), then a muted line that
// counts the files not shown.
//
// setFiles() reuses the row widgets, so a refresh while the user works in the
// list keeps keyboard focus where it was.
#pragma once

#include "core/ValueTypes.h"

#include <QLabel>
#include <QWidget>

#include <vector>

class QToolButton;
class QVBoxLayout;

namespace ferro::ui {

// A plain-text label that wraps over at most maxLines lines and cuts the rest
// with an ellipsis. File names are data: they are never read as rich text.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The lines that fit into width, the last one elided when text is longer.
    QStringList layoutLines(int width) const;

    int m_maxLines;
    QString m_text;
};

class FileList : public QWidget {
    Q_OBJECT
public:
    // Rows shown at most; the rest is counted in one line.
    static constexpr int kMaxRows = 50;

    explicit FileList(QWidget* parent = nullptr);

    void setFiles(const std::vector<core::ChosenFile>& files);
    void retranslate();

    int rowCount() const;
    // The Remove buttons of every row made so far, shown or not, in order.
    QList<QWidget*> removeButtons() const;

signals:
    void removeRequested(int position);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        QWidget* widget;
        QLabel* icon;
        ElidedLabel* name;
        QLabel* size;
        QToolButton* remove;
    };

    Row makeRow(int position);
    // Icons and translated tooltip of one row.
    void decorate(Row& row);
    void applyIcons();

    QVBoxLayout* m_rowsLayout;
    std::vector<Row> m_rows;
    int m_shownRows = 0;
    QLabel* m_moreLine;
};

}  // namespace ferro::ui
