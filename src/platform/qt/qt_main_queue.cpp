#include "platform/qt/qt_main_queue.h"

#include "common/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace lumeport {

QtMainQueue::QtMainQueue(QObject* context) : context_(context ? context : QCoreApplication::instance()) {
    if (!context_) fatalError("QtMainQueue needs a QCoreApplication or a context object");
}

void QtMainQueue::post(Work work, std::chrono::milliseconds delay) {
    QObject* context = context_.data();
    if (!context) {
        Log::error("main queue context is gone; work dropped");
        return;
    }
    // Hop to the context's thread first: a Qt timer must be started on the
    // thread that owns it, and a queued call keeps posting order.
    QMetaObject::invokeMethod(
        context,
        [context, delay, work = std::move(work)]() mutable {
            if (delay.count() <= 0) {
                work();
            } else {
                QTimer::singleShot(delay, context, std::move(work));
            }
        },
        Qt::QueuedConnection);
}

} // namespace lumeport
