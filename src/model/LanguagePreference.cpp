/*
 * Keeps one language tag in the user's settings and settles which language to use; choose() takes
 * the stored text and the system's list as arguments, so it reads neither itself.
 */
#include "model/LanguagePreference.h"

#include <QLocale>
#include <QSettings>
#include <QString>

namespace velmora::LanguagePreference {
namespace {

// Named explicitly, so the location does not depend on what the application object was
// told about itself.
QSettings settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmora", "Installer"); }

}  // namespace

std::optional<std::string> stored() {
  const QVariant value = settings().value(kSettingsKey);
  // A missing key gives an invalid QVariant. A value of another type counts as absent too, since
  // toString() would turn a number 7 into "7".
  if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

void store(Lang lang) {
  QSettings target = settings();
  // The length is passed explicitly, so the tag's bytes need no terminating null.
  target.setValue(kSettingsKey, QString::fromUtf8(lang.rawValue().data(),
                                                  static_cast<qsizetype>(lang.rawValue().size())));
  // Writes the change out now instead of leaving it to the destructor of target.
  target.sync();
}

std::vector<std::string> systemPreferred() {
  std::vector<std::string> tags;
  for (const QString& tag : QLocale::system().uiLanguages()) tags.push_back(tag.toStdString());
  return tags;
}

Lang choose(const std::optional<std::string>& storedText, const std::vector<std::string>& preferred) {
  if (storedText) {
    // Text that matches no language falls through to the preferred list, just as if nothing were
    // stored.
    if (const auto lang = Lang::match(*storedText)) return *lang;
  }
  return Lang::firstMatch(preferred);
}

}  // namespace velmora::LanguagePreference
