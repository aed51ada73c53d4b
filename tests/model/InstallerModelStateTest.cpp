/*
 * Drives an InstallerModel through its setters, applyProgress and applyResolved, then compares the
 * texts and figures it derives with literals or with strings rebuilt through L::t and Figures. The
 * ModelState tests share one piece of outside state, the saved language setting, and clear it
 * around each run. A new model picks its language from that setting, so tests that check exact
 * wording assign a language first. Table tests often reuse one model for all rows, which makes the
 * row order and the set of assigned fields part of the test.
 */
#include <QSettings>

#include <cstdlib>
#include <gtest/gtest.h>

#include <iterator>

#include "ModelTestSupport.h"
#include "download/DownloadProgress.h"
#include "l10n/L.h"
#include "model/Figures.h"
#include "model/InstallerModel.h"
#include "model/LanguagePreference.h"

namespace velmora {
namespace {

using Kind = InstallPhase::Kind;

// Each call opens the same user settings afresh. QSettings cannot be copied, so this returns an
// unnamed object that is built directly in the caller's place. When used as a temporary, it writes
// its pending changes as it is destroyed at the end of the statement.
QSettings storedSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmora", "Installer");
}

// The language key is removed on both sides of a test: before, so a leftover value cannot choose
// the model's language, and after, so a test that stores one leaves nothing behind.
class ModelState : public ::testing::Test {
 protected:
  void SetUp() override { storedSettings().remove(LanguagePreference::kSettingsKey); }
  void TearDown() override { storedSettings().remove(LanguagePreference::kSettingsKey); }
};

// Test programs run side by side: a saved language must never reach another program's model.
TEST_F(ModelState, SavedSettingsStayInThisProgramsOwnFolder) {
  const char* own = std::getenv("XDG_CONFIG_HOME");
  // The assertion has to stop the test here, because building a std::string from a null pointer
  // below is undefined.
  ASSERT_NE(own, nullptr);
  // rfind with position 0 can match only at the start, so this is a prefix check. The added slash
  // keeps a folder such as /tmp/ab from passing for /tmp/a.
  EXPECT_EQ(storedSettings().fileName().toStdString().rfind(std::string(own) + "/", 0), 0u)
      << storedSettings().fileName().toStdString();
}

TEST_F(ModelState, ANewModelRestsWithNothingToShow) {
  InstallerModel model;
  EXPECT_EQ(model.phase().kind(), Kind::idle);
  EXPECT_EQ(model.archText(), "\u2014");
  // The optional texts must be absent, not merely empty, while size, speed and checksum note are
  // plain strings that come back as "".
  EXPECT_FALSE(model.detailText());
  EXPECT_FALSE(model.failureText());
  EXPECT_FALSE(model.mirrorNoteText());
  EXPECT_EQ(model.sizeText(), "");
  EXPECT_EQ(model.speedText(), "");
  EXPECT_EQ(model.checksumNoteText(), "");
  EXPECT_FALSE(model.progressIsIndeterminate());
  EXPECT_EQ(model.fraction(), 0.0);
  EXPECT_FALSE(model.workDir());
  EXPECT_FALSE(model.isRunning());
}

TEST_F(ModelState, EveryAssignmentNotifiesOnceEvenWhenTheValueStaysTheSame) {
  InstallerModel model;
  testing::PhaseRecorder recorder(model);
  // The values repeat what the new model already holds, yet the five calls must give five
  // notifications. setLang behaves differently: it stays silent for the current language.
  model.setFraction(0.0);
  model.setFraction(0.0);
  model.setPhase(Kind::idle);
  model.setDetail(std::nullopt);
  model.assignLang(model.lang());
  EXPECT_EQ(recorder.notifications(), 5);
}

// An absent total means the size is unknown; a total of 0 counts as known.
struct IndeterminateCase {
  Kind phase;
  std::optional<std::int64_t> total;
  bool indeterminate;
};

TEST_F(ModelState, ProgressIsIndeterminateInTheWorkingStepsAndWhileTheSizeIsUnknown) {
  // The phase decides first: resolving and verifying stay indeterminate even with a total of 100.
  // Only downloading looks at the total, so it is indeterminate with none and determinate with 100
  // or 0.
  const IndeterminateCase cases[] = {
      {Kind::idle, std::nullopt, false},          {Kind::detecting, std::nullopt, true},
      {Kind::resolving, 100, true},               {Kind::probing, std::nullopt, true},
      {Kind::downloading, std::nullopt, true},    {Kind::downloading, 100, false},
      {Kind::downloading, 0, false},              {Kind::verifying, 100, true},
      {Kind::extracting, std::nullopt, true},     {Kind::copying, std::nullopt, true},
      {Kind::done, std::nullopt, false},          {Kind::cancelled, std::nullopt, false},
  };
  InstallerModel model;
  // One model serves all rows, so phase and total are both assigned each time; otherwise a row
  // would inherit the total of the row before.
  for (const auto& c : cases) {
    model.setPhase(c.phase);
    model.setTotal(c.total);
    EXPECT_EQ(model.progressIsIndeterminate(), c.indeterminate) << caseName(c.phase);
  }
  // The failed phase carries a text and is made by its own factory, so it is checked apart from
  // the table of plain kinds.
  model.setPhase(InstallPhase::failed({LKey::errGeneric, {}}));
  EXPECT_FALSE(model.progressIsIndeterminate());
}

struct SizeCase {
  Kind phase;
  std::int64_t received;
  std::optional<std::int64_t> total;
  const char* text;
};

TEST_F(ModelState, SizeTextShowsTheCountsOnlyWhileDownloadingAndVerifying) {
  // Sizes count in decimal megabytes: 36238238 / 1000000 is 36.238, shown as 36.2. A total of 0
  // drops the second half just as a missing one does. The idle, extracting and done rows hold
  // counts too, so their empty text comes from the phase alone.
  const SizeCase cases[] = {
      {Kind::downloading, 36238238, 84830116, "36.2\u00A0MB / 84.8\u00A0MB"},
      {Kind::downloading, 36238238, std::nullopt, "36.2\u00A0MB"},
      {Kind::downloading, 512, 0, "512\u00A0bytes"},
      {Kind::verifying, 84830116, 84830116, "84.8\u00A0MB / 84.8\u00A0MB"},
      {Kind::extracting, 84830116, 84830116, ""},
      {Kind::idle, 5, 10, ""},
      {Kind::done, 5, 10, ""},
  };
  InstallerModel model;
  for (const auto& c : cases) {
    model.setPhase(c.phase);
    model.setReceived(c.received);
    model.setTotal(c.total);
    EXPECT_EQ(model.sizeText(), c.text) << caseName(c.phase);
  }
}

TEST_F(ModelState, SpeedTextShowsMegabytesPerSecondOnlyWhileDownloadingAboveOneBytePerSecond) {
  InstallerModel model;
  model.setPhase(Kind::downloading);
  // Speeds divide by 1024 steps, unlike sizes: 2097152 / 1048576 is exactly 2.0, where decimal
  // megabytes would give 2.1.
  model.setBytesPerSecond(2097152.0);
  EXPECT_EQ(model.speedText(), "2.0\u00A0MB/s");
  // The limit is strict: exactly 1.0 shows nothing, while 1.5 already shows a figure, cut down to
  // 0 kB/s.
  model.setBytesPerSecond(1.0);
  EXPECT_EQ(model.speedText(), "");
  model.setBytesPerSecond(1.5);
  EXPECT_EQ(model.speedText(), "0\u00A0kB/s");
  // Below a megabyte a second, whole kilobytes: a slow link is not "0.0 MB/s".
  model.setBytesPerSecond(30720.0);
  EXPECT_EQ(model.speedText(), "30\u00A0kB/s");
  // 1023999 / 1024 is 999.999, which must be cut to 999 and not rounded up to 1000.
  model.setBytesPerSecond(1023999.0);
  EXPECT_EQ(model.speedText(), "999\u00A0kB/s");
  // 1024000 / 1024 reaches 1000 kB, and there the unit changes: 1024000 / 1048576 is about 0.977,
  // shown as 1.0 MB/s.
  model.setBytesPerSecond(1024000.0);
  EXPECT_EQ(model.speedText(), "1.0\u00A0MB/s");
  model.setBytesPerSecond(2097152.0);
  // The speed set just before is still 2097152, so the empty text is due to the phase.
  model.setPhase(Kind::verifying);
  EXPECT_EQ(model.speedText(), "");
}

struct PercentCase {
  Lang lang;
  const char* percent;  // 43 %, byte for byte
};

// The percentage on the phase line, in every language's own style: the sign before the number
// in Turkish, after a space that never breaks in German, French, Spanish and Russian, and in
// Arabic the language's digits and percent sign, with the letter mark that belongs to that sign.
TEST_F(ModelState, ThePercentageIsWrittenInEveryLanguagesStyle) {
  const PercentCase cases[] = {
      {Lang::en, "43%"},
      {Lang::zhCN, "43%"},
      {Lang::zhTW, "43%"},
      {Lang::ja, "43%"},
      {Lang::ko, "43%"},
      {Lang::ru, "43\u00A0%"},
      {Lang::de, "43\u00A0%"},
      {Lang::fr, "43\u00A0%"},
      {Lang::es, "43\u00A0%"},
      {Lang::ptBR, "43%"},
      {Lang::it, "43%"},
      {Lang::pl, "43%"},
      {Lang::tr, "%43"},
      {Lang::hi, "43%"},
      {Lang::nl, "43%"},
      {Lang::ar, "\u0664\u0663\u066A\u061C"},
      {Lang::id, "43%"},
      {Lang::vi, "43%"},
  };
  // A language added to Lang without a row here stops the build.
  static_assert(std::size(cases) == Lang::count);
  InstallerModel model;
  model.setPhase(Kind::downloading);
  model.setTotal(1000);
  // 0.431 is 43.1 percent, and the status line must show the whole number 43.
  model.setFraction(0.431);
  for (std::size_t i = 0; i < Lang::count; ++i) {
    const PercentCase& c = cases[i];
    // Stops at the first row out of place, since the rows after it would be compared with the
    // wrong languages as well.
    ASSERT_EQ(c.lang.rawValue(), Lang::allCases()[i].rawValue()) << "one row per language, in the languages' order";
    SCOPED_TRACE(std::string(c.lang.rawValue()));
    // The figure is checked alone first and then inside the status line, so a failure tells
    // whether the formatting or the model's use of it went wrong.
    EXPECT_EQ(Figures::percent(43, c.lang), c.percent);
    model.assignLang(c.lang);
    EXPECT_EQ(model.statusText(), L::t(LKey::phaseDownloading, c.lang) + " \u00B7 " + c.percent);
  }
}

struct ReportCase {
  DownloadProgress report;
  double fraction;
  std::optional<std::int64_t> total;  // the model's total afterwards
};

TEST_F(ModelState, DownloadReportsMoveTheFigures) {
  InstallerModel model;
  model.setTotal(777);
  // The rows build on one another. The first replaces the 777 set above and gives 500 / 1000 =
  // 0.5. The second, 1200 / 1000, is capped at 1.0. The third brings no total, so the fraction
  // falls to 0 while the 1000 from the second row remains. The last overwrites the total with 0
  // and must still give a fraction of 0.
  const ReportCase cases[] = {
      {{500, 1000, 10.0}, 0.5, 1000},
      {{1200, 1000, 10.0}, 1.0, 1000},
      {{300, std::nullopt, 20.0}, 0.0, 1000},  // the earlier total stays
      {{300, 0, 20.0}, 0.0, 0},
  };
  for (const auto& c : cases) {
    model.applyProgress(c.report);
    EXPECT_EQ(model.received(), c.report.received);
    EXPECT_EQ(model.bytesPerSecond(), c.report.bytesPerSecond);
    EXPECT_DOUBLE_EQ(model.fraction(), c.fraction);
    EXPECT_EQ(model.total(), c.total);
  }
}

TEST_F(ModelState, BusyPreviewShowsAKnownDownload) {
  InstallerModel model;
  model.assignLang(Lang::en);
  model.debugFillBusy();
  EXPECT_EQ(model.phase().kind(), Kind::downloading);
  EXPECT_FALSE(model.progressIsIndeterminate());
  EXPECT_EQ(model.speedText(), "2.0\u00A0MB/s");
  // EXPECT_DOUBLE_EQ tolerates only a few units in the last place, so the preview has to hold
  // 0.427 itself; 36.2 / 84.8 would give about 0.4269.
  EXPECT_DOUBLE_EQ(model.fraction(), 0.427);  // not received / total
  EXPECT_EQ(model.archText(), "Detected Apple Silicon (arm64)");
  EXPECT_EQ(model.archEvidence(), "sysctl.proc_translated=0\uFF0Cuname -m=arm64");
  EXPECT_EQ(model.detailText(), "Version 2.0.33 \u00B7 Route 1");
  EXPECT_EQ(model.mirrorNoteText(), "Fastest route · 792 ms");
  EXPECT_EQ(model.checksumNoteText(), "SHA-256 will be verified");
  EXPECT_EQ(model.sizeText(), "36.2\u00A0MB / 84.8\u00A0MB");
}

TEST_F(ModelState, DonePreviewNamesTheApplicationsFolder) {
  InstallerModel model;
  model.assignLang(Lang::en);
  model.debugFillDone();
  EXPECT_EQ(model.phase().kind(), Kind::done);
  EXPECT_EQ(model.fraction(), 1.0);
  EXPECT_EQ(model.installedApp(), std::filesystem::path("/Applications/Velmora.app"));
  EXPECT_EQ(model.detailText(), "Version 2.0.33 \u00B7 Installed to Applications");
}

TEST_F(ModelState, TheStoredChoiceWinsOverTheSystemLanguages) {
  // The setting must be written before the model is built, because the model takes its language
  // during construction.
  storedSettings().setValue(LanguagePreference::kSettingsKey, "fr");
  EXPECT_EQ(InstallerModel().lang(), Lang::fr);
  EXPECT_EQ(LanguagePreference::choose("fr", {"de-DE"}), Lang::fr);
}

TEST_F(ModelState, LanguageChoiceFallsThroughToThePreferredLanguagesThenEnglish) {
  // Neither "xx" nor "xx-YY" matches a language, so the next entry, "de-DE", decides. Matching
  // goes by the language part: "pt-PT" below finds ptBR.
  EXPECT_EQ(LanguagePreference::choose("xx", {"xx-YY", "de-DE"}), Lang::de);
  EXPECT_EQ(LanguagePreference::choose(std::nullopt, {"pt-PT"}), Lang::ptBR);
  EXPECT_EQ(LanguagePreference::choose("xx", {"yy"}), Lang::en);
  EXPECT_EQ(LanguagePreference::choose(std::nullopt, {}), Lang::en);
  // An unmatched stored text is passed over, not removed.
  storedSettings().setValue(LanguagePreference::kSettingsKey, "xx");
  // Building the model makes it look at the stored "xx"; the check after it shows that the lookup
  // did not rewrite the setting.
  InstallerModel model;
  EXPECT_EQ(LanguagePreference::stored(), "xx");
}

TEST_F(ModelState, SetLangStoresAndCallsBackOnlyForAnotherLanguage) {
  InstallerModel model;
  model.assignLang(Lang::en);
  int calls = 0;
  std::optional<Lang> told;
  model.onLangChange = [&](Lang lang) {
    ++calls;
    told = lang;
  };
  // Attached after assignLang, which notifies as well, so the count below starts from zero.
  testing::PhaseRecorder recorder(model);

  // Choosing the current language does nothing at all: no callback, no notification, and nothing
  // stored.
  model.setLang(Lang::en);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(recorder.notifications(), 0);
  EXPECT_FALSE(LanguagePreference::stored());

  model.setLang(Lang::ja);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(told, Lang::ja);
  EXPECT_EQ(model.lang(), Lang::ja);
  EXPECT_EQ(LanguagePreference::stored(), "ja");
  // A second model reads the choice back, which shows that it reached the settings and not just
  // the first model.
  EXPECT_EQ(InstallerModel().lang(), Lang::ja);
}

TEST_F(ModelState, AssignLangStoresNothing) {
  InstallerModel model;
  // This is why other tests can pick a language with assignLang without affecting the models built
  // after them.
  model.assignLang(Lang::ko);
  EXPECT_FALSE(LanguagePreference::stored());
}

TEST_F(ModelState, EveryTextFollowsTheLanguageIncludingAFailureSetEarlier) {
  InstallerModel model;
  model.assignLang(Lang::en);
  model.setArchDisplay("Intel (x64)");
  // Notes are handed over as a key with its arguments, not as finished text, so the model can
  // write them again in whichever language is current when they are read.
  model.setDetail(L10nText{LKey::routeLabel, {"2"}});
  model.setMirrorNote(L10nText{LKey::routeUnprobed, {}});
  model.setChecksumNote(L10nText{LKey::checksumSkipped, {}});
  model.setPhase(InstallPhase::failed({LKey::errSize, {"1 KB", "2 KB"}}));
  // Kept as a copy from the English state. The comparison at the end proves that the text really
  // changed, which matching L::t alone would not show if both languages had the same wording.
  const std::string failureBefore = *model.failureText();

  model.assignLang(Lang::de);
  EXPECT_EQ(model.statusText(), L::t(LKey::phaseFailed, Lang::de));
  EXPECT_EQ(model.archText(), L::t(LKey::archDetected, Lang::de, {"Intel (x64)"}));
  EXPECT_EQ(model.detailText(), L::t(LKey::routeLabel, Lang::de, {"2"}));
  EXPECT_FALSE(model.mirrorNoteText()) << "the route note belongs to the download";
  EXPECT_EQ(model.checksumNoteText(), L::t(LKey::checksumSkipped, Lang::de));
  EXPECT_EQ(model.failureText(), L::t(LKey::errSize, Lang::de, {"1 KB", "2 KB"}));
  EXPECT_NE(failureBefore, *model.failureText());

  // The failure text belongs to the failed phase, so moving to another phase removes it.
  model.setPhase(Kind::cancelled);
  EXPECT_FALSE(model.failureText());
}

// A package as the catalog hands it over: signed or not, with a digest or without.
ResolvedPackage package(std::optional<SignedRelease> signedRelease, std::optional<std::string> sha256) {
  // Only the signature and the digest vary between callers; the rest is fixed so that texts such
  // as the version line can be predicted.
  ResolvedPackage pkg;
  pkg.version = "2.0.33";
  pkg.arch = HostArch::x64;
  pkg.expectedSize = 84830116;
  pkg.sha256 = std::move(sha256);
  pkg.mirrors = {Mirror{}};
  pkg.resolvedFrom = "test";
  pkg.signedRelease = std::move(signedRelease);
  return pkg;
}

// 64 characters is the length of a SHA-256 digest in hex. The parentheses matter: braces would
// make a string of two characters, the one with code 64 and 'a'.
const std::string kDigest(64, 'a');

struct ChecksumNoteCase {
  const char* name;
  std::optional<SignedRelease> signedRelease;
  std::optional<std::string> sha256;
  LKey note;
};

TEST_F(ModelState, TheChecksumNoteSaysWhatVouchesForThePackage) {
  // A signature takes precedence over the digest, whichever way its first field is set. Without
  // one, the digest's presence chooses between verified and skipped.
  const ChecksumNoteCase cases[] = {
      {"signed by a host's answer", SignedRelease{false, "0123456789abcdef", 7, 1900000000}, kDigest,
       LKey::checksumSigned},
      {"signed by the built-in release", SignedRelease{true, "0123456789abcdef", 3, 1900000000}, kDigest,
       LKey::checksumSigned},
      {"unsigned with a digest", std::nullopt, kDigest, LKey::checksumVerified},
      {"unsigned without a digest", std::nullopt, std::nullopt, LKey::checksumSkipped},
  };
  for (const ChecksumNoteCase& each : cases) {
    SCOPED_TRACE(each.name);
    InstallerModel model;
    model.assignLang(Lang::en);
    model.applyResolved(package(each.signedRelease, each.sha256));
    EXPECT_EQ(model.checksumNote(), (L10nText{each.note, {}}));
    EXPECT_EQ(model.checksumNoteText(), L::t(each.note, Lang::en));
  }
  InstallerModel model;
  model.assignLang(Lang::en);
  // An empty SignedRelease still counts as signed: the note depends on there being a release, not
  // on its fields.
  model.applyResolved(package(SignedRelease{}, kDigest));
  EXPECT_EQ(model.checksumNoteText(), "Signed by the maker \u00B7 SHA-256 will be verified");
}

// The key gives the expected reason in the language under test; the English wording is compared
// only in the English pass, so that a changed translation entry is noticed.
struct RefusalCase {
  RefusalReason reason;
  LKey key;
  const char* english;
};

// After the version and before the routes, one line per refused host in the order the hosts
// were asked, each with its reason in the interface language; the host stays as it was given.
TEST_F(ModelState, FailureDetailsNameEachRefusedHostAndWhyBeforeTheRoutes) {
  const RefusalCase refusals[] = {
      {RefusalReason::notSigned, LKey::refusedNotSigned, "not signed"},
      {RefusalReason::signatureNotValid, LKey::refusedSignature, "signature not valid"},
      {RefusalReason::expired, LKey::refusedExpired, "expired"},
      {RefusalReason::olderThanInstaller, LKey::refusedOlder, "older than this installer"},
      {RefusalReason::contradictsAnswer, LKey::refusedContradicts, "does not match its signed release"},
  };
  ResolvedPackage pkg = package(SignedRelease{true, "0123456789abcdef", 3, 1900000000}, kDigest);
  // Hosts are numbered from 1 in the order they are added, so a changed order shows up in the
  // text. The third argument must not appear in the details, because the whole text is compared
  // below.
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    pkg.refusedHosts.push_back({"https://host" + std::to_string(i + 1) + ".example", refusals[i].reason,
                                "detail for the trace"});
  }

  for (const Lang lang : {Lang::en, Lang::ar}) {
    SCOPED_TRACE(std::string(lang.rawValue()));
    InstallerModel model;
    model.assignLang(lang);
    model.setArchDisplay("Intel (x64)");
    model.applyResolved(pkg);
    model.addRouteFailure({1, "github.com", DownloadError::http(404), L10nText{LKey::errHTTP, {"404"}}});
    model.setPhase(InstallPhase::failed(L10nText{LKey::errHTTP, {"404"}}));

    // The expected text is put together line by line: version and machine, the refused hosts, the
    // route, then status and failure.
    std::vector<std::string> expected = {"Velmora 2.0.33 \u00B7 Intel (x64)"};
    for (std::size_t i = 0; i < std::size(refusals); ++i) {
      expected.push_back(L::t(LKey::detailsRefused, lang,
                              {"https://host" + std::to_string(i + 1) + ".example", L::t(refusals[i].key, lang)}));
    }
    // The route number is written in the language's own digits, while the cause stays "HTTP 404"
    // in Arabic too.
    expected.push_back(L::t(LKey::detailsRoute, lang, {Figures::wholeNumber(1, lang), "github.com", "HTTP 404"}));
    expected.push_back(model.statusText() + ": " + *model.failureText());
    std::string text;
    for (const std::string& line : expected) text += line + "\n";
    // Comparing the whole text also catches extra lines, a wrong order or a missing line break at
    // the end.
    EXPECT_EQ(model.failureDetails(), text);

    if (lang == Lang::en) {
      for (std::size_t i = 0; i < std::size(refusals); ++i) {
        // Index 0 is the version line, so refusal i stands at 1 + i.
        EXPECT_EQ(expected[1 + i],
                  "https://host" + std::to_string(i + 1) + ".example was not used: " + refusals[i].english);
      }
    } else {
      // The reasons are the Arabic ones, and the host keeps its Latin letters between isolates.
      EXPECT_EQ(expected[3], "\u0644\u0645 \u064A\u064F\u0633\u062A\u062E\u062F\u0645 \u2068https://host3.example\u2069: "
                             "\u2068\u0645\u0646\u062A\u0647\u064A \u0627\u0644\u0635\u0644\u0627\u062D\u064A\u0629\u2069");
    }
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Before the first byte of a package whose size the release gave, the size line says both.
TEST(ModelSizes, AKnownSizeShowsBeforeTheFirstByte) {
  InstallerModel model;
  model.assignLang(Lang::en);
  ResolvedPackage package;
  package.version = "2.0.33";
  package.expectedSize = 20'000'000;
  // The total comes from the package's expected size, so no progress report is needed: 20000000 /
  // 1000000 gives 20.0, beside a received count still at 0.
  model.applyResolved(package);
  model.setPhase(InstallPhase::Kind::downloading);
  EXPECT_EQ(model.sizeText(), "0\u00A0bytes / 20.0\u00A0MB");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The details' last line takes the colon of the language's own detail lines.
TEST(ModelDetails, TheFailureLineTakesTheLanguagesColon) {
  // Japanese and Chinese use the full-width colon U+FF1A with no space after it; English and
  // German use a colon and a space.
  for (const auto& [lang, colon] : std::vector<std::pair<Lang, std::string>>{
           {Lang::ja, "\uFF1A"}, {Lang::zhCN, "\uFF1A"}, {Lang::en, ": "}, {Lang::de, ": "}}) {
    InstallerModel model;
    model.assignLang(lang);
    model.setPhase(InstallPhase::failed(L10nText{LKey::errGeneric, {}}));
    const std::string details = model.failureDetails();
    EXPECT_NE(details.find(L::t(LKey::phaseFailed, lang) + colon + L::t(LKey::errGeneric, lang)), std::string::npos)
        << details;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Builds a network error from the three facts that decide its wording. The text inside it is a
// marker that the test below looks for and must not find. The last two parameters are both int, so
// swapping them would compile.
DownloadError lost(std::int64_t keptBytes, int attempts, int stalledSeconds) {
  DownloadError::Network network{"the network layer's own words"};
  network.keptBytes = keptBytes;
  network.attempts = attempts;
  network.stalledSeconds = stalledSeconds;
  return DownloadError(network);
}

// A route lost to the network is told by how it was lost, in the interface language and its
// plural forms, never in the network layer's English.
TEST(ModelDetails, ARouteLostToTheNetworkSaysHowFarItGotAndHowOftenItWasAsked) {
  struct Row {
    Lang lang;
    DownloadError error;
    std::string cause;
  };
  // The byte count goes through Figures in the row's language, but the attempts are written out by
  // the caller, so the plural forms are checked against fixed words.
  const auto cut = [](Lang lang, std::int64_t bytes, const std::string& tries) {
    return L::t(LKey::causeCut, lang, {Figures::byteCount(bytes, lang), tries});
  };
  // Kept bytes give the "cut" cause with size and attempts. With none kept, 30 stalled seconds
  // give the "no data" cause, and no stall gives the general network cause, even after 3 attempts.
  // Russian needs different forms for 3 and 5, and Arabic has a dual for 2 that contains no digit.
  const Row rows[] = {
      {Lang::en, lost(0, 1, 30), L::t(LKey::causeNoData, Lang::en, {"30"})},
      {Lang::en, lost(10'000'000, 3, 0), cut(Lang::en, 10'000'000, "3 attempts")},
      {Lang::en, lost(10'000'000, 1, 0), cut(Lang::en, 10'000'000, "1 attempt")},
      {Lang::en, lost(0, 3, 0), L::t(LKey::causeNetwork, Lang::en)},
      {Lang::ru, lost(10'000'000, 3, 0), cut(Lang::ru, 10'000'000, "3 попытки")},
      {Lang::ru, lost(10'000'000, 5, 0), cut(Lang::ru, 10'000'000, "5 попыток")},
      {Lang::ar, lost(10'000'000, 2, 0), cut(Lang::ar, 10'000'000, "محاولتان")},
  };
  for (const Row& row : rows) {
    InstallerModel model;
    model.assignLang(row.lang);
    model.addRouteFailure({1, "github.com", row.error, row.error.userText()});
    model.setPhase(InstallPhase::failed(L10nText{LKey::errDownload, {}}));
    const std::string details = model.failureDetails();
    const std::string line = L::t(LKey::detailsRoute, row.lang, {Figures::wholeNumber(1, row.lang), "github.com", row.cause});
    // Searches for the route line alone, since the version and failure lines around it are not the
    // subject here.
    EXPECT_NE(details.find(line), std::string::npos) << row.cause << "\n" << details;
    EXPECT_EQ(details.find("the network layer's own words"), std::string::npos) << details;
  }
}

}  // namespace
}  // namespace velmora
