/*
 * Parses strictly, so a malformed string returns false before the desktop is asked to open
 * anything.
 */
#include "platform/qt/qt_workspace.h"

#include <QDesktopServices>
#include <QUrl>

namespace lumeport {

bool QtWorkspace::openUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    return QDesktopServices::openUrl(parsed);
}

} // namespace lumeport
