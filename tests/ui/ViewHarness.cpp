/*
 * Puts an installer model and its view on screen for window tests. The constructor shows and
 * settles the view, enter() fills the model through its setters, and the queries read the
 * resulting widgets. The destructor ends a run still going.
 */
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace velmora::testing {

using Kind = InstallPhase::Kind;

void windDown(InstallerModel& model) {
  if (!model.isRunning()) return;
  model.cancel();
  QEventLoop loop;
  QObject::connect(&model, &InstallerModel::runEnded, &loop, [&] {
    if (!model.isRunning()) loop.quit();
  });
  // A generous limit: the run stops at its next check, long before this.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  // cancel() may already have ended the run; a quit() before exec() has no effect, so the loop
  // would wait out the 60 seconds.
  if (model.isRunning()) loop.exec();
  EXPECT_FALSE(model.isRunning()) << "the run did not wind down";
}

ViewHarness::ViewHarness(Lang lang) {
  model.assignLang(lang);
  view.show();
  view.settle();
}

// Members are destroyed after this body, so model and view both outlive the run.
ViewHarness::~ViewHarness() { windDown(model); }

void ViewHarness::enter(Kind kind) {
  model.setArchDisplay("Apple Silicon (arm64)");
  model.setDetail(L10nText{LKey::detailVersion, {"2.0.33", "Apple Silicon"}});
  model.setChecksumNote(L10nText{LKey::checksumVerified, {}});
  model.setMirrorNote(L10nText{LKey::routeFastest, {"792"}});
  model.setRouteCount(2);
  model.setReceived(36238238);
  model.setTotal(84830116);
  model.setBytesPerSecond(2097152.0);
  // Matches the sizes above: 36238238 / 84830116 is about 0.427.
  model.setFraction(0.427);
  model.setPhase(kind == Kind::failed ? InstallPhase::failed(L10nText{LKey::errDownload, {}}) : InstallPhase(kind));
  settle();
}

std::vector<std::string> ViewHarness::shownButtons() const {
  std::vector<QPushButton*> shown;
  for (QPushButton* each : view.findChildren<QPushButton*>()) {
    // isVisible() also needs the ancestors shown, hence the constructor's show().
    if (each->isVisible()) shown.push_back(each);
  }
  // Leading to trailing: left to right, or right to left when mirrored.
  const bool mirrored = view.layoutDirection() == Qt::RightToLeft;
  std::sort(shown.begin(), shown.end(),
            [mirrored](QPushButton* a, QPushButton* b) { return mirrored ? a->x() > b->x() : a->x() < b->x(); });
  std::vector<std::string> names;
  for (QPushButton* each : shown) names.push_back(each->objectName().toStdString());
  return names;
}

QRect ViewHarness::placeOf(const QWidget* widget) const {
  // mapTo() requires the view to be an ancestor of the widget.
  return QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size());
}

}  // namespace velmora::testing
