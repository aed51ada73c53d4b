// Every text of every language, at its place and size in the real widgets: nothing may be
// cut. A one-line text must fit its width (the title may first shrink to 70 %) with its
// glyphs inside the label; a wrapped text must fit its lines; buttons must be as wide as
// their labels; and every control must sit inside the panel's inset without overlapping
// another.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPushButton>
#include <QTextLayout>

#include <functional>

#include "ViewHarness.h"
#include "l10n/LangPrinting.h"
#include "model/Figures.h"
#include "ui/Announcer.h"
#include "ui/FittedLabel.h"
#include "ui/LanguageMenuButton.h"
#include "ui/WrappedLabel.h"

namespace velmora {
namespace {

using Kind = InstallPhase::Kind;
using testing::ViewHarness;

constexpr double kTolerance = 0.5;  // pixels: antialiasing may touch the edge

struct Scenario {
  std::string name;
  std::function<void(InstallerModel&)> setUp;
};

L10nText text(LKey key, std::vector<std::string> args = {}) { return L10nText{key, std::move(args)}; }

// The widest figures to expect: sizes of three digits in MB (the packages are near 100 MB;
// digits are all equally wide, so 999.9 stands for any of them), a speed of two (three would
// take a connection of 800 Mbit/s and more), and a route answer just under the probe's limit.
void downloadFigures(InstallerModel& model) {
  model.setReceived(999'900'000);
  model.setTotal(999'900'000);
  model.setBytesPerSecond(99.9 * 1048576.0);
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  const auto add = [&all](std::string name, std::function<void(InstallerModel&)> setUp) {
    all.push_back({std::move(name), std::move(setUp)});
  };
  add("idle, nothing detected", [](InstallerModel& m) { m.setArchDisplay(""); });
  add("idle, Intel", [](InstallerModel& m) { m.setArchDisplay("Intel (x64)"); });
  const Kind working[] = {Kind::detecting,  Kind::resolving, Kind::probing, Kind::downloading,
                          Kind::verifying,  Kind::extracting, Kind::quitting, Kind::copying};
  for (const Kind kind : working) {
    for (const LKey checksum : {LKey::checksumVerified, LKey::checksumSkipped, LKey::checksumSigned}) {
      for (const LKey route : {LKey::routeFastest, LKey::routeUnprobed}) {
        for (const LKey detail : {LKey::detailVersion, LKey::routeLabel, LKey::signatureNote}) {
          add(std::string(caseName(kind)) + " " + std::string(rawName(checksum)) + " " + std::string(rawName(route)) +
                  " " + std::string(rawName(detail)),
              [=](InstallerModel& m) {
                m.setArchDisplay("Apple Silicon (arm64)");
                m.setChecksumNote(text(checksum));
                m.setMirrorNote(route == LKey::routeFastest ? text(route, {"5999"}) : text(route));
                m.setRouteCount(2);
                m.setDetail(detail == LKey::detailVersion ? text(detail, {"12.10.133", "Apple Silicon"})
                            : detail == LKey::routeLabel  ? text(detail, {"3"})
                                                          : text(detail));
                downloadFigures(m);
                m.setPhase(kind);
              });
        }
      }
    }
  }
  // A download with everything it can say: percentage, the longest time left, the version,
  // a route change or the wait for data.
  for (const bool waiting : {false, true}) {
    add(std::string("downloading, route change") + (waiting ? ", waiting" : ", time left"), [=](InstallerModel& m) {
      m.setArchDisplay("Apple Silicon (arm64)");
      m.setChecksumNote(text(LKey::checksumSkipped));
      m.setMirrorNote(text(LKey::routeUnprobed));
      m.setRouteCount(3);
      m.setVersion("12.10.133");
      m.setRouteIndex(3);
      m.setDetail(text(LKey::routeSwitch, {"2", Figures::keyArg(LKey::causeChecksum), "3"}));
      downloadFigures(m);
      m.setReceived(987'600'000);
      m.setFraction(0.99);
      m.setSecondsLeft(59 * 60);
      m.setPhase(Kind::downloading);
      m.setWaitingForData(waiting);
    });
  }
  // A package from a file: the detail names it instead of a route, as long as the release names it.
  for (const Kind kind : {Kind::verifying, Kind::extracting, Kind::copying}) {
    add(std::string(caseName(kind)) + " from a file", [=](InstallerModel& m) {
      m.setArchDisplay("Apple Silicon (arm64)");
      m.setChecksumNote(text(LKey::checksumSigned));
      m.setVersion("12.10.133");
      m.setDetail(text(LKey::detailFromFile, {"Velmora-12.10.133-arm64.tar.xz"}));
      m.setPhase(kind);
    });
  }
  for (const LKey actionNote : {LKey::detailInstalled, LKey::detailInstalledForUser, LKey::errReveal, LKey::errOpen}) {
    add(std::string("done ") + std::string(rawName(actionNote)), [=](InstallerModel& m) {
      m.setArchDisplay("Apple Silicon (arm64)");
      m.setVersion("12.10.133");
      const bool folder = actionNote == LKey::detailInstalled || actionNote == LKey::detailInstalledForUser;
      m.setDetail(folder ? text(actionNote, {Figures::applicationsFolderArg()}) : text(actionNote));
      m.setPhase(Kind::done);
    });
  }
  add("cancelled", [](InstallerModel& m) {
    m.setDetail(text(LKey::detailCancelled));
    m.setMirrorNote(text(LKey::routeFastest, {"5999"}));
    m.setPhase(Kind::cancelled);
  });
  const std::vector<L10nText> failures = {
      text(LKey::errDownload),
      text(LKey::errHTTP, {"503"}),
      text(LKey::errSize, {Figures::byteCountArg(999'900'000), Figures::byteCountArg(999'800'000)}),
      // Equal figures: every byte.
      text(LKey::errSize, {Figures::byteCountArg(999'900'001), Figures::byteCountArg(999'900'000)}),
      text(LKey::errChecksum),
      text(LKey::errDiskFull, {Figures::byteCountArg(2'999'700'000), Figures::byteCountArg(999'900'000)}),
      text(LKey::errExtract),
      text(LKey::errIncomplete),
      text(LKey::errArch, {"x86_64"}),
      text(LKey::errRunning),
      text(LKey::errPermission),
      text(LKey::errCopy),
      text(LKey::errGeneric),
      // A long host and an inspecting filter's long name; the widest day of each language.
      text(LKey::errUntrusted, {"objects.githubusercontent.com", "Corporate Network Inspection CA"}),
      text(LKey::errCertificateDate, {"objects.githubusercontent.com"}),
      text(LKey::errClock, {Figures::dayArg(1'758'067'200), Figures::dayArg(1'821'139'200)}),
      text(LKey::errSignIn),
      text(LKey::errFileUnverifiable, {"Velmora-12.10.133-arm64.tar.xz"}),
      text(LKey::errNotQuit),
  };
  for (const L10nText& failure : failures) {
    add("failed " + std::string(rawName(failure.key)), [failure](InstallerModel& m) {
      m.setArchDisplay("Intel (x64)");
      m.setMirrorNote(text(LKey::routeUnprobed));
      m.setPhase(InstallPhase::failed(failure));
    });
  }
  // Without administrator rights: the offer to install for the user alone, on its own row.
  add("failed without rights", [](InstallerModel& m) {
    m.debugFillWithoutRights();
    m.setMirrorNote(text(LKey::routeUnprobed));
  });
  add("failed without rights, the longest failure", [](InstallerModel& m) {
    m.debugFillWithoutRights();
    m.setMirrorNote(text(LKey::routeUnprobed));
    m.setPhase(InstallPhase::failed(
        text(LKey::errUntrusted, {"objects.githubusercontent.com", "Corporate Network Inspection CA"})));
  });
  // The product running: the offer to quit it and continue, on the same row; and once it did not.
  for (const LKey failure : {LKey::errRunning, LKey::errNotQuit}) {
    add("failed, product running, " + std::string(rawName(failure)), [failure](InstallerModel& m) {
      m.debugFillRunning();
      m.setMirrorNote(text(LKey::routeUnprobed));
      m.setPhase(InstallPhase::failed(text(failure)));
    });
  }
  add("waiting for the product to quit", [](InstallerModel& m) { m.debugFillQuitting(); });
  return all;
}

// Lines the text takes at the width, wrapped as the labels wrap it.
int linesNeeded(const QString& text, const QFont& font, double width, bool* sticksOut) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    *sticksOut = *sticksOut || line.naturalTextWidth() > width + kTolerance;
    ++lines;
  }
  layout.endLayout();
  return lines;
}

void checkOneLine(const FittedLabel& label, const std::string& where) {
  const std::string name = label.objectName().toStdString();
  const std::string full = label.fullText().toStdString();
  const double minimumScale = name == "title" ? 0.7 : 1.0;
  EXPECT_FALSE(label.isCut()) << where << ": " << name << " cut: " << full;
  EXPECT_GE(label.scale(), minimumScale - 1e-9) << where << ": " << name;
  QFont smallest = label.baseFont();
  smallest.setPointSizeF(label.baseFont().pointSizeF() * std::max(minimumScale, label.scale()));
  EXPECT_LE(QFontMetricsF(smallest).horizontalAdvance(label.fullText()), label.contentsRect().width() + kTolerance)
      << where << ": " << name << " too wide: " << full;
  const QRectF ink = label.inkRect();
  const QRectF room = QRectF(label.rect()).adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance);
  EXPECT_TRUE(room.contains(ink)) << where << ": " << name << " glyphs outside the label: " << full << " ink "
                                  << ink.top() << ".." << ink.bottom() << " x " << ink.left() << ".." << ink.right()
                                  << " in " << label.width() << "x" << label.height();
}

void checkWrapped(const WrappedLabel& label, const std::string& where) {
  const std::string name = label.objectName().toStdString();
  const std::string full = label.fullText().toStdString();
  EXPECT_FALSE(label.isCut()) << where << ": " << name << " cut: " << full;
  bool sticksOut = false;
  const int lines = linesNeeded(label.laidOutText(), label.font(), label.contentsRect().width(), &sticksOut);
  EXPECT_LE(lines, label.maximumLines()) << where << ": " << name << " needs " << lines << " lines: " << full;
  EXPECT_FALSE(sticksOut) << where << ": " << name << " has a word wider than its width: " << full;
  EXPECT_GE(label.height(), label.heightForWidth(label.width())) << where << ": " << name << " clipped";
}

class EveryLanguage : public ::testing::TestWithParam<Lang> {};

TEST_P(EveryLanguage, EveryTextFitsInEveryPhase) {
  const Lang lang = GetParam();
  for (const Scenario& scenario : scenarios()) {
    ViewHarness ui(lang);
    scenario.setUp(ui.model);
    ui.settle();
    const std::string where = std::string(lang.rawValue()) + ", " + scenario.name;

    const QRect inset = ui.view.rect().adjusted(22, 22, -22, -22);
    std::vector<std::pair<std::string, QRect>> placed;
    for (QWidget* widget : ui.view.findChildren<QWidget*>()) {
      // The announcers are heard, not seen: they take no room.
      if (!widget->isVisible() || widget->objectName() == "metaRow" || widget->objectName() == "forUserRow" ||
          qobject_cast<Announcer*>(widget)) {
        continue;
      }
      const std::string name = widget->objectName().toStdString();
      if (auto* label = qobject_cast<FittedLabel*>(widget)) checkOneLine(*label, where);
      if (auto* label = qobject_cast<WrappedLabel*>(widget)) checkWrapped(*label, where);
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        EXPECT_GE(button->width(), button->sizeHint().width())
            << where << ": " << name << " " << button->text().toStdString();
      }
      if (auto* menu = qobject_cast<LanguageMenuButton*>(widget)) {
        EXPECT_GE(menu->width(), menu->sizeHint().width()) << where << ": " << name;
      }
      const QRect place = ui.placeOf(widget);
      EXPECT_TRUE(inset.contains(place)) << where << ": " << name << " outside the panel's inset";
      for (const auto& [other, otherPlace] : placed) {
        EXPECT_FALSE(place.intersects(otherPlace)) << where << ": " << name << " overlaps " << other;
      }
      placed.emplace_back(name, place);
    }
  }
}

// The size and speed figures do not jitter while they change: every digit is as wide as
// every other in the meta row's font, in every language.
TEST_P(EveryLanguage, FiguresHaveEvenlyWideDigits) {
  ViewHarness ui(GetParam());
  const QFontMetricsF metrics(ui.find<FittedLabel>("sizeText")->baseFont());
  for (char digit = '1'; digit <= '9'; ++digit) {
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QChar(digit)), metrics.horizontalAdvance(QChar('0'))) << digit;
  }
}

INSTANTIATE_TEST_SUITE_P(TextsFit, EveryLanguage, ::testing::ValuesIn(Lang::allCases()), [](const auto& info) {
  std::string tag(info.param.rawValue());
  std::replace(tag.begin(), tag.end(), '-', '_');
  return tag;
});

}  // namespace
}  // namespace velmora
