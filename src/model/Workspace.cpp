#include "model/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace velmora::Workspace {
namespace {

QUrl fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Through the platform's own services; where its plugin has none (a bare X server, the
// offscreen platform) the desktop's opener is asked directly.
void open(const QUrl& url) {
  if (QDesktopServices::openUrl(url)) return;
#ifndef __APPLE__
  QProcess::startDetached("xdg-open", {url.toString()});
#endif
}

void openFolderOf(const std::filesystem::path& item) { open(fileUrl(item.parent_path())); }

}  // namespace

// Asynchronous, so a slow or absent file manager never holds the window; when nobody owns
// the name (or it fails), the folder is opened instead.
void revealInFileManager(const std::filesystem::path& item) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolderOf(item);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{fileUrl(item).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [item](QDBusPendingCallWatcher* done) {
    if (done->isError()) openFolderOf(item);
    done->deleteLater();
  });
}

void openApplication(const std::filesystem::path& app) { open(fileUrl(app)); }

}  // namespace velmora::Workspace
