// The engine's messaging between the application and the native plug-ins.
// Every request gets exactly one answer, finished on the interface thread.
#pragma once

#include "ferro/engine/Messenger.h"

#include <QHash>
#include <QObject>
#include <QPointer>

namespace ferro::engine {

class LocalMessenger final : public Messenger {
public:
    LocalMessenger();
    ~LocalMessenger() override;

    void setMethodHandler(const QString& channel, MethodHandler handler) override;
    QFuture<QVariant> invokeMethod(const QString& channel, const QString& method,
                                   const QVariant& arguments = {}) override;

private:
    QHash<QString, MethodHandler> m_handlers;
    // Answers are delivered through this object's thread (the interface thread).
    QObject m_context;
};

}  // namespace ferro::engine
