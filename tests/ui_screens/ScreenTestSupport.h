// Hosting a screen in a shown window, finding its parts by objectName,
// waiting for flows, and reading what the window's message bar shows.
#pragma once

#include "LockflowSupport.h"

#include "core/AppController.h"
#include "ui/Messages.h"
#include "ui/NoticeBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ferro::testing {

// Processes events until done() holds or timeoutMs passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A shown window of 680 x 900 holding one screen.
template <typename Screen>
struct Hosted {
    explicit Hosted(core::AppController& controller)
    {
        window = std::make_unique<QWidget>();
        window->resize(680, 900);
        auto* layout = new QVBoxLayout(window.get());
        screen = new Screen(controller, window.get());
        layout->addWidget(screen);
        window->show();
    }

    template <typename T = QWidget>
    T* part(const char* name) const
    {
        T* found = screen->template findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return part<QPushButton>(name); }
    QLineEdit* field(const char* name) const { return part<QLineEdit>(name); }
    QString noticeText(const char* name) const
    {
        auto* box = part<ui::NoticeBox>(name);
        return box && box->isVisibleTo(window.get()) ? box->text() : QString();
    }
    bool shown(const char* name) const { return part(name)->isVisibleTo(window.get()); }
    QString message() const
    {
        ui::MessageBar* bar = ui::MessageBar::of(window.get());
        return bar ? bar->currentText() : QString();
    }

    std::unique_ptr<QWidget> window;
    Screen* screen = nullptr;
};

// Replaces a field's text the way a person does: select all, delete, type.
inline void retype(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline core::Bytes toBytes(const QByteArray& data)
{
    return core::Bytes(data.begin(), data.end());
}

}  // namespace ferro::testing
