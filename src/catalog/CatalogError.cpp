/*
 * Builds the catalog's errors through factories that pair a case with a detailed description, and
 * maps each case to the localized text for the user.
 */
#include "catalog/CatalogError.h"

namespace velmora {

CatalogError::CatalogError(Case kind, const std::string& description)
    : UserFacingError(description), kind_(kind) {}

CatalogError CatalogError::versionMismatch(const std::string& detail) {
  return CatalogError(Case::versionMismatch, "安装包版本核对失败：" + detail);
}

CatalogError CatalogError::noDownloadSource() {
  return CatalogError(Case::noDownloadSource,
                      "没有拿到可用的安装包地址：服务端更新接口不可达，内置目录里的地址也全部无法访问。");
}

CatalogError CatalogError::signInPage(const std::string& host) {
  return CatalogError(Case::signInPage, "需要登录网络：" + host + " 返回了网页，而不是更新接口的答复。");
}

L10nText CatalogError::userText() const {
  switch (kind_) {
    case Case::versionMismatch: return {LKey::errGeneric, {}};
    case Case::noDownloadSource: return {LKey::errDownload, {}};
    case Case::signInPage: return {LKey::errSignIn, {}};
  }
  // Reached only if kind_ holds no listed value. Without a default label, compilers can warn about
  // a case not mapped above.
  return {LKey::errGeneric, {}};
}

}  // namespace velmora
