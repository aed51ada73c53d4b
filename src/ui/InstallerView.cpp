#include "ui/InstallerView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextOption>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "l10n/L.h"
#include "model/Figures.h"
#include "model/InstallerModel.h"
#include "platform/Trace.h"
#include "ui/Announcer.h"
#include "ui/FittedLabel.h"
#include "ui/LanguageMenuButton.h"
#include "ui/ProgressTrack.h"
#include "ui/PushButton.h"
#include "ui/SemanticColors.h"
#include "ui/Typography.h"
#include "ui/WrappedLabel.h"

namespace velmora {
namespace {

using Kind = InstallPhase::Kind;
using Role = SemanticColors::Role;

// Sizes in points (device-independent pixels).
constexpr int kInset = 22;
constexpr int kRootSpacing = 14;
constexpr int kHeaderSpacing = 10;
constexpr int kTitleSpacing = 3;
constexpr int kStatusSpacing = 4;
constexpr int kMetaSpacing = 12;
constexpr int kMetaHeight = 14;
constexpr int kFooterSpacing = 10;
constexpr int kLargeButtonHeight = 28;
constexpr int kButtonPadding = 16;  // each side of a button's label

constexpr double kTitlePoints = 18;
constexpr double kTitleMinimumScale = 0.7;
constexpr double kSmallPoints = 11;  // architecture, menu, failure, detail, meta row
constexpr double kStatusPoints = 13;
constexpr double kChecksumPoints = 10;
constexpr double kButtonPoints = 13;  // the system's standard size

constexpr int kFailureLines = 6;
constexpr int kDetailLines = 2;

QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Chinese fonts draw the middle dot (U+00B7) full-width, as wide as an ideograph; between a
// version and a route it is a separator, drawn as the narrow word-separator dot.
QString displayed(const std::string& text, Lang lang) {
  QString shown = toQString(text);
  if (lang == Lang::zhCN || lang == Lang::zhTW) shown.replace(QChar(0x00B7), QChar(0x2E31));
  return shown;
}

// Accessibility tools are told of every change, so only real changes are made.
void describe(QWidget* widget, const QString& name, const QString& description = {}) {
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
  if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

void setTextColor(QWidget* widget, const QColor& color) {
  // Only the text role is set; everything else keeps following the panel's palette.
  QPalette palette;
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

template <class Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

InstallerView::InstallerView(InstallerModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  installAccessibleInterfaces();
  // Someone is there to answer a proxy that asks for a login.
  model_.setAsksForProxyLogin(true);
  build();
  applyColors();
  sync();
  connect(&model_, &InstallerModel::changed, this, &InstallerView::scheduleSync);
}

InstallerView::~InstallerView() = default;

QSize InstallerView::sizeHint() const { return QSize(kWidth, kHeight); }

void InstallerView::build() {
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(kInset, kInset, kInset, kInset);
  root->setSpacing(kRootSpacing);

  // Header: title and architecture at the leading edge, the language menu at the trailing one.
  auto* header = new QHBoxLayout;
  header->setSpacing(kHeaderSpacing);
  auto* titleColumn = new QVBoxLayout;
  titleColumn->setSpacing(kTitleSpacing);
  title_ = named(new FittedLabel(this), "title");
  title_->setMinimumScale(kTitleMinimumScale);
  archLine_ = named(new FittedLabel(this), "archLine");
  titleColumn->addWidget(title_);
  titleColumn->addWidget(archLine_);
  // The title column takes the room the menu leaves: that is where the title may shrink.
  header->addLayout(titleColumn, 1);
  languageMenu_ = named(new LanguageMenuButton(this), "languageMenu");
  header->addWidget(languageMenu_, 0, Qt::AlignTop);
  connect(languageMenu_, &LanguageMenuButton::languagePicked, this, [this](Lang lang) { model_.setLang(lang); });
  root->addLayout(header);

  // Status block: the phase line, then the failure text or else the detail text.
  auto* status = new QVBoxLayout;
  status->setSpacing(kStatusSpacing);
  statusLine_ = named(new FittedLabel(this), "statusLine");
  failureText_ = named(new WrappedLabel(kFailureLines, TextFit::Cut::middle, this), "failureText");
  failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Reachable with Tab too, so that it can be selected and copied from the keyboard.
  failureText_->setFocusPolicy(Qt::StrongFocus);
  detailText_ = named(new WrappedLabel(kDetailLines, TextFit::Cut::end, this), "detailText");
  status->addWidget(statusLine_);
  status->addWidget(failureText_);
  status->addWidget(detailText_);
  root->addLayout(status);

  progress_ = named(new ProgressTrack(this), "progressBar");
  root->addWidget(progress_);

  // Meta row: size and speed at the leading edge, the route note at the trailing one.
  metaRow_ = named(new QWidget(this), "metaRow");
  metaRow_->setFixedHeight(kMetaHeight);
  auto* meta = new QHBoxLayout(metaRow_);
  meta->setContentsMargins(0, 0, 0, 0);
  meta->setSpacing(kMetaSpacing);
  sizeText_ = named(new FittedLabel(metaRow_), "sizeText");
  speedText_ = named(new FittedLabel(metaRow_), "speedText");
  routeNote_ = named(new FittedLabel(metaRow_), "routeNote");
  for (FittedLabel* label : {sizeText_, speedText_, routeNote_}) {
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  }
  meta->addWidget(sizeText_);
  meta->addWidget(speedText_);
  meta->addStretch(1);
  meta->addWidget(routeNote_);
  root->addWidget(metaRow_);

  root->addStretch(1);

  // Without administrator rights: the way into the user's own folder; with the product running:
  // the way to quit it and go on. Each on a row of its own above the footer, whose buttons
  // leave no room for it in every language; never both at once.
  forUserRow_ = named(new QWidget(this), "forUserRow");
  auto* forUserLine = new QHBoxLayout(forUserRow_);
  forUserLine->setContentsMargins(0, 0, 0, 0);
  forUserLine->addStretch(1);
  forUser_ = named(new PushButton(forUserRow_), "installForUserButton");
  quit_ = named(new PushButton(forUserRow_), "quitAndContinueButton");
  for (QPushButton* offer : {forUser_, quit_}) {
    offer->setAutoDefault(false);
    offer->setMinimumHeight(kLargeButtonHeight);
    forUserLine->addWidget(offer);
  }
  connect(forUser_, &QPushButton::clicked, this, [this] { model_.installForUser(); });
  connect(quit_, &QPushButton::clicked, this, [this] { model_.quitAndContinue(); });
  root->addWidget(forUserRow_);

  // Footer: the checksum note, then the phase's buttons at the trailing edge.
  auto* footer = new QHBoxLayout;
  footer->setSpacing(kFooterSpacing);
  checksumNote_ = named(new FittedLabel(this), "checksumNote");
  footer->addWidget(checksumNote_, 0, Qt::AlignVCenter);
  footer->addStretch(1);
  const auto button = [this, footer](const char* name, auto action) {
    auto* pushButton = named(new PushButton(this), name);
    pushButton->setAutoDefault(false);
    pushButton->setMinimumHeight(kLargeButtonHeight);
    connect(pushButton, &QPushButton::clicked, this, action);
    footer->addWidget(pushButton, 0, Qt::AlignVCenter);
    return pushButton;
  };
  install_ = button("installButton", [this] { model_.start(); });
  cancel_ = button("cancelButton", [this] { model_.cancel(); });
  reveal_ = button("revealButton", [this] { model_.revealInFinder(); });
  open_ = button("openButton", [this] { model_.openInstalledApp(); });
  detailsButton_ = button("detailsButton", [this] { showDetails(); });
  retry_ = button("retryButton", [this] { model_.retry(); });
  close_ = button("closeButton", [this] { emit closeRequested(); });
  root->addLayout(footer);

  // Outside the layout: they take no room.
  politeAnnouncer_ = named(new Announcer(Announcer::Politeness::polite, this), "politeAnnouncer");
  alertAnnouncer_ = named(new Announcer(Announcer::Politeness::assertive, this), "alertAnnouncer");

  // Keyboard focus in reading order; a mirrored panel mirrors it on screen.
  setTabOrder(languageMenu_, failureText_);
  setTabOrder(failureText_, forUser_);
  setTabOrder(forUser_, quit_);
  QWidget* previous = quit_;
  for (QWidget* next : {install_, cancel_, reveal_, open_, detailsButton_, retry_, close_}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void InstallerView::applyFonts(Lang lang) {
  if (fontsFor_ == lang) return;
  fontsFor_ = lang;
  title_->setBaseFont(Typography::font(lang, kTitlePoints, QFont::DemiBold));
  archLine_->setBaseFont(Typography::font(lang, kSmallPoints));
  statusLine_->setBaseFont(Typography::font(lang, kStatusPoints, QFont::Medium));
  for (WrappedLabel* label : {failureText_, detailText_}) label->setFont(Typography::font(lang, kSmallPoints));
  for (FittedLabel* label : {sizeText_, speedText_, routeNote_})
    label->setBaseFont(Typography::font(lang, kSmallPoints));
  checksumNote_->setBaseFont(Typography::font(lang, kChecksumPoints));
  for (QPushButton* each : {install_, cancel_, reveal_, open_, detailsButton_, retry_, close_, forUser_, quit_}) {
    each->setFont(Typography::font(lang, kButtonPoints));
  }
}

void InstallerView::applyColors() {
  const QPalette& panel = palette();
  const auto color = [&panel](Role role) { return SemanticColors::color(role, panel); };
  setTextColor(title_, color(Role::primaryLabel));
  setTextColor(statusLine_, color(failed_ ? Role::red : Role::primaryLabel));
  for (QWidget* each :
       {static_cast<QWidget*>(archLine_), static_cast<QWidget*>(failureText_), static_cast<QWidget*>(detailText_),
        static_cast<QWidget*>(sizeText_), static_cast<QWidget*>(speedText_), static_cast<QWidget*>(routeNote_)}) {
    setTextColor(each, color(Role::secondaryLabel));
  }
  setTextColor(checksumNote_, color(Role::tertiaryLabel));
}

// A download report changes four fields, a new run ten: the panel follows once for all of them.
void InstallerView::scheduleSync() {
  if (syncPending_) return;
  syncPending_ = true;
  // settle() may have synced meanwhile.
  QMetaObject::invokeMethod(this, [this] { if (syncPending_) sync(); }, Qt::QueuedConnection);
}

void InstallerView::sync() {
  syncPending_ = false;
  const Lang lang = model_.lang();
  const auto toQString = [lang](const std::string& each) { return displayed(each, lang); };
  const auto text = [&toQString, lang](LKey key, const std::vector<std::string>& args = {}) {
    return toQString(L::t(key, lang, args));
  };
  const Kind phase = model_.phase().kind();

  setLayoutDirection(lang.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  applyFonts(lang);

  title_->setFullText(text(LKey::windowTitle));
  archLine_->setFullText(toQString(model_.archText()));
  languageMenu_->showLanguage(lang, text(LKey::languageLabel), kSmallPoints);

  const QString status = toQString(model_.statusText());
  statusLine_->setFullText(status);
  if (const bool failed = phase == Kind::failed; failed != failed_) {
    failed_ = failed;
    applyColors();
  }
  // The failure text wins over the detail text; an empty detail shows nothing.
  const auto failure = model_.failureText();
  const auto detail = model_.detailText();
  const bool showDetail = !failure && detail && !detail->empty();
  failureText_->setFullText(failure ? toQString(*failure) : QString());
  detailText_->setFullText(showDetail ? toQString(*detail) : QString());
  failureText_->setVisible(failure.has_value());
  detailText_->setVisible(showDetail);

  // Glide only where someone can see it.
  progress_->setFraction(model_.fraction(), isVisible());
  progress_->setDimmed(model_.progressIsIndeterminate());
  progress_->setStopped(phase == Kind::failed || phase == Kind::cancelled);
  describe(progress_, text(LKey::progressLabel));
  progress_->setValueText(
      text(LKey::progressValue, {Figures::wholeNumber(progress_->value(), lang)}));

  const QString size = toQString(model_.sizeText());
  const QString speed = toQString(model_.speedText());
  const auto route = model_.mirrorNoteText();
  sizeText_->setFullText(size);
  describe(sizeText_, size, text(LKey::sizeLabel));
  speedText_->setFullText(speed);
  describe(speedText_, speed, text(LKey::speedLabel));
  // The milliseconds tell a developer why; a listener hears which route it is.
  const bool fastest = route && model_.mirrorNote() && model_.mirrorNote()->key == LKey::routeFastest;
  routeNote_->setFullText(route ? toQString(*route) : QString(), fastest ? text(LKey::routeFastestSpoken) : QString());
  // The figures keep their room; on a row too narrow for all, the route note gives way.
  for (FittedLabel* figure : {sizeText_, speedText_}) figure->setMinimumWidth(figure->sizeHint().width());
  sizeText_->setVisible(!size.isEmpty());
  speedText_->setVisible(!speed.isEmpty());
  routeNote_->setVisible(route.has_value());
  // 14 points high, unless a script reaches further above or below its line than that.
  int metaHeight = kMetaHeight;
  for (const FittedLabel* label : {sizeText_, speedText_, routeNote_}) {
    if (!label->fullText().isEmpty()) metaHeight = std::max(metaHeight, label->heightNeeded());
  }
  metaRow_->setFixedHeight(metaHeight);
  // An empty row takes no room: a long failure text may need it.
  metaRow_->setVisible(!size.isEmpty() || !speed.isEmpty() || route.has_value());

  const QString checksum = toQString(model_.checksumNoteText());
  checksumNote_->setFullText(checksum);
  checksumNote_->setVisible(!checksum.isEmpty() && model_.phase().isWorking());

  const bool busy = model_.phase().isWorking();
  const bool ended = phase == Kind::failed || phase == Kind::cancelled;
  const struct {
    QPushButton* button;
    LKey key;
    bool shown;
  } buttons[] = {
      {install_, LKey::btnInstall, phase == Kind::idle},
      {cancel_, LKey::btnCancel, busy},
      {reveal_, LKey::btnReveal, phase == Kind::done},
      {open_, LKey::btnOpen, phase == Kind::done},
      {detailsButton_, LKey::btnDetails, phase == Kind::failed},
      {retry_, LKey::btnRetry, ended},
      {close_, LKey::btnClose, ended},
      {forUser_, LKey::btnInstallForUser, ended && model_.canInstallForUser()},
      {quit_, LKey::btnQuitAndContinue, ended && model_.canQuitAndContinue()},
  };
  for (const auto& [button, key, shown] : buttons) {
    const QString label = text(key);
    if (button->text() != label) button->setText(label);
    const double labelWidth = QFontMetricsF(button->font()).horizontalAdvance(label);
    button->setMinimumWidth(static_cast<int>(std::ceil(labelWidth)) + 2 * kButtonPadding);
    if (shown) button->setVisible(true);
  }
  const auto offered = [this] { return forUser_->isVisibleTo(forUserRow_) || quit_->isVisibleTo(forUserRow_); };
  if (offered()) forUserRow_->setVisible(true);
  // The new buttons are there before the old ones go: a focused button that is hidden would
  // hand the focus on along the chain, to the language menu.
  followPhase();
  for (const auto& [button, key, shown] : buttons) {
    if (!shown) button->setVisible(false);
  }
  forUserRow_->setVisible(offered());
  // After a failure or a cancel, Return tries again, or quits the product in the way and goes on.
  returnButton_ = phase == Kind::idle ? install_ : phase == Kind::done ? open_ : ended ? mainAction() : nullptr;
  escapeButton_ = busy ? cancel_ : ended ? close_ : nullptr;
  for (QPushButton* each : {install_, open_, retry_, quit_}) each->setDefault(returnButton_ == each);
  if (details_ && phase != Kind::failed) details_->close();

  // Each wait for the network is said once, politely, as a phase is.
  const auto& wait = model_.networkWait();
  if (wait && wait->attempt != saidWait_ && phase == Kind::downloading) politeAnnouncer_->announce(status);
  saidWait_ = wait ? wait->attempt : 0;
  if (model_.proxyAsk() && !(proxySheet_ && proxySheet_->isVisible())) showProxySheet();
  if (!model_.proxyAsk() && proxySheet_ && proxySheet_->isVisible()) {
    answeringSheet_ = true;
    proxySheet_->close();
    answeringSheet_ = false;
  }
}

void InstallerView::buildProxySheet() {
  proxySheet_ = named(new QDialog(this), "proxyDialog");
  proxySheet_->setWindowModality(Qt::WindowModal);
  proxySheet_->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* column = new QVBoxLayout(proxySheet_);
  column->setContentsMargins(kInset, kInset, kInset, kInset);
  column->setSpacing(kStatusSpacing * 2);
  auto* prompt = named(new WrappedLabel(3, TextFit::Cut::middle, proxySheet_), "proxyPrompt");
  auto* again = named(new WrappedLabel(3, TextFit::Cut::end, proxySheet_), "proxyRetryNote");
  column->addWidget(prompt);
  column->addWidget(again);
  for (const char* field : {"proxyUser", "proxyPassword"}) {
    auto* label = named(new QLabel(proxySheet_), (std::string(field) + "Label").c_str());
    auto* edit = named(new QLineEdit(proxySheet_), field);
    label->setBuddy(edit);
    column->addWidget(label);
    column->addWidget(edit);
  }
  auto* password = proxySheet_->findChild<QLineEdit*>("proxyPassword");
  password->setEchoMode(QLineEdit::Password);
  // Nothing typed here belongs anywhere but in the request to that proxy.
  password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  auto* keep = named(new QCheckBox(proxySheet_), "proxyKeep");
  keep->setVisible(InstallerModel::canKeepProxyLogin());
  column->addWidget(keep);
  column->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = named(new PushButton(proxySheet_), "proxyCancelButton");
  auto* ok = named(new PushButton(proxySheet_), "proxyOkButton");
  ok->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(ok);
  column->addLayout(row);
  connect(ok, &QPushButton::clicked, proxySheet_, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, proxySheet_, &QDialog::reject);
  connect(proxySheet_, &QDialog::accepted, this, [this] { answerProxySheet(true); });
  connect(proxySheet_, &QDialog::rejected, this, [this] { answerProxySheet(false); });
  proxySheet_->resize(kWidth, 260);
}

void InstallerView::answerProxySheet(bool accepted) {
  if (answeringSheet_ || !model_.proxyAsk()) return;
  auto* password = proxySheet_->findChild<QLineEdit*>("proxyPassword");
  const std::string user = proxySheet_->findChild<QLineEdit*>("proxyUser")->text().toStdString();
  const std::string secret = password->text().toStdString();
  const bool keep = proxySheet_->findChild<QCheckBox*>("proxyKeep")->isChecked();
  password->clear();
  answeringSheet_ = true;
  if (accepted) {
    model_.answerProxyLogin(user, secret, keep);
  } else {
    model_.declineProxyLogin();
  }
  answeringSheet_ = false;
}

void InstallerView::showProxySheet() {
  const auto& ask = model_.proxyAsk();
  if (!ask) return;
  if (!proxySheet_) buildProxySheet();
  const Lang lang = model_.lang();
  const auto text = [lang](LKey key, const std::vector<std::string>& args = {}) {
    return displayed(L::t(key, lang, args), lang);
  };
  proxySheet_->setLayoutDirection(lang.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  proxySheet_->setWindowTitle(text(LKey::proxyTitle));
  const QFont body = Typography::font(lang, kStatusPoints);
  const QFont small = Typography::font(lang, kSmallPoints);
  auto* prompt = proxySheet_->findChild<WrappedLabel*>("proxyPrompt");
  prompt->setFont(body);
  prompt->setFullText(text(LKey::proxyPrompt, {ask->proxy}));
  auto* again = proxySheet_->findChild<WrappedLabel*>("proxyRetryNote");
  again->setFont(small);
  again->setFullText(ask->again ? text(LKey::proxyRetry) : QString());
  again->setVisible(ask->again);
  setTextColor(again, SemanticColors::color(Role::red, palette()));
  const struct {
    const char* field;
    LKey key;
  } fields[] = {{"proxyUser", LKey::proxyUser}, {"proxyPassword", LKey::proxyPassword}};
  for (const auto& [field, key] : fields) {
    auto* label = proxySheet_->findChild<QLabel*>(QString::fromLatin1(field) + QStringLiteral("Label"));
    auto* edit = proxySheet_->findChild<QLineEdit*>(QString::fromLatin1(field));
    label->setFont(small);
    label->setText(text(key));
    edit->setFont(body);
    describe(edit, text(key));
  }
  auto* keep = proxySheet_->findChild<QCheckBox*>("proxyKeep");
  keep->setFont(small);
  keep->setText(text(LKey::proxyKeep));
  describe(keep, text(LKey::proxyKeep));
  for (const auto& [name, key] : {std::pair{"proxyCancelButton", LKey::btnCancel}, std::pair{"proxyOkButton", LKey::btnOK}}) {
    auto* each = proxySheet_->findChild<QPushButton*>(QString::fromLatin1(name));
    each->setText(text(key));
    const double labelWidth = QFontMetricsF(each->font()).horizontalAdvance(each->text());
    each->setMinimumWidth(static_cast<int>(std::ceil(labelWidth)) + 2 * kButtonPadding);
  }
  auto* user = proxySheet_->findChild<QLineEdit*>("proxyUser");
  auto* password = proxySheet_->findChild<QLineEdit*>("proxyPassword");
  password->clear();
  proxySheet_->open();
  // A second ask keeps the user name: the password is what to type again.
  (user->text().isEmpty() ? user : password)->setFocus(Qt::OtherFocusReason);
  if (proxySheetOpened_) proxySheetOpened_(*proxySheet_);
}

QPushButton* InstallerView::mainAction() const {
  switch (model_.phase().kind()) {
    case Kind::idle: return install_;
    case Kind::done: return open_;
    case Kind::failed:
    case Kind::cancelled: return model_.canQuitAndContinue() ? quit_ : retry_;
    default: return model_.phase().isWorking() ? cancel_ : nullptr;
  }
}

void InstallerView::followPhase() {
  const InstallPhase& phase = model_.phase();
  const Kind kind = phase.kind();
  if (saidPhase_ == kind) return;
  const bool opening = !saidPhase_;
  const bool buttonsChange = opening || !(phase.isWorking() && InstallPhase(*saidPhase_).isWorking());
  saidPhase_ = kind;
  if (buttonsChange) {
    if (QPushButton* main = mainAction()) main->setFocus(Qt::OtherFocusReason);
  }
  if (opening) return;
  const Lang lang = model_.lang();
  const QString status = displayed(L::t(phase.statusKey(), lang), lang);
  if (phase.isWorking()) {
    // The phase, not its percent or time left: those are the progress bar's.
    politeAnnouncer_->announce(status);
  } else if (phase.isFinal()) {
    // How it ended, and what that means, in full: the shown text may be cut.
    const auto failure = model_.failureText();
    const auto detail = model_.detailText();
    const std::optional<std::string> more = kind == Kind::failed ? failure : detail;
    alertAnnouncer_->announce(more && !more->empty() ? status + QLatin1Char('\n') + displayed(*more, lang) : status);
  }
}

void InstallerView::showDetails() {
  const Lang lang = model_.lang();
  const QString text = displayed(model_.failureDetails(), lang);
  if (text.isEmpty()) return;
  if (!details_) {
    details_ = named(new QDialog(this), "detailsDialog");
    details_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(details_);
    auto* body = named(new QPlainTextEdit(details_), "detailsText");
    auto* copied = named(new Announcer(Announcer::Politeness::polite, details_), "copiedAnnouncer");
    body->setReadOnly(true);
    body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    // What became of the last save, at the leading edge.
    auto* logNote = named(new FittedLabel(details_), "logNote");
    row->addWidget(logNote, 1);
    auto* save = named(new PushButton(details_), "saveLogButton");
    auto* copy = named(new PushButton(details_), "copyButton");
    auto* close = named(new PushButton(details_), "detailsCloseButton");
    close->setDefault(true);
    row->addWidget(save);
    row->addWidget(copy);
    row->addWidget(close);
    connect(save, &QPushButton::clicked, details_, [this] { saveLog(); });
    column->addLayout(row);
    connect(copy, &QPushButton::clicked, details_, [this, body, copied] {
      QGuiApplication::clipboard()->setText(body->toPlainText());
      const Lang shownIn = model_.lang();
      copied->announce(displayed(L::t(LKey::copiedNote, shownIn), shownIn));
    });
    connect(close, &QPushButton::clicked, details_, &QDialog::close);
    details_->resize(520, 260);
  }
  details_->setLayoutDirection(lang.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  details_->setWindowTitle(toQString(L::t(LKey::btnDetails, lang)));
  auto* body = details_->findChild<QPlainTextEdit*>("detailsText");
  body->setFont(Typography::font(lang, kSmallPoints + 1));
  describe(body, toQString(L::t(LKey::detailsLabel, lang)));
  // Every line reads in the interface language's direction, also one that starts with a name.
  QTextOption option = body->document()->defaultTextOption();
  option.setTextDirection(lang.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  option.setAlignment(lang.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
  body->document()->setDefaultTextOption(option);
  body->setPlainText(text);
  details_->findChild<QPushButton*>("copyButton")->setText(toQString(L::t(LKey::btnCopy, lang)));
  details_->findChild<QPushButton*>("saveLogButton")->setText(toQString(L::t(LKey::btnSaveLog, lang)));
  // The same room around each label as the window's own buttons have.
  for (const char* name : {"saveLogButton", "copyButton", "detailsCloseButton"}) {
    auto* each = details_->findChild<QPushButton*>(name);
    const double labelWidth = QFontMetricsF(each->font()).horizontalAdvance(each->text());
    each->setMinimumWidth(static_cast<int>(std::ceil(labelWidth)) + 2 * kButtonPadding);
  }
  auto* logNote = details_->findChild<FittedLabel*>("logNote");
  logNote->setBaseFont(Typography::font(lang, kSmallPoints));
  logNote->setFullText(QString());
  details_->findChild<QPushButton*>("detailsCloseButton")->setText(toQString(L::t(LKey::btnClose, lang)));
  details_->show();
  details_->raise();
}

void InstallerView::saveLog() {
  const Lang lang = model_.lang();
  QString file;
  if (chooseLogFile_) {
    file = chooseLogFile_();
  } else {
    const QString suggested = QDir::home().filePath(QStringLiteral("Velmora Installer.log"));
    // The dialog's own question covers a file that is already there.
    file = QFileDialog::getSaveFileName(details_, toQString(L::t(LKey::btnSaveLog, lang)), suggested);
  }
  if (file.isEmpty()) return;
  const std::string failure = model_.saveLog(std::filesystem::path(file.toStdString()));
  const LKey said = failure.empty() ? LKey::logSaved : LKey::errSaveLog;
  if (const auto trace = Trace::environmentPath("VELMORA_LOG"); trace && !failure.empty()) {
    Trace::log("save log: " + failure, trace);
  }
  const QString note = displayed(L::t(said, lang), lang);
  details_->findChild<FittedLabel*>("logNote")->setFullText(note);
  details_->findChild<Announcer*>("copiedAnnouncer")->announce(note);
}

void InstallerView::settle() {
  if (syncPending_) sync();
  progress_->finishGlide();
  // A label that re-cut its text asks for another layout pass; a few passes settle it.
  for (int pass = 0; pass < 4; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (layout()) layout()->activate();
  }
}

void InstallerView::keyPressEvent(QKeyEvent* event) {
  // Escape closes what is in front first: the details, then (with a second press) the window.
  if (event->key() == Qt::Key_Escape && details_ && details_->isVisible()) {
    details_->close();
    return;
  }
  QPushButton* target = nullptr;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) target = returnButton_;
  if (event->key() == Qt::Key_Escape) target = escapeButton_;
  if (target && target->isVisible() && target->isEnabled()) {
    target->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void InstallerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Palette changes arrive during construction too, before the labels exist.
  if (event->type() == QEvent::PaletteChange && title_) applyColors();
}

}  // namespace velmora
