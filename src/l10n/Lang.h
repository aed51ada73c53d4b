#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One of the eighteen interface languages. A small value: compare, hash and copy freely.
// The constants read like the cases they stand for: Lang::en, Lang::zhCN, Lang::ptBR.
class Lang {
 public:
  enum class Code : unsigned char {
    en, zhCN, zhTW, ja, ko, ru, de, fr, es, ptBR, it, pl, tr, hi, nl, ar, id, vi,
  };
  static constexpr std::size_t count = 18;

  static const Lang en, zhCN, zhTW, ja, ko, ru, de, fr, es, ptBR, it, pl, tr, hi, nl, ar, id, vi;

  constexpr explicit Lang(Code code) : code_(code) {}

  constexpr Code code() const { return code_; }
  // Position in the fixed order of the menu, the audits and the string table.
  constexpr std::size_t index() const { return static_cast<std::size_t>(code_); }

  // The tag, e.g. "zh-CN"; also the language's identity in lists and in the stored choice.
  constexpr std::string_view rawValue() const { return kTags[index()]; }
  // The language's name for itself, never translated.
  constexpr std::string_view endonym() const { return kEndonyms[index()]; }
  constexpr bool isRightToLeft() const { return code_ == Code::ar; }

  // All languages in the fixed order.
  static const std::array<Lang, count>& allCases();

  // Exactly one of the eighteen tags, case-sensitive; nothing otherwise.
  static constexpr std::optional<Lang> fromRawValue(std::string_view tag) {
    for (std::size_t i = 0; i < count; ++i) {
      if (kTags[i] == tag) return Lang(static_cast<Code>(i));
    }
    return std::nullopt;
  }

  // Any locale tag ("zh-Hant-TW", "fr_CA", "PT_br") to a language, or nothing.
  static std::optional<Lang> match(std::string_view tag);

  using Matcher = std::function<std::optional<Lang>(std::string_view)>;

  // The language of a preference list: the first tag that matches wins, English when none does.
  static Lang firstMatch(const std::vector<std::string>& tags, const Matcher& matcher = match);

  constexpr auto operator<=>(const Lang&) const = default;

 private:
  static constexpr std::array<std::string_view, count> kTags = {
      "en", "zh-CN", "zh-TW", "ja", "ko", "ru", "de", "fr", "es",
      "pt-BR", "it", "pl", "tr", "hi", "nl", "ar", "id", "vi",
  };
  static constexpr std::array<std::string_view, count> kEndonyms = {
      "English", "简体中文", "繁體中文", "日本語",  "한국어",     "Русский",
      "Deutsch", "Français", "Español",  "Português", "Italiano", "Polski",
      "Türkçe",  "हिन्दी",     "Nederlands", "العربية", "Bahasa Indonesia", "Tiếng Việt",
  };

  Code code_;
};

inline constexpr Lang Lang::en{Code::en};
inline constexpr Lang Lang::zhCN{Code::zhCN};
inline constexpr Lang Lang::zhTW{Code::zhTW};
inline constexpr Lang Lang::ja{Code::ja};
inline constexpr Lang Lang::ko{Code::ko};
inline constexpr Lang Lang::ru{Code::ru};
inline constexpr Lang Lang::de{Code::de};
inline constexpr Lang Lang::fr{Code::fr};
inline constexpr Lang Lang::es{Code::es};
inline constexpr Lang Lang::ptBR{Code::ptBR};
inline constexpr Lang Lang::it{Code::it};
inline constexpr Lang Lang::pl{Code::pl};
inline constexpr Lang Lang::tr{Code::tr};
inline constexpr Lang Lang::hi{Code::hi};
inline constexpr Lang Lang::nl{Code::nl};
inline constexpr Lang Lang::ar{Code::ar};
inline constexpr Lang Lang::id{Code::id};
inline constexpr Lang Lang::vi{Code::vi};

}  // namespace velmora

template <>
struct std::hash<velmora::Lang> {
  std::size_t operator()(velmora::Lang lang) const noexcept { return lang.index(); }
};
