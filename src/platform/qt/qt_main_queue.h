#pragma once

#include "common/main_queue.h"

#include <QObject>
#include <QPointer>

namespace lumeport {

// The main queue on Qt's event loop: work posted from any thread runs on
// the thread of the context object (the application object by default),
// in the order it was posted. Work posted after the context is gone is
// dropped.
class QtMainQueue final : public MainQueue {
public:
    // context: the object whose thread runs the work; nullptr means the
    // QCoreApplication, which must exist.
    explicit QtMainQueue(QObject* context = nullptr);

    void post(Work work, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) override;

private:
    QPointer<QObject> context_;
};

} // namespace lumeport
