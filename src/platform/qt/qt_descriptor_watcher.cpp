#include "platform/qt/qt_descriptor_watcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

namespace lumeport {

std::function<void()> watchDescriptorOnQtLoop(int fd, std::function<void()> onReadable) {
    // Owned by the application object, so a watch that is never stopped
    // ends with the Qt loop instead of outliving it.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [callback = std::move(onReadable)] { callback(); });
    QPointer<QSocketNotifier> guard(notifier);
    return [guard] {
        if (guard) guard->deleteLater();
    };
}

} // namespace lumeport
