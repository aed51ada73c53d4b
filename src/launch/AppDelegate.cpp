#include "launch/AppDelegate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include "diagnostics/WindowShot.h"
#include "l10n/L.h"
#include "ui/InstallerView.h"

namespace velmora {
namespace {

QString windowTitle(Lang lang) { return QString::fromStdString(L::t(LKey::windowTitle, lang)); }

}  // namespace

AppDelegate::AppDelegate() {
  // However the application is asked to end, the model is cancelled first.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);
  }
}

AppDelegate::~AppDelegate() {
  // The window (and its view) go first; the model then waits for its run to end.
  window_.reset();
}

void AppDelegate::didFinishLaunching() {
  // Titled, closable and minimisable; a fixed size, so it cannot be resized or zoomed.
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                                       Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* view = new InstallerView(model_, window.get());
  layout->addWidget(view);
  // Close ends the application the normal way, after the click has been handled.
  connect(view, &InstallerView::closeRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

  window->setFixedSize(kWindowWidth, kWindowHeight);
  window->setWindowTitle(windowTitle(model_.lang()));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
  }
  window->installEventFilter(this);
  window->show();
  window->raise();
  window->activateWindow();
  window_ = std::move(window);

  model_.onLangChange = [delegate = QPointer<AppDelegate>(this)](Lang lang) {
    if (delegate && delegate->window_) delegate->window_->setWindowTitle(windowTitle(lang));
  };
  model_.start();

  // Captures count their delays from here, just after the start.
  WindowShot::scheduleFromEnvironment(
      this, [this]() -> QWidget* { return window_ && window_->isVisible() ? window_.get() : nullptr; });
}

void AppDelegate::willTerminate() { model_.cancel(); }

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) model_.cancel();
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora
