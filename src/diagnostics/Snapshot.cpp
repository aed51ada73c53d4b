/*
 * Checks the language support without a window. One examination prints the problems of a string
 * table and then its texts; the other runs fixed lists of locale tags through the language choice
 * and compares the results. Both write to the trace log and go on after a failure, so one run
 * shows all of them, and both return 0 or 1.
 */
#include "diagnostics/Snapshot.h"

#include <string_view>
#include <vector>

#include "l10n/LKey.h"
#include "platform/Trace.h"

namespace velmora::Snapshot {
namespace {

struct DetectionCase {
  std::vector<std::string> tags;  // in preference order
  std::string_view expected;
};

// The cases cover script and region forms of Chinese, an underscore as separator, and a regional
// variant served by another one (pt-PT gives pt-BR). An unknown first tag yields to the next, so
// xx-YY, de-DE gives de; an empty list or one with only unknown tags gives en. The list is built
// once, on the first call.
const std::vector<DetectionCase>& detectionCases() {
  static const std::vector<DetectionCase> cases = {
      {{"zh-Hans-CN", "en-US"}, "zh-CN"},
      {{"zh-Hans"}, "zh-CN"},
      {{"zh-SG"}, "zh-CN"},
      {{"zh"}, "zh-CN"},
      {{"zh-Hant-TW"}, "zh-TW"},
      {{"zh-Hant"}, "zh-TW"},
      {{"zh-Hant-HK", "en"}, "zh-TW"},
      {{"zh-HK"}, "zh-TW"},
      {{"ja-JP", "en-US"}, "ja"},
      {{"ko-KR"}, "ko"},
      {{"ru-RU"}, "ru"},
      {{"de-DE"}, "de"},
      {{"fr-FR"}, "fr"},
      {{"fr_CA"}, "fr"},
      {{"es-ES"}, "es"},
      {{"pt-BR"}, "pt-BR"},
      {{"pt-PT"}, "pt-BR"},
      {{"it-IT"}, "it"},
      {{"pl-PL"}, "pl"},
      {{"tr-TR"}, "tr"},
      {{"hi-IN"}, "hi"},
      {{"nl-NL"}, "nl"},
      {{"ar-SA"}, "ar"},
      {{"id-ID"}, "id"},
      {{"vi-VN"}, "vi"},
      {{"en-GB"}, "en"},
      {{"xx-YY"}, "en"},
      {{"xx-YY", "de-DE"}, "de"},
      {{}, "en"},
      {{"xx-YY", "yy-ZZ"}, "en"},
  };
  return cases;
}

// An empty list gives an empty string, which auditDetection prints as "[]".
std::string joined(const std::vector<std::string>& tags) {
  std::string text;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) text += ',';
    text += tags[i];
  }
  return text;
}

void dumpLanguage(const L::Table& table, Lang lang) {
  Trace::log("--- " + std::string(lang.rawValue()) + " / " + std::string(lang.endonym()));
  for (LKey key : allKeys()) {
    Trace::log("  " + std::string(rawName(key)) + " = " + L::t(table, key, lang));
  }
}

}  // namespace

std::int32_t auditLanguage(const std::optional<std::string>& lang, const L::Table& table) {
  const auto problems = L::audit(table);
  Trace::log("l10n: 语言数=" + std::to_string(Lang::count) + " key 数=" +
             std::to_string(kKeyCount) + " 问题数=" + std::to_string(problems.size()));
  for (const auto& problem : problems) Trace::log("  FAIL " + problem);

  const std::optional<Lang> only = lang ? Lang::match(*lang) : std::nullopt;
  if (only) {
    dumpLanguage(table, *only);
  } else {
    for (Lang each : Lang::allCases()) dumpLanguage(table, each);
  }
  // Only the audit decides the status; the texts printed above are for reading.
  return problems.empty() ? 0 : 1;
}

std::int32_t auditDetection(const Lang::Matcher& matcher) {
  int failed = 0;
  for (const auto& [tags, expected] : detectionCases()) {
    const std::string_view determined = Lang::firstMatch(tags, matcher).rawValue();
    const bool passes = determined == expected;
    // Counted rather than returned at once, so the remaining cases still run and the last line
    // gives the total.
    failed += passes ? 0 : 1;
    Trace::log("detect " + std::string(passes ? "OK  " : "FAIL") + " [" + joined(tags) + "] -> " +
               std::string(determined) + "（期望 " + std::string(expected) + "）");
  }
  Trace::log("detect: 用例 " + std::to_string(detectionCases().size()) + " 失败 " +
             std::to_string(failed));
  return failed == 0 ? 0 : 1;
}

}  // namespace velmora::Snapshot
