#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "l10n/Lang.h"
#include "model/InstallPhase.h"

class QDialog;
class QPushButton;

namespace velmora {

class Announcer;
class FittedLabel;
class InstallerModel;
class LanguageMenuButton;
class ProgressTrack;
class WrappedLabel;

// The whole content of the installer window, a fixed 460 × 300 point panel: title with the
// detected architecture and the language menu; the phase line with its failure or detail
// text; the progress bar; downloaded size, speed and route note; the checksum note and the
// buttons of the phase. It keeps no state of its own: the model's changes re-sync every widget
// (texts, colours, visibility; nothing is rebuilt) once per turn of the event loop, however
// many fields changed, in the model's language, mirrored for Arabic. Buttons and the menu call
// the model's actions. For screen readers it says each new phase, and how a run ended in full;
// a phase that changes the buttons puts the focus on its main one, so that the keyboard never
// lands on a button that has gone.
class InstallerView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;
  static constexpr int kHeight = 300;

  explicit InstallerView(InstallerModel& model, QWidget* parent = nullptr);
  ~InstallerView() override;

  // The panel's fixed size, also what it needs.
  QSize sizeHint() const override;

  // Applies a pending re-sync and pending layout and ends the progress bar's glide, so that
  // the panel shows the model's state at once (before a snapshot is taken).
  void settle();

  // The failure's details, route by route, with a button that copies them for support and
  // one that saves the run's log (InstallerModel::saveLog) to a file the user picks.
  void showDetails();
  QDialog* detailsDialog() const { return details_; }
  // Who picks the log's file: a save dialog unless replaced (tests give the path this way). An
  // empty path saves nothing.
  void setLogFileChooser(std::function<QString()> chooser) { chooseLogFile_ = std::move(chooser); }

  // The sheet that asks for a proxy's user name and password while the model has the question
  // (InstallerModel::proxyAsk): modal on this window, OK gives the model the login, Cancel or
  // closing it declines. Opened by the re-sync; the password field is emptied each time.
  void showProxySheet();
  QDialog* proxyDialog() const { return proxySheet_; }
  // Called with the sheet each time it has opened (tests answer it this way), after it is shown.
  void setProxySheetOpened(std::function<void(QDialog&)> opened) { proxySheetOpened_ = std::move(opened); }

 signals:
  // The Close button: the host ends the application the normal way.
  void closeRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void scheduleSync();
  void sync();
  void applyFonts(Lang lang);
  void applyColors();
  // The phase's main button: what the focus goes to when the phase changes the buttons.
  QPushButton* mainAction() const;
  void followPhase();
  void saveLog();
  void buildProxySheet();
  void answerProxySheet(bool accepted);

  InstallerModel& model_;
  std::optional<Lang> fontsFor_;
  bool failed_ = false;
  bool syncPending_ = false;
  std::optional<InstallPhase::Kind> saidPhase_;  // the phase last announced

  FittedLabel* title_ = nullptr;
  FittedLabel* archLine_ = nullptr;
  LanguageMenuButton* languageMenu_ = nullptr;
  FittedLabel* statusLine_ = nullptr;
  WrappedLabel* failureText_ = nullptr;
  WrappedLabel* detailText_ = nullptr;
  ProgressTrack* progress_ = nullptr;
  QWidget* metaRow_ = nullptr;
  FittedLabel* sizeText_ = nullptr;
  FittedLabel* speedText_ = nullptr;
  FittedLabel* routeNote_ = nullptr;
  FittedLabel* checksumNote_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* detailsButton_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* forUserRow_ = nullptr;
  QPushButton* forUser_ = nullptr;
  QPushButton* quit_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* returnButton_ = nullptr;  // pressed by Return: drawn as the default button
  QPushButton* escapeButton_ = nullptr;  // pressed by Escape
  QDialog* details_ = nullptr;
  QDialog* proxySheet_ = nullptr;
  std::function<void(QDialog&)> proxySheetOpened_;
  bool answeringSheet_ = false;  // the sheet closes because it was answered
  int saidWait_ = 0;             // the wait for the network last announced (its try)
  std::function<QString()> chooseLogFile_;
  Announcer* politeAnnouncer_ = nullptr;
  Announcer* alertAnnouncer_ = nullptr;
};

}  // namespace velmora
