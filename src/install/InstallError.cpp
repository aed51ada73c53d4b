#include "install/InstallError.h"

#include <utility>

namespace velmora {
namespace {

std::string describe(InstallError::Case kind, const std::string& text, const std::string& actual) {
  using C = InstallError::Case;
  switch (kind) {
    case C::extractFailed:
      return "解压失败：" + text;
    case C::archMismatch:
      return "架构不符：期望 " + text + "，安装包里是 " + actual + "。请重试让安装器重新选包。";
    case C::runningApp:
      return text + " 正在运行，请先退出 Velmora 再安装。";
    case C::permissionDenied:
      return "权限被拒绝：" + text;
    case C::copyFailed:
      return "拷贝失败：" + text;
    case C::appNotFoundInArchive:
      return "解压后没有找到 .app 包，安装包可能已损坏。";
    case C::notQuit:
      return text + " 没有退出，未做任何改动。";
  }
  return {};
}

}  // namespace

// The base class is initialised first, so describe reads both strings before they are moved into
// the members.
InstallError::InstallError(Case kind, std::string text, std::string actual)
    : UserFacingError(describe(kind, text, actual)),
      case_(kind),
      text_(std::move(text)),
      actual_(std::move(actual)) {}

InstallError InstallError::extractFailed(std::string text) {
  return {Case::extractFailed, std::move(text), {}};
}
InstallError InstallError::archMismatch(std::string expected, std::string actual) {
  return {Case::archMismatch, std::move(expected), std::move(actual)};
}
InstallError InstallError::runningApp(std::string bundleName) {
  return {Case::runningApp, std::move(bundleName), {}};
}
InstallError InstallError::permissionDenied(std::string text) {
  return {Case::permissionDenied, std::move(text), {}};
}
InstallError InstallError::copyFailed(std::string text) {
  return {Case::copyFailed, std::move(text), {}};
}
InstallError InstallError::appNotFoundInArchive() { return {Case::appNotFoundInArchive, {}, {}}; }
InstallError InstallError::notQuit(std::string bundleName) { return {Case::notQuit, std::move(bundleName), {}}; }

L10nText InstallError::userText() const {
  switch (case_) {
    case Case::extractFailed:
      return {LKey::errExtract, {}};
    case Case::archMismatch:
      return {LKey::errArch, {text_}};
    case Case::runningApp:
      return {LKey::errRunning, {}};
    case Case::permissionDenied:
      return {LKey::errPermission, {}};
    case Case::copyFailed:
      return {LKey::errCopy, {}};
    case Case::appNotFoundInArchive:
      return {LKey::errIncomplete, {}};
    case Case::notQuit:
      return {LKey::errNotQuit, {}};
  }
  return {LKey::errGeneric, {}};
}

}  // namespace velmora
