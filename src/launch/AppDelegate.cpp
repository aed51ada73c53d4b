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

// The application's direction follows its language too: the view mirrors itself, but the
// language menu's popup and tooltips are drawn the application's way.
void applyDirection(Lang lang) {
  QGuiApplication::setLayoutDirection(lang.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

}  // namespace

AppDelegate::AppDelegate() {
  // However the application is asked to end, the model is cancelled first.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);
  }
}

AppDelegate::~AppDelegate() { shutdown(); }

void AppDelegate::shutdown() {
  model_.shutdown();
  if (window_) {
    window_->removeEventFilter(this);
    // Its captures go with it: they were scheduled against the window, not the delegate.
    window_.reset();
  }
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
  applyDirection(model_.lang());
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
    if (!delegate || !delegate->window_) return;
    delegate->window_->setWindowTitle(windowTitle(lang));
    applyDirection(lang);
  };
  model_.start();

  // Captures count their delays from here, just after the start.
  QWidget* shown = window_.get();
  WindowShot::scheduleFromEnvironment(shown, [shown]() -> QWidget* { return shown->isVisible() ? shown : nullptr; });
}

void AppDelegate::willTerminate() { model_.cancel(); }

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) model_.cancel();
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora
