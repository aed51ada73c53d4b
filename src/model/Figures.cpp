#include "model/Figures.h"

#include "l10n/L.h"
#include "platform/ByteCount.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <iterator>

namespace velmora::Figures {
namespace {

// Arguments that stand for figures start with a character no text contains.
constexpr char kMark = '\x1F';
// Between a text's key and its argument.
constexpr char kArgumentMark = '\x1E';

QLocale localeOf(Lang lang) {
  // The view's length is passed along because a string_view promises no terminator. QLocale gets
  // the name with an underscore, so "zh-TW" becomes "zh_TW".
  QString tag = QString::fromLatin1(lang.rawValue().data(), static_cast<qsizetype>(lang.rawValue().size()));
  return QLocale(tag.replace('-', '_'));
}

// How the language writes `number` of `unit` (the power of 1000): the platform's own sample
// of that unit, with the sample's number replaced.
std::string withUnit(const QLocale& locale, const QString& number, int power) {
  // In English, power 2 makes the sample "5 MB", and the number 1.5 turns it into "1.5 MB". The
  // sample's digit is looked up through the locale as well, since some languages write it with
  // other numerals.
  const qint64 sample = 5 * static_cast<qint64>(std::pow(1000.0, power));
  QString text = locale.formattedDataSize(sample, 0, QLocale::DataSizeSIFormat);
  text.replace(locale.toString(5), number);
  // A figure is never broken between its number and its unit.
  text.replace(QChar(' '), QChar(0x00A0));
  return text.toStdString();
}

}  // namespace

std::string byteCount(std::int64_t bytes, Lang lang) {
  const QLocale locale = localeOf(lang);
  // The minus sign is put in front by hand, so the scaled value must come without one or it would
  // appear twice.
  const QString sign = bytes < 0 ? locale.negativeSign() : QString();
  const ByteScale scale = byteScale(bytes);
  const QString number = scale.power == 0 ? locale.toString(static_cast<qint64>(scale.value))
                                          : locale.toString(scale.value, 'f', scale.decimals);
  return withUnit(locale, sign + number, scale.power);
}

std::string exactByteCount(std::int64_t bytes, Lang lang) {
  const QLocale locale = localeOf(lang);
  // Power 0 keeps the full count in bytes: 1234567 reads "1,234,567 bytes" in English.
  return withUnit(locale, locale.toString(static_cast<qint64>(bytes)), 0);
}

std::string speed(double bytesPerSecond, Lang lang) {
  const QLocale locale = localeOf(lang);
  // Below a megabyte a second, "0.1 MB/s" says next to nothing: whole kilobytes instead.
  if (bytesPerSecond < 1000.0 * 1024.0) {
    return withUnit(locale, locale.toString(static_cast<qint64>(std::floor(bytesPerSecond / 1024.0))), 1);
  }
  return withUnit(locale, locale.toString(bytesPerSecond / 1048576.0, 'f', 1), 2);
}

std::string wholeNumber(int value, Lang lang) { return localeOf(lang).toString(value).toStdString(); }

std::string percent(int value, Lang lang) {
  const QLocale locale = localeOf(lang);
  const QString number = locale.toString(value);
  const QString sign = locale.percent();
  const QChar space(0x00A0);
  // The value is already a percentage and is not scaled. 50 reads "%50" in Turkish, "50 %" with a
  // no-break space in German, and "50%" by default.
  switch (lang.code()) {
    case Lang::Code::tr:
      return (sign + number).toStdString();
    case Lang::Code::de:
    case Lang::Code::fr:
    case Lang::Code::es:
    case Lang::Code::ru:
      return (number + space + sign).toStdString();
    default:
      return (number + sign).toStdString();
  }
}

std::string applicationsFolderName(Lang lang) {
  // The names macOS shows for /Applications, in the order of Lang::Code.
  static constexpr const char* kNames[] = {
      "Applications",     // en
      "应用程序",         // zh-CN
      "應用程式",         // zh-TW
      "アプリケーション", // ja
      "응용 프로그램",    // ko
      "Программы",        // ru
      "Programme",        // de
      "Applications",     // fr
      "Aplicaciones",     // es
      "Aplicativos",      // pt-BR
      "Applicazioni",     // it
      "Aplikacje",        // pl
      "Uygulamalar",      // tr
      "ऐप्लिकेशन",         // hi
      "Apps",             // nl
      "التطبيقات",        // ar
      "Aplikasi",         // id
      "Ứng dụng",         // vi
  };
  // Catches a missing or surplus name, but not two in the wrong order.
  static_assert(std::size(kNames) == Lang::count);
  return kNames[lang.index()];
}

std::string day(std::int64_t seconds, Lang lang) {
  const QLocale locale = localeOf(lang);
  // The long form names the weekday too; the day alone is what a clock is set to.
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.remove(QRegularExpression(QStringLiteral("[,،]?\\s*dddd[,،]?\\s*")));
  const QDate date = QDateTime::fromSecsSinceEpoch(seconds).date();
  return locale.toString(date, format.trimmed()).toStdString();
}

std::string dayArg(std::int64_t seconds) { return std::string(1, kMark) + "D" + std::to_string(seconds); }

// The mark, a letter for the kind, then plain decimal digits free of any language: 1536 is stored
// as the mark followed by "B1536".
std::string byteCountArg(std::int64_t bytes) { return std::string(1, kMark) + "B" + std::to_string(bytes); }

std::string wholeNumberArg(int value) { return std::string(1, kMark) + "N" + std::to_string(value); }

std::string applicationsFolderArg() { return std::string(1, kMark) + "A"; }

// Stores the key's name, which expand() reads back with keyFromRaw.
std::string keyArg(LKey key) { return std::string(1, kMark) + "K" + std::string(rawName(key)); }

std::string keyArg(LKey key, const std::string& arg) { return keyArg(key) + kArgumentMark + arg; }

bool isByteCountArg(const std::string& arg, std::int64_t* bytes) {
  // Three characters are the least that can hold the mark, the letter and one digit. Only the
  // prefix is checked: stoll throws if no number follows it.
  if (arg.size() < 3 || arg[0] != kMark || arg[1] != 'B') return false;
  // A null pointer asks only whether the argument is a byte count; on a false result the target is
  // left untouched.
  if (bytes) *bytes = std::stoll(arg.substr(2));
  return true;
}

std::string expand(const std::string& arg, Lang lang) {
  if (arg.empty() || arg[0] != kMark) return arg;
  std::int64_t bytes = 0;
  if (isByteCountArg(arg, &bytes)) return byteCount(bytes, lang);
  if (arg == applicationsFolderArg()) return applicationsFolderName(lang);
  if (arg.size() > 2 && arg[1] == 'N') return wholeNumber(std::stoi(arg.substr(2)), lang);
  if (arg.size() > 2 && arg[1] == 'D') return day(std::stoll(arg.substr(2)), lang);
  if (arg.size() > 2 && arg[1] == 'K') {
    const std::string_view named = std::string_view(arg).substr(2);
    const std::size_t split = named.find(kArgumentMark);
    if (split != std::string_view::npos) {
      if (const auto key = keyFromRaw(named.substr(0, split))) {
        return L::t(*key, lang, {std::string(named.substr(split + 1))});
      }
    }
    if (const auto key = keyFromRaw(named)) return L::t(*key, lang);
  }
  return arg;
}

}  // namespace velmora::Figures
