/*
 * Passes local paths and ready-made URLs to Qt's desktop services, ignoring the returned result.
 */
#include "DesktopLauncher.h"

#include <QDesktopServices>
#include <QUrl>

namespace Desktop {

void openFile(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

} // namespace Desktop
