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

void report(const Outcome& done, bool opened) {
  if (done) done(opened);
}

// Through the platform's own services; where its plugin has none (a bare X server, the
// offscreen platform) the desktop's opener is asked directly, and its exit status tells
// whether it could.
void open(const QUrl& url, const Outcome& done) {
  if (QDesktopServices::openUrl(url)) {
    report(done, true);
    return;
  }
#ifdef __APPLE__
  report(done, false);
#else
  auto* opener = new QProcess;
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({url.toString()});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::finished, [opener, done](int status, QProcess::ExitStatus how) {
    report(done, how == QProcess::NormalExit && status == 0);
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::errorOccurred, [opener, done](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    report(done, false);
    opener->deleteLater();
  });
  opener->start();
#endif
}

void openFolderOf(const std::filesystem::path& item, const Outcome& done) {
  open(fileUrl(item.parent_path()), done);
}

}  // namespace

// Asynchronous, so a slow or absent file manager never holds the window; when nobody owns
// the name (or it fails), the folder is opened instead.
void revealInFileManager(const std::filesystem::path& item, Outcome done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolderOf(item, done);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{fileUrl(item).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [item, done](QDBusPendingCallWatcher* call) {
    if (call->isError()) {
      openFolderOf(item, done);
    } else {
      report(done, true);
    }
    call->deleteLater();
  });
}

void openApplication(const std::filesystem::path& app, Outcome done) { open(fileUrl(app), done); }

}  // namespace velmora::Workspace
