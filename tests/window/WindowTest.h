#pragma once

#include <QString>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ViewHarness.h"
#include "model/ModelTestSupport.h"
#include "ui/FittedLabel.h"
#include "ui/WrappedLabel.h"

namespace velmora::testing {

// A file's bytes, or nothing when it cannot be read.
inline std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One real run in a real window: the world (release service answer, target, temporary
// folder) outlives the window that shows the run.
struct WindowRun {
  explicit WindowRun(Lang lang = Lang::en) : ui(lang) {}

  void start() { ui.model.start(); }
  // Lets the run end, then draws what it left.
  bool finish() {
    const bool ended = waitForRunToEnd(ui.model);
    ui.settle();
    return ended;
  }
  // Turns the event loop until the window shows what `shown` looks for.
  bool until(const std::function<bool()>& shown, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return runEventsUntil([&] {
      ui.settle();
      return shown();
    }, limit);
  }

  QString line(const char* name) const {
    if (auto* label = ui.find<FittedLabel>(name)) return label->isVisible() ? label->fullText() : QString();
    if (auto* label = ui.find<WrappedLabel>(name)) return label->isVisible() ? label->fullText() : QString();
    return {};
  }
  bool shown(const char* name) const {
    const QWidget* widget = ui.find(name);
    return widget && widget->isVisible();
  }

  ModelWorld world;
  ViewHarness ui;
};

}  // namespace velmora::testing
