/*
 * Gives accessibility tools their own view of the announcer, the progress track, the language
 * button and the language rows, and raises the events that make a text heard. A factory picks the
 * interface by class name when Qt asks for one, and that interface reads its widget or action live
 * instead of keeping a copy. An announcement stores its text before it raises events, because the
 * tools come back through the interface for the name. The factory must be registered before Qt
 * first asks about these objects, so the announcer's constructor does it too.
 */
#include "ui/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include <mutex>

#include "ui/LanguageMenuButton.h"
#include "ui/ProgressTrack.h"

namespace velmora {
namespace {

class AnnouncerAccessible : public QAccessibleWidget {
 public:
  explicit AnnouncerAccessible(Announcer* announcer)
      : QAccessibleWidget(announcer, announcer->politeness() == Announcer::Politeness::assertive
                                         ? QAccessible::AlertMessage
                                         : QAccessible::StatusBar) {}

  QString text(QAccessible::Text t) const override {
    // Read at the moment of the query, so the tools hear whatever announce() stored last.
    if (t == QAccessible::Name) return static_cast<const Announcer*>(object())->said();
    return QAccessibleWidget::text(t);
  }
  // Said, never walked to.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = false;
    return s;
  }
};

// The progress of the run, not a control: a value and its words, and nothing to do with it.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(ProgressTrack* track) : QAccessibleWidget(track, QAccessible::ProgressBar) {}

  // The cast to the value base comes before the conversion to void*: with two bases that part has
  // an address of its own, and the caller turns the void* straight back into that type. Null for
  // actions hides the ones QAccessibleWidget would offer.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    if (type == QAccessible::ActionInterface) return nullptr;
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return track()->valueText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
  }

  QVariant currentValue() const override { return track()->value(); }
  // The tools offer to step any value; the run's progress is not the user's to change.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return track()->maximum(); }
  QVariant minimumValue() const override { return track()->minimum(); }
  QVariant minimumStepSize() const override { return 0; }

 private:
  // The unchecked cast relies on windowInterfaces(), which builds this only for an object matched
  // as a ProgressTrack.
  const ProgressTrack* track() const { return static_cast<const ProgressTrack*>(object()); }
};

// A button named "Language" whose value is the language shown, opening the menu of languages.
class LanguageButtonAccessible : public QAccessibleWidget {
 public:
  explicit LanguageButtonAccessible(LanguageMenuButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return button()->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.hasPopup = true;
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // The menu runs its own event loop: opened from the next turn, not inside the tool's call.
    if (name == showMenuAction() || name == pressAction()) {
      // The method is looked up by name at run time, so renaming showMenu would still compile but
      // open nothing. Qt drops the queued call if the button is destroyed first.
      QMetaObject::invokeMethod(button(), "showMenu", Qt::QueuedConnection);
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  LanguageMenuButton* button() const { return static_cast<LanguageMenuButton*>(object()); }
};

// One language of the menu: named by its own name, described by its name in English, which
// any voice can say (a voice for English reads "日本語" badly or not at all); checkable, and
// checked for the current language.
class LanguageRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit LanguageRowAccessible(QAction* row) : row_(row) {}

  // Tools may keep this interface after the action is gone; row_ then reads null, and the row
  // reports itself invalid.
  bool isValid() const override { return row_ && menu(); }
  QObject* object() const override { return row_; }
  QWindow* window() const override { return menu() ? menu()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (!row_) return {};
    if (t == QAccessible::Name) return row_->text();
    if (t == QAccessible::Description) {
      // A tag "ja" gives "Japanese"; "zh-TW" gives "Chinese (Taiwan)", as its hyphen adds the
      // region.
      const QString tag = row_->property(kLanguageTag).toString();
      const QLocale locale(tag);
      QString english = QLocale::languageToString(locale.language());
      // Two Chinese rows: the region tells them apart.
      if (tag.contains(QLatin1Char('-'))) english += QStringLiteral(" (%1)").arg(QLocale::territoryToString(locale.territory()));
      return english;
    }
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // The geometry is in the menu's coordinates while tools expect the screen's, so the corner is
    // mapped and the size kept.
    const QRect place = menu()->actionGeometry(row_);
    return QRect(menu()->mapToGlobal(place.topLeft()), place.size());
  }
  QAccessible::Role role() const override { return QAccessible::MenuItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    s.checkable = row_->isCheckable();
    s.checked = row_->isChecked();
    s.focusable = true;
    // An action never holds the keyboard focus itself; the menu's highlighted entry stands in for
    // it.
    s.focused = menu()->activeAction() == row_;
    s.invisible = !menu()->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && row_) row_->trigger();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  static constexpr const char* kLanguageTag = "languageTag";

 private:
  // A parent that is not a menu gives null as well, which makes isValid() false and leaves the
  // rectangle and state at their defaults.
  QMenu* menu() const { return row_ ? qobject_cast<QMenu*>(row_->parent()) : nullptr; }
  QPointer<QAction> row_;
};

// Qt tries an object's own class name first and then those of its base classes, so subclasses are
// matched too. Null passes the object on to the next factory; a returned interface belongs to Qt,
// which deletes it.
QAccessibleInterface* windowInterfaces(const QString& className, QObject* object) {
  if (className == QLatin1String("velmora::ProgressTrack")) return new ProgressAccessible(static_cast<ProgressTrack*>(object));
  if (className == QLatin1String("velmora::LanguageMenuButton"))
    return new LanguageButtonAccessible(static_cast<LanguageMenuButton*>(object));
  // Only actions carrying the language tag are taken; other actions get no interface from here.
  if (className == QLatin1String("QAction") && object->property(LanguageRowAccessible::kLanguageTag).isValid())
    return new LanguageRowAccessible(static_cast<QAction*>(object));
  if (className == QLatin1String("velmora::Announcer")) return new AnnouncerAccessible(static_cast<Announcer*>(object));
  return nullptr;
}

}  // namespace

void installAccessibleInterfaces() {
  // Several callers ask for the installation, and the flag lets just the first one register the
  // factory.
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(windowInterfaces); });
}

Announcer::Announcer(Politeness politeness, QWidget* parent) : QWidget(parent), politeness_(politeness) {
  installAccessibleInterfaces();
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Shown, so that the tools take it for a live part of the window, but it takes no room.
  setFixedSize(0, 0);
}

void Announcer::announce(const QString& text) {
  // An empty text raises no event and leaves the last thing said as the name. A repeated text is
  // not filtered out: it raises its events again.
  if (text.isEmpty()) return;
  // Stored before the events, since a tool may ask for the name while updateAccessibility() is
  // still running and would otherwise get the previous text.
  said_ = text;
  QAccessibleEvent named(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&named);
  if (politeness_ == Politeness::assertive) {
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
  platformAnnounce(text, politeness_);
}

}  // namespace velmora
