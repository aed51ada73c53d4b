/*
 * Pins down what an InstallError tells its two audiences: a detailed description, which what()
 * repeats, and a localisable user text made of a key and its arguments. A table checks both for
 * errors built by the factory functions, and a second test throws one and recovers its details
 * through the base class.
 */
#include <gtest/gtest.h>

#include "install/InstallError.h"

namespace velmora {
namespace {

TEST(InstallError, EveryCaseHasItsDescriptionAndUserText) {
  const struct {
    InstallError error;
    InstallError::Case kind;
    std::string description;
    L10nText userText;
  } cases[] = {
      {InstallError::extractFailed("tar 退出码 2"),
       InstallError::Case::extractFailed,
       "解压失败：tar 退出码 2",
       {LKey::errExtract, {}}},
      {InstallError::archMismatch("x86_64", "arm64"),
       InstallError::Case::archMismatch,
       "架构不符：期望 x86_64，安装包里是 arm64。请重试让安装器重新选包。",
       {LKey::errArch, {"x86_64"}}},
      {InstallError::runningApp("Velmora.app"),
       InstallError::Case::runningApp,
       "Velmora.app 正在运行，请先退出 Velmora 再安装。",
       {LKey::errRunning, {}}},
      {InstallError::permissionDenied("提权被拒绝"),
       InstallError::Case::permissionDenied,
       "权限被拒绝：提权被拒绝",
       {LKey::errPermission, {}}},
      {InstallError::copyFailed(""),
       InstallError::Case::copyFailed,
       "拷贝失败：",
       {LKey::errCopy, {}}},
      {InstallError::appNotFoundInArchive(),
       InstallError::Case::appNotFoundInArchive,
       "解压后没有找到 .app 包，安装包可能已损坏。",
       {LKey::errIncomplete, {}}},
  };
  // In this table only archMismatch passes an argument on to the user text, the expected
  // architecture; details such as tar's exit code appear in the description alone.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.errorDescription(), c.description);
    EXPECT_STREQ(c.error.what(), c.description.c_str());
    EXPECT_EQ(c.error.userText(), c.userText) << c.description;
  }
}

TEST(InstallError, CarriesItsPayloadAndIsAUserFacingError) {
  try {
    throw InstallError::archMismatch("arm64", "x86_64");
  } catch (const UserFacingError& e) {
    // A reference cast throws if the type is wrong, which fails the test.
    const auto& error = dynamic_cast<const InstallError&>(e);
    EXPECT_EQ(error.text(), "arm64");
    EXPECT_EQ(error.actual(), "x86_64");
  }
}

}  // namespace
}  // namespace velmora
