// The segmented Lock/Unlock switch: two segments with padlock icons, exactly
// one of them selected. Choosing the other one reports its mode; the switch
// itself follows AppController through setMode.
#pragma once

#include "core/ValueTypes.h"

#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace ferro::ui {

class ModeSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ModeSwitch(QWidget* parent = nullptr);

    void setMode(core::AppMode mode);
    core::AppMode mode() const;
    void retranslate();

    QPushButton* lockSegment() const { return m_lock; }
    QPushButton* unlockSegment() const { return m_unlock; }

signals:
    void modeChosen(core::AppMode mode);

private:
    QPushButton* m_lock;
    QPushButton* m_unlock;
    QButtonGroup* m_group;
    core::AppMode m_current = core::AppMode::lock;
};

}  // namespace ferro::ui
