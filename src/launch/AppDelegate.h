#pragma once

#include <QObject>

#include <memory>

#include "model/InstallerModel.h"

class QWidget;

namespace velmora {

// The windowed installer's owner: one installer model and its one window. Once the
// application has finished launching it shows the window, starts the install at once and
// keeps the window's title, and the application's layout direction, in the chosen language.
// Closing the window or quitting the application cancels the model first. Once the event loop
// has ended, shutdown() waits for the run to wind down before anything is destroyed, so that
// no work directory outlives the process and nothing runs against a half-destroyed window.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWindowWidth = 460;
  static constexpr int kWindowHeight = 300;

  // Needs the application object: its termination cancels the model.
  AppDelegate();
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Builds the fixed 460 × 300 window around the installer view, centres, shows and
  // activates it, starts the pipeline and then runs the window-capture hook.
  void didFinishLaunching();
  // The application is about to quit: the model is cancelled.
  void willTerminate();
  // After the event loop: stops the run and waits for it, then closes the window. Runs no
  // event loop; the destructor then has nothing left to wait for.
  void shutdown();

  InstallerModel& model() { return model_; }
  // The installer window, once launching has finished.
  QWidget* window() const { return window_.get(); }

 protected:
  // The window is closing: the model is cancelled.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InstallerModel model_;
  std::unique_ptr<QWidget> window_;  // declared after the model: it goes first
};

}  // namespace velmora
