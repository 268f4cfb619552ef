/*
 * Shows a warning through a QMessageBox on the stack; exec() runs a nested event loop, so other
 * queued Qt work can run before it returns.
 */
#include "platform/qt/qt_alert.h"

#include <QMessageBox>

namespace lumeport {

void runQtModalAlert(const std::string& messageText, const std::string& informativeText) {
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowTitle(QStringLiteral("Corvane Lumeport"));
    alert.setText(QString::fromStdString(messageText));
    alert.setInformativeText(QString::fromStdString(informativeText));
    alert.setStandardButtons(QMessageBox::Ok);
    alert.exec();
}

} // namespace lumeport
