/*
 * Words a download failure twice from the same variant. The constructor passes describe()'s fixed
 * Chinese text to the base class, while userText() builds a localization key with its arguments on
 * request. Both visit the variant with one lambda per case, so a case added to the variant does
 * not compile until both handle it.
 */
#include "download/DownloadError.h"

#include <ctime>

#include "platform/ByteCount.h"
#include "platform/Overloaded.h"

namespace velmora {
namespace {

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before every line but the first, so the text has no trailing newline and an
    // empty list gives an empty string.
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

// The day by this machine's calendar, e.g. "2025-03-03".
std::string isoDay(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm day{};
  // localtime_r returns null when the year does not fit its int field; the raw count of seconds
  // then stands in for the day.
  if (!localtime_r(&at, &day)) return std::to_string(seconds);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

std::string describe(const DownloadError::Case& reason) {
  using E = DownloadError;
  // std::visit needs the same return type from every lambda, so each must yield a std::string, not
  // a bare literal.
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
          [](const E::Untrusted& c) {
            // An empty issuer means the name could not be read, so a placeholder keeps the
            // sentence whole; userText() puts "?" there instead.
            return "证书不受信任：" + c.host + " 出示的证书由 " + (c.issuer.empty() ? "（无法读出）" : c.issuer) +
                   " 签发，本机不信任该签发者；可能有网络过滤器在检查加密连接。";
          },
          [](const E::CertificateDate& c) {
            return "证书日期无效：按本机时钟，" + c.host + " 的证书" + (c.expired ? "已过期" : "尚未生效") + "。";
          },
          [](const E::WrongClock& c) {
            return "本机时钟有误：本机日期 " + isoDay(c.local) + "，服务器日期 " + isoDay(c.server) +
                   "，证书因此被判为无效。";
          },
          [](const E::SignInPage& c) { return "需要登录网络：" + c.host + " 返回了网页，而不是安装包。"; },
          [](const E::ProxyAuth& c) { return "代理服务器 " + c.proxy + " 不接受用户名和密码（407）。"; },
      },
      reason);
}

}  // namespace

// The base is initialized before reason_, so describe() reads the reason while it is still intact
// and the move comes after it.
DownloadError::DownloadError(Case reason) : UserFacingError(describe(reason)), reason_(std::move(reason)) {}

L10nText DownloadError::userText() const {
  // This text carries less than describe()'s. Network and AllMirrorsFailed share one key and drop
  // their message and lines, ChecksumMismatch drops both digests, and CertificateDate does not
  // tell expired from not yet valid. Code that needs those details must take them from reason() or
  // as().
  return std::visit(
      Overloaded{
          [](const Http& c) { return L10nText{LKey::errHTTP, {std::to_string(c.code)}}; },
          [](const Network&) { return L10nText{LKey::errDownload, {}}; },
          [](const SizeMismatch& c) {
            // Arguments are a plain list, told apart only by position: expected size first, then
            // the actual one.
            return L10nText{LKey::errSize, {formatByteCount(c.expected), formatByteCount(c.actual)}};
          },
          [](const ChecksumMismatch&) { return L10nText{LKey::errChecksum, {}}; },
          [](const DiskFull& c) {
            return L10nText{LKey::errDiskFull, {formatByteCount(c.needed), formatByteCount(c.free)}};
          },
          [](const AllMirrorsFailed&) { return L10nText{LKey::errDownload, {}}; },
          [](const Untrusted& c) { return L10nText{LKey::errUntrusted, {c.host, c.issuer.empty() ? "?" : c.issuer}}; },
          [](const CertificateDate& c) { return L10nText{LKey::errCertificateDate, {c.host}}; },
          [](const WrongClock& c) { return L10nText{LKey::errClock, {isoDay(c.local), isoDay(c.server)}}; },
          [](const SignInPage&) { return L10nText{LKey::errSignIn, {}}; },
          [](const ProxyAuth& c) { return L10nText{LKey::errProxyAuth, {c.proxy}}; },
      },
      reason_);
}

}  // namespace velmora
