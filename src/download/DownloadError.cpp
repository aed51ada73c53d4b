/*
 * Turns a failure case into text in two ways: describe() builds the full message that the
 * constructor hands to the base class, and userText() picks a localized key with its arguments
 * when asked. Both visit the same variant with one lambda for each case, so a newly added case
 * does not compile until both handle it.
 */
#include "download/DownloadError.h"

#include "platform/ByteCount.h"

namespace velmora {
namespace {

// Joins several lambdas into one object with overloaded call operators, so std::visit selects the
// lambda by the type of the case.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Newlines go between entries only; an empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

std::string describe(const DownloadError::Case& reason) {
  using E = DownloadError;
  return std::visit(
      Overloaded{
          [](const E::Http& c) { return "下载失败：服务器返回 HTTP " + std::to_string(c.code) + "。"; },
          [](const E::Network& c) { return "网络连接失败：" + c.message; },
          [](const E::SizeMismatch& c) {
            return "校验不通过：文件大小不符，期望 " + formatByteCount(c.expected) + "，实际 " +
                   formatByteCount(c.actual) + "。";
          },
          [](const E::ChecksumMismatch& c) {
            return "校验不通过：SHA-256 不一致。\n期望 " + c.expected + "\n实际 " + c.actual;
          },
          [](const E::DiskFull& c) {
            return "磁盘空间不足：需要约 " + formatByteCount(c.needed) + "，当前可用 " +
                   formatByteCount(c.free) + "。";
          },
          [](const E::AllMirrorsFailed& c) { return "所有下载源都失败了：\n" + joinLines(c.lines); },
      },
      reason);
}

}  // namespace

// The base is initialized before reason_, so describe() reads the case before it is moved from.
DownloadError::DownloadError(Case reason) : UserFacingError(describe(reason)), reason_(std::move(reason)) {}

L10nText DownloadError::userText() const {
  // Network and AllMirrorsFailed share one general text here; their details appear only in the
  // message from describe().
  return std::visit(
      Overloaded{
          [](const Http& c) { return L10nText{LKey::errHTTP, {std::to_string(c.code)}}; },
          [](const Network&) { return L10nText{LKey::errDownload, {}}; },
          [](const SizeMismatch& c) {
            return L10nText{LKey::errSize, {formatByteCount(c.expected), formatByteCount(c.actual)}};
          },
          [](const ChecksumMismatch&) { return L10nText{LKey::errChecksum, {}}; },
          [](const DiskFull& c) {
            return L10nText{LKey::errDiskFull, {formatByteCount(c.needed), formatByteCount(c.free)}};
          },
          [](const AllMirrorsFailed&) { return L10nText{LKey::errDownload, {}}; },
      },
      reason_);
}

}  // namespace velmora
