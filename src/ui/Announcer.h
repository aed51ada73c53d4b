#pragma once

#include <QString>
#include <QWidget>

namespace velmora {

// Says a text to whoever listens through the accessibility tools, without moving the focus:
// an empty-looking spot in the window whose name is the last thing said. Qt 6.4 has no
// announcement of its own; what it does pass on is a name change (and, for an alert, the
// alert event) of an element in the role of a status bar or an alert, which is what screen
// readers on Linux follow. On the Mac the system's own announcement request is made as well.
class Announcer : public QWidget {
  Q_OBJECT

 public:
  enum class Politeness { polite, assertive };

  Announcer(Politeness politeness, QWidget* parent);

  void announce(const QString& text);
  Politeness politeness() const { return politeness_; }
  // The last text said: the element's accessible name.
  const QString& said() const { return said_; }

 private:
  Politeness politeness_;
  QString said_;
};

// Installs the accessible interfaces the window's own controls need (once per process).
void installAccessibleInterfaces();

// The platform's own announcement: on the Mac, an announcement request to VoiceOver; nothing
// elsewhere, where the events above carry it.
void platformAnnounce(const QString& text, Announcer::Politeness politeness);

}  // namespace velmora
