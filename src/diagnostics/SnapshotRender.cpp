/*
 * Renders the installer view to a PNG without showing it on the screen. The model gets its
 * language and fixed state first, then the view is built on it, laid out and grabbed; for two
 * phases a dialog's image is added below. The picture is encoded in memory and only then written
 * to the target, and each failure ends with a message on standard error and its own return.
 */
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>

#include <cstdio>
#include <string>

#include "diagnostics/Snapshot.h"
#include "model/InstallerModel.h"
#include "platform/DecimalText.h"
#include "ui/Appearance.h"
#include "ui/InstallerView.h"

namespace velmora::Snapshot {
namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// A phase that matches nothing leaves the fresh model as it is, which is the idle window.
// "details" gets the same state as "failed"; render opens the dialog later.
void prepare(InstallerModel& model, const std::string& phase) {
  if (phase == "busy") {
    model.debugFillBusy();
  } else if (phase == "done") {
    model.debugFillDone();
  } else if (phase == "failed" || phase == "details") {
    model.debugFillFailed();
  } else if (phase == "withoutRights") {
    model.debugFillWithoutRights();
  } else if (phase == "running") {
    model.debugFillRunning();
  } else if (phase == "quitting") {
    model.debugFillQuitting();
  } else if (phase == "proxy") {
    model.debugFillProxyAsk();
  }
}

}  // namespace

std::int32_t render(const std::string& path, const std::string& phase, const std::optional<std::string>& appearance,
                    const std::optional<std::string>& lang) {
  InstallerModel model;
  if (lang) {
    const std::optional<Lang> matched = Lang::match(*lang);
    if (!matched) {
      say("未知语言：" + *lang);
      return 2;
    }
    // Assigned, not chosen: the user's stored choice stays as it is.
    model.assignLang(*matched);
  }
  prepare(model, phase);

  // Declared after the model it refers to, so it is destroyed first.
  InstallerView view(model);
  view.setGeometry(0, 0, InstallerView::kWidth, InstallerView::kHeight);
  if (appearance) {
    if (const auto kind = Appearance::fromName(*appearance)) view.setPalette(Appearance::palette(*kind));
  }
  // Has to be set before show(), which then runs the layout without putting a window on the
  // screen.
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  view.settle();

  const QSize fitting = view.sizeHint();
  say("fittingSize=" + shortestDecimal(fitting.width()) + "x" + shortestDecimal(fitting.height()) +
      " lang=" + std::string(model.lang().rawValue()));

  QPixmap bitmap = view.grab();
  // The failure with its details open, or the proxy's sheet: the window, and the dialog below it.
  if ((phase == "details" || phase == "proxy") && !bitmap.isNull()) {
    if (phase == "details") view.showDetails();
    QDialog* details = phase == "details" ? view.detailsDialog() : view.proxyDialog();
    details->setAttribute(Qt::WA_DontShowOnScreen);
    if (phase == "details") details->resize(InstallerView::kWidth, 200);
    // Delivers the pending layout requests now, without waiting for the event loop; otherwise the
    // grab could catch the dialog before its layout is done.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPixmap lower = details->grab();
    // Pixmap sizes are in device pixels, but the painter works in logical units once the ratio is
    // set. At ratio 2 a window 600 pixels high puts the dialog at y = 300.
    QPixmap both(bitmap.width(), bitmap.height() + lower.height());
    both.setDevicePixelRatio(bitmap.devicePixelRatio());
    // Covers what the dialog's image leaves free if it is narrower than the window.
    both.fill(view.palette().color(QPalette::Window));
    QPainter painter(&both);
    painter.drawPixmap(0, 0, bitmap);
    painter.drawPixmap(QPointF(0, bitmap.height() / bitmap.devicePixelRatio()), lower);
    // Painting has to end before the pixmap is copied into bitmap.
    painter.end();
    bitmap = both;
  }
  if (bitmap.isNull()) {
    say("bitmapImageRep 创建失败");
    return 1;
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding into memory first means a failure here has not touched the target.
  if (!QImageWriter(&buffer, "png").write(bitmap.toImage())) {
    say("PNG 编码失败");
    return 1;
  }

  // Written beside the target and renamed over it, so a failed write leaves an existing
  // file as it was; a folder that cannot take the temporary file is written directly.
  QSaveFile file(QString::fromStdString(path));
  file.setDirectWriteFallback(true);
  // The checks run left to right, so a short write counts as a failure and never reaches commit(),
  // the step that puts the new file in place.
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
    say("写文件失败 " + file.errorString().toStdString());
    return 1;
  }
  say("wrote " + path + " " + std::to_string(png.size()) + " bytes");
  return 0;
}

}  // namespace velmora::Snapshot
