/*
 * Takes timed pictures of the live window as an environment variable asks. Its value is parsed
 * into a file name pattern and a list of delays, and each delay becomes a single-shot timer that
 * looks up the window when it fires and saves its content as a PNG. Nothing is kept between
 * captures, so a failed one does not affect the next.
 */
#include "diagnostics/WindowShot.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QLayout>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/DecimalText.h"
#include "platform/Trace.h"

namespace velmora::WindowShot {
namespace {

// A whole piece that is a finite decimal number, e.g. "1", "0.5", "+2", "1e1".
std::optional<double> number(std::string_view piece) {
  // One leading plus is dropped, so "+2" is read as "2". A second sign is refused, since "+-2"
  // would otherwise be passed on as "-2".
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) return std::nullopt;
  }
  // Hexadecimal floats are not decimal numbers, though the C library reads them.
  if (piece.find_first_of("xX") != std::string_view::npos) return std::nullopt;
  const std::optional<double> value = parseDecimal(piece);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The window's content view: the one widget its layout holds.
QWidget* contentOf(QWidget* window) {
  QLayout* layout = window->layout();
  // Without a layout or an item in it there is no content; an item that holds no widget also gives
  // null.
  if (!layout || layout->count() == 0) return nullptr;
  return layout->itemAt(0)->widget();
}

// Negative delays become 0 and huge ones INT_MAX, tested before the cast because converting an
// out-of-range double to int is undefined. 0.5 gives 500.
int milliseconds(double seconds) {
  const double value = std::max(0.0, seconds) * 1000.0;
  return value >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(std::lround(value));
}

}  // namespace

// For example, ",shot-%d.png,1:x:3" loses its first comma and gives the pattern "shot-%d.png" with
// the delays 1 and 3.
std::optional<Plan> parse(std::string_view value) {
  const std::size_t start = value.find_first_not_of(',');
  if (start == std::string_view::npos) return std::nullopt;
  value.remove_prefix(start);
  const std::size_t comma = value.find(',');
  Plan plan{std::string(value.substr(0, comma)), {}};
  const std::string_view delays = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  // Reached without a second part and also with an empty one, as in "a.png,". A list whose pieces
  // are all unreadable gets no default and leads to no capture.
  if (delays.empty()) {
    plan.delays = {2.0};
    return plan;
  }
  std::size_t from = 0;
  while (from <= delays.size()) {
    // Clamping npos to the size lets the last piece end the loop: in "1:3" the second piece ends
    // at 3, and from becomes 4, past the size.
    const std::size_t colon = std::min(delays.find(':', from), delays.size());
    if (const auto delay = number(delays.substr(from, colon - from))) plan.delays.push_back(*delay);
    from = colon + 1;
  }
  return plan;
}

std::string pathFor(const std::string& pattern, std::size_t index) {
  const std::string number = std::to_string(index);
  std::string path;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // At the last character the comparison sees just one, so a lone "%" is copied. There is no
    // escape: "%%d" with index 3 gives "%3".
    if (pattern.compare(i, 2, "%d") == 0) {
      path += number;
      ++i;
    } else {
      path += pattern[i];
    }
  }
  return path;
}

void capture(QWidget* window, const std::string& path) {
  QWidget* content = window ? contentOf(window) : nullptr;
  if (!content) return;
  const QPixmap bitmap = content->grab();
  if (bitmap.isNull()) return;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding comes before the file is opened, so a failure here leaves an existing picture
  // untouched.
  if (!QImageWriter(&buffer, "png").write(bitmap.toImage())) return;

  QSaveFile file(QString::fromStdString(path));
  file.setDirectWriteFallback(true);
  if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size()) file.commit();

  Trace::log("window shot -> " + path + " (" + std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) +
             ", " + std::to_string(png.size()) + " bytes)");
}

void scheduleFromEnvironment(QObject* owner, std::function<QWidget*()> window) {
  const char* value = std::getenv(kVariable);
  if (!value) return;
  const std::optional<Plan> plan = parse(value);
  if (!plan) return;
  for (std::size_t index = 0; index < plan->delays.size(); ++index) {
    // The path is fixed now, but the window is asked for when the timer fires, so it may be
    // created after this call. "shot-%d.png,1:3" saves shot-0.png after one second and shot-1.png
    // after three.
    QTimer::singleShot(milliseconds(plan->delays[index]), owner, [window, path = pathFor(plan->pattern, index)] {
      if (QWidget* shown = window()) capture(shown, path);
    });
  }
}

}  // namespace velmora::WindowShot
