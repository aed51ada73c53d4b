/*
 * Pairs each catalog failure's case with a description for the base class, while the text shown to
 * users is chosen separately from the case.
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

// A case added later would get the download message unless it is handled here.
L10nText CatalogError::userText() const {
  return {kind_ == Case::versionMismatch ? LKey::errGeneric : LKey::errDownload, {}};
}

}  // namespace velmora
