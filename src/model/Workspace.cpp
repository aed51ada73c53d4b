#include "model/Workspace.h"

#ifndef __APPLE__
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif
#include <QCoreApplication>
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

// A desktop tool that does the job and exits; its status tells whether it could. The
// application owns it, so one still running when the program ends goes with it.
void runTool(const QString& program, const QStringList& arguments, const Outcome& done) {
  auto* tool = new QProcess(QCoreApplication::instance());
  tool->setProgram(program);
  tool->setArguments(arguments);
  tool->setStandardOutputFile(QProcess::nullDevice());
  tool->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(tool, &QProcess::finished, [tool, done](int status, QProcess::ExitStatus how) {
    report(done, how == QProcess::NormalExit && status == 0);
    tool->deleteLater();
  });
  QObject::connect(tool, &QProcess::errorOccurred, [tool, done](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    report(done, false);
    tool->deleteLater();
  });
  tool->start();
}

// Through the platform's own services; where its plugin has none (a bare X server, the
// offscreen platform) the desktop's opener is asked directly.
void open(const QUrl& url, const Outcome& done) {
  if (QDesktopServices::openUrl(url)) {
    report(done, true);
    return;
  }
#ifdef __APPLE__
  report(done, false);
#else
  runTool(QStringLiteral("xdg-open"), {url.toString()}, done);
#endif
}

void openFolderOf(const std::filesystem::path& item, const Outcome& done) {
  open(fileUrl(item.parent_path()), done);
}

}  // namespace

#ifdef __APPLE__
// Finder selects the item in a window of its own; `open -R` asks it so without Objective-C.
void revealInFileManager(const std::filesystem::path& item, Outcome done) {
  runTool(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), QString::fromStdString(item.string())},
          done);
}
#else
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
#endif

void openApplication(const std::filesystem::path& app, Outcome done) { open(fileUrl(app), done); }

}  // namespace velmora::Workspace
