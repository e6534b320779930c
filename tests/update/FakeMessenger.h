// A Messenger that records every request and answers each one at once:
// storage holds nothing, the URL opener reports success.
#pragma once

#include <ferro/engine/Messenger.h>

#include <QFuture>
#include <QVariant>

#include <vector>

struct RecordedRequest {
    QString channel;
    QString method;
    QVariant arguments;
};

class FakeMessenger : public ferro::engine::Messenger {
public:
    void setMethodHandler(const QString&, ferro::engine::MethodHandler) override {}
    QFuture<QVariant> invokeMethod(const QString& channel, const QString& method, const QVariant& arguments) override
    {
        requests.push_back({channel, method, arguments});
        // Nothing stored; every other request succeeds.
        if (channel == QLatin1String("ferro/secure_storage"))
            return QtFuture::makeReadyFuture(QVariant());
        return QtFuture::makeReadyFuture(QVariant(true));
    }

    std::vector<RecordedRequest> requests;
};
