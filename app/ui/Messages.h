// Transient messages at the bottom of the window.
//
// showMessage translates the English source text it is given and queues the
// result in the window's message bar; each message stays 4 seconds, one after
// another. Texts are shown as plain text.
#pragma once

#include <QFrame>
#include <QString>

#include <deque>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace ferro::ui {

// How long one transient message stays on screen.
inline constexpr int kMessageMillis = 4000;

void showMessage(QWidget* anyWidgetInTheWindow, const QString& englishText);
// The same with a button beside the text (its English label, translated
// too) that runs action once and closes the message; Ctrl+Z presses it while
// it shows.
void showMessageWithAction(QWidget* anyWidgetInTheWindow, const QString& englishText, const QString& englishActionLabel,
                           std::function<void()> action);

// The queued bar itself. AppRoot puts one into its layout below the page,
// where it takes room instead of covering controls; a window without one (a
// screen tested on its own) gets one floating at its bottom on first use,
// which lets clicks through. Assistive technology hears it as an alert
// named by its text.
class MessageBar : public QFrame {
    Q_OBJECT
public:
    enum class Placement { inLayout, floating };
    MessageBar(QWidget* parent, Placement placement);

    // Queues an already translated text, with an optional action button.
    void enqueue(const QString& text, const QString& actionLabel = QString(), std::function<void()> action = {});

    // The text on screen, empty while nothing is shown.
    QString currentText() const;
    int pendingCount() const { return static_cast<int>(m_queue.size()); }

    // The bar of the window that holds widget, or nullptr.
    static MessageBar* of(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNext();
    void place();

    void runAction();

    struct Entry {
        QString text;
        QString actionLabel;
        std::function<void()> action;
    };
    Placement m_placement;
    QLabel* m_label;
    QPushButton* m_actionButton;
    QTimer* m_timer;
    std::deque<Entry> m_queue;
    std::function<void()> m_action;
};

}  // namespace ferro::ui
