#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QString>

#include <string>

#include "l10n/L.h"
#include "model/InstallerModel.h"
#include "ui/InstallerView.h"

namespace velmora::testing {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline QString q(LKey key, Lang lang, const std::vector<std::string>& args = {}) { return q(L::t(key, lang, args)); }

// Lets a run the test started end (cancelled), as the model's owner must before it goes.
void windDown(InstallerModel& model);

// A model in a language, and the installer view showing it on the offscreen screen.
struct ViewHarness {
  explicit ViewHarness(Lang lang = Lang::en);
  ~ViewHarness();

  // Puts the model into the phase with every note set, as a run would have left it: version
  // detail, both notes (with two routes to choose from), the sizes of a download in progress;
  // a failure says errDownload.
  void enter(InstallPhase::Kind kind);
  // Applies pending changes and layout, and ends the progress glide.
  void settle() { view.settle(); }
  // Lets the view follow the model's changes so far, as the next turn of the event loop would.
  void followModel() { QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall); }

  template <class Widget = QWidget>
  Widget* find(const char* name) const {
    return view.findChild<Widget*>(QString::fromLatin1(name));
  }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  // The buttons shown, leading to trailing.
  std::vector<std::string> shownButtons() const;
  // A widget's rectangle in the view's coordinates.
  QRect placeOf(const QWidget* widget) const;

  InstallerModel model;
  InstallerView view{model};
};

}  // namespace velmora::testing
