// A framed message inside the page: an error (bad colour, exclamation icon)
// or a notice (caution colour, "i" icon). It shows its text unchanged, as
// plain text; callers translate fixed texts themselves. Assistive technology
// hears an error as an alert and a notice as a status, each time it is shown
// or its text changes.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace ferro::ui {

class NoticeBox : public QFrame {
    Q_OBJECT
public:
    enum class Kind { notice, error };

    NoticeBox(const QString& text, Kind kind, QWidget* parent = nullptr);
    explicit NoticeBox(QWidget* parent = nullptr) : NoticeBox(QString(), Kind::notice, parent) {}

    void setText(const QString& text);
    void setKind(Kind kind);
    QString text() const;
    void setVisible(bool visible) override;
    Kind kind() const { return m_kind; }
    // bad of StatusColors for an error, caution otherwise: the icon, the
    // outline (40 %) and the tint (8 %).
    QColor colour() const;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();
    // Tells assistive technology that the text appeared or changed.
    void announce();

    Kind m_kind;
    QLabel* m_icon;
    QLabel* m_text;
};

}  // namespace ferro::ui
