#include "platform/qt/qt_descriptor_watcher.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

namespace lumeport {

std::function<void()> watchDescriptorOnQtLoop(int fd, std::function<void()> onReadable) {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [callback = std::move(onReadable)] { callback(); });
    QPointer<QSocketNotifier> guard(notifier);
    return [guard] {
        if (guard) guard->deleteLater();
    };
}

} // namespace lumeport
