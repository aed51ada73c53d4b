#include <fstream>
#include <random>

#include "FaultRow.h"
#include "PackageMaker.h"
#include "diagnostics/SelfTestInstallFixture.h"
#include "install/InstallFixtures.h"
#include "model/Figures.h"
#include "platform/ByteCount.h"

namespace velmora::faults {
namespace {

using Kind = InstallPhase::Kind;
using fixtures::Hostility;

// ---- packages

PackageMaker recipe(fixtures::PackageRecipe recipe) {
  return [recipe](const fs::path& archive, const fs::path&) { fixtures::makePackage(archive, recipe); };
}

PackageMaker standardPackage() { return recipe({}); }

PackageMaker hostile(Hostility hostility, std::string target = {}) {
  return [hostility, target](const fs::path& archive, const fs::path& root) {
    fixtures::PackageRecipe recipe;
    recipe.hostility = hostility;
    // A relative target is taken as is (a member name); "@/…" is a path in the world's folder.
    recipe.target = target.rfind("@/", 0) == 0 ? (root / target.substr(2)).string() : target;
    fixtures::makePackage(archive, recipe);
  };
}

// A package that unpacks to a bundle carrying `bytes` zero bytes: a bomb when large.
PackageMaker withZeros(std::uint64_t bytes) {
  fixtures::PackageRecipe zeros;
  zeros.hostility = Hostility::bomb;
  zeros.bombBytes = bytes;
  return recipe(zeros);
}

// The same zeros below folders whose absolute path passes PATH_MAX once unpacked.
PackageMaker withDeepZeros(std::uint64_t bytes) {
  fixtures::PackageRecipe zeros;
  zeros.hostility = Hostility::deepBomb;
  zeros.bombBytes = bytes;
  return recipe(zeros);
}

// A proper xz stream with one byte of its compressed data changed: xz's check catches it.
PackageMaker corruptXz() {
  return [](const fs::path& archive, const fs::path&) {
    fixtures::makePackage(archive, {});
    testing::flipByte(archive, static_cast<std::size_t>(fs::file_size(archive) / 2));
  };
}

// Bytes that are no package at all and do not compress: only their size matters.
PackageMaker randomBytes(std::size_t size) {
  return [size](const fs::path& archive, const fs::path&) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
}

using testing::hostArch;
using testing::otherArch;

PackageMaker forOtherArchitecture() {
  fixtures::PackageRecipe other;
  other.bundle.executable.architectures =
      otherArch() == HostArch::arm64 ? fixtures::Architectures::arm64 : fixtures::Architectures::x86_64;
  return recipe(other);
}

// ---- outcomes

std::string n(std::int64_t value) { return std::to_string(value); }

SelfTestOutcome report(int status, std::string lastLine, std::string detail = {}) {
  return {status, [lastLine](const Facts&) { return lastLine; }, std::move(detail)};
}

SelfTestOutcome downloadFailed(std::string routeFailure, std::string detail = {}) {
  return report(1, "download      : FAILED [\"GitHub: " + routeFailure, std::move(detail));
}

SelfTestOutcome installFailed(std::string description, std::string detail = {}) {
  return report(1, "install       : FAILED " + description, std::move(detail));
}

const SelfTestOutcome kCancelledDownload = report(2, "download      : CANCELLED (按用户取消，不再回退到其他线路)");
const SelfTestOutcome kInstalled = report(0, "  quarantine  : ");

ModelOutcome failed(LKey key, std::string trace = {}) { return {Kind::failed, key, {}, std::move(trace)}; }

// Every route failed at the network: the window says so, the trace says how.
ModelOutcome routeFailed(std::string description) {
  return failed(LKey::errDownload, "mirror #1 GitHub failed: " + description);
}

// The route answered with a status: the window names it.
ModelOutcome routeAnswered(int code, std::string description) {
  return {Kind::failed, LKey::errHTTP, [code](const Facts&) { return std::vector<std::string>{std::to_string(code)}; },
          "mirror #1 GitHub failed: " + description};
}

// The route's file could not be written: the window says the disk is full.
ModelOutcome routeOutOfSpace(std::string description) {
  return failed(LKey::errDiskFull, "mirror #1 GitHub failed: " + description);
}

// The self-test's size line and the window's errSize: the package's size plus `expected` as
// promised, and plus `actual` as received (left open for a body without end: where it was cut
// depends on how it was chunked).
SelfTestOutcome sizeLine(std::int64_t expected, std::optional<std::int64_t> actual) {
  return {1, [expected, actual](const Facts& f) {
            return "verify        : FAILED size expected=" + n(f.size + expected) +
                   " actual=" + (actual ? n(f.size + *actual) : "");
          }};
}

ModelOutcome sizeMismatch(std::int64_t expected, std::optional<std::int64_t> actual) {
  return {Kind::failed, LKey::errSize,
          [expected, actual](const Facts& f) {
            std::vector<std::string> sizes{Figures::byteCountArg(f.size + expected)};
            if (actual) sizes.push_back(Figures::byteCountArg(f.size + *actual));
            return sizes;
          },
          "run failed: 校验不通过：文件大小不符"};
}

const std::map<std::string, std::string> kTarAbsoluteNames{{"TAR_OPTIONS", "--absolute-names"}};

const ModelOutcome kCancelled{Kind::cancelled, std::nullopt, {}, {}};
const ModelOutcome kDone{Kind::done, std::nullopt, {}, {}};

std::vector<std::string> routeFault(const std::string& switches) {
  return {"--fault", "route=1,method=GET," + switches};
}

FaultRow statusRow(int code) {
  const std::string failure = "下载失败：服务器返回 HTTP " + n(code) + "。";
  return {.name = "RouteAnswers" + n(code),
          .package = standardPackage(),
          .service = routeFault("status=" + n(code)),
          .selfTest = downloadFailed(failure + "\"]"),
          .model = routeAnswered(code, failure)};
}

std::vector<FaultRow> makeRows() {
  std::vector<FaultRow> rows;
  // -- the server
  for (int code : {404, 500, 429, 503}) rows.push_back(statusRow(code));
  rows.push_back({.name = "HangBeforeTheHeadersThenCancel",
                  .package = standardPackage(),
                  .service = routeFault("hang"),
                  .cancel = Cancel::duringDownload,
                  .selfTest = kCancelledDownload,
                  .model = kCancelled});
  rows.push_back({.name = "HangMidBodyThenCancel",
                  .package = standardPackage(),
                  .service = routeFault("hang-after=100"),
                  .cancel = Cancel::duringDownload,
                  .selfTest = kCancelledDownload,
                  .model = kCancelled});
  // Every answer breaks off 100 bytes in: the retries, and the tries again after a wait for the
  // network once every route broke off, continue the kept bytes until the package is whole.
  rows.push_back({.name = "TruncatedBody",
                  .package = standardPackage(),
                  .service = routeFault("truncate=100"),
                  .selfTest = kInstalled,
                  .model = kDone});
  rows.push_back({.name = "ContentLengthShorterThanTheBody",
                  .package = standardPackage(),
                  .service = routeFault("content-length=-100"),
                  .selfTest = sizeLine(0, -100),
                  .model = sizeMismatch(0, -100)});
  rows.push_back({.name = "ContentLengthLongerThanTheBody",
                  .package = standardPackage(),
                  .service = routeFault("content-length=+100"),
                  .selfTest = sizeLine(0, +100),
                  .model = sizeMismatch(0, +100)});
  // The service promises 100 bytes less than the route then announces and sends.
  rows.push_back({.name = "BodyLongerThanPromised",
                  .package = standardPackage(),
                  .service = {"--fault", "service,size=-100"},
                  .selfTest = sizeLine(-100, 0),
                  .model = sizeMismatch(-100, 0)});
  // No length at all and no end: only the promised size stops it.
  rows.push_back({.name = "EndlessBodyPastThePromisedSize",
                  .package = standardPackage(),
                  .service = routeFault("endless"),
                  .local = Local::workVolumeSmall,
                  .selfTest = sizeLine(0, std::nullopt),
                  .model = sizeMismatch(0, std::nullopt)});
  rows.push_back({.name = "ConnectionResetBeforeTheAnswer",
                  .package = standardPackage(),
                  .service = routeFault("reset"),
                  .selfTest = downloadFailed("网络连接失败：", "reset"),
                  .model = routeFailed("网络连接失败：")});
  rows.push_back({.name = "ConnectionResetMidBody",
                  .package = standardPackage(),
                  .service = routeFault("reset-after=100"),
                  .selfTest = kInstalled,
                  .model = kDone});
  rows.push_back({.name = "RedirectLoop",
                  .package = standardPackage(),
                  .service = routeFault("redirect-loop"),
                  .selfTest = downloadFailed("网络连接失败：Maximum (20) redirects followed\"]"),
                  .model = routeFailed("网络连接失败：Maximum (20) redirects followed")});
  rows.push_back({.name = "RedirectToAFileUrl",
                  .package = standardPackage(),
                  .service = routeFault("redirect=file:///etc/passwd"),
                  .selfTest = downloadFailed("网络连接失败：Protocol \\\"file\\\" not supported"),
                  .model = routeFailed("网络连接失败：Protocol \"file\" not supported")});
  rows.push_back({.name = "RedirectFromHttpsToHttp",
                  .package = standardPackage(),
                  .local = Local::httpsDowngrade,
                  .selfTest = downloadFailed("网络连接失败："),
                  .model = routeFailed("网络连接失败：")});
  // Without a digest only TLS vouches for the bytes: plain routes are not used (the built-in
  // package's routes, unreachable here, are tried instead), an https route installs, and the
  // size is still checked.
  rows.push_back({.name = "NoDigestAndOnlyPlainRoutes",
                  .package = standardPackage(),
                  .service = {"--fault", "service,digest=none"},
                  .selfTest = report(1, "download      : FAILED [\"Gitee: "),
                  .model = {{Kind::failed, LKey::errDownload, {}, "catalog: 没有 SHA-256，不用明文线路 GitHub http://"}}});
  rows.push_back({.name = "NoDigestOverHttps",
                  .package = standardPackage(),
                  .local = Local::httpsNoDigest,
                  .selfTest = kInstalled,
                  .model = kDone});
  rows.push_back({.name = "NoDigestOverHttpsWithAWrongSize",
                  .package = standardPackage(),
                  .local = Local::httpsNoDigestLong,
                  .selfTest = sizeLine(1, 0),
                  .model = sizeMismatch(1, 0)});
  rows.push_back({.name = "RedirectWithAnEmptyLocation",
                  .package = standardPackage(),
                  .service = routeFault("redirect="),
                  .selfTest = downloadFailed("下载失败：服务器返回 HTTP 302。\"]"),
                  .model = routeAnswered(302, "下载失败：服务器返回 HTTP 302。")});
  // The first host's answer never ends; the second host (the same service, asked again) answers
  // properly. Without the answer cap the first one alone takes about a GiB in its 8 s.
  rows.push_back({.name = "EndlessServiceAnswer",
                  .package = standardPackage(),
                  .service = {"--fault", "service,times=1,endless"},
                  .memoryLimitMiB = 256,
                  .selfTest = kInstalled,
                  .model = kDone});

  // -- the package
  rows.push_back({.name = "CorruptXz",
                  .package = corruptXz(),
                  .selfTest = installFailed("解压失败：", "Compressed data is corrupt"),
                  .model = failed(LKey::errExtract)});
  rows.push_back({.name = "MemberClimbingOutWithDotDot",
                  .package = hostile(Hostility::strayMember, "../../../outside/dotdot-planted"),
                  .selfTest = installFailed("解压失败：", "Member name contains '..'"),
                  .model = failed(LKey::errExtract)});
  // The installer's environment must not reach tar: there this option undoes its defaults.
  rows.push_back({.name = "MemberClimbingOutWithDotDotAndTarOptionsSet",
                  .package = hostile(Hostility::strayMember, "../../../outside/dotdot-planted"),
                  .environment = kTarAbsoluteNames,
                  .selfTest = installFailed("解压失败：", "Member name contains '..'"),
                  .model = failed(LKey::errExtract)});
  // tar takes the leading "/" off, so the member lands inside the work folder and the bundle
  // beside it is installed; the outside snapshot shows nothing was written where it points.
  rows.push_back({.name = "MemberWithAnAbsolutePath",
                  .package = hostile(Hostility::strayMember, "@/outside/absolute-planted"),
                  .selfTest = kInstalled,
                  .model = kDone});
  rows.push_back({.name = "MemberWithAnAbsolutePathAndTarOptionsSet",
                  .package = hostile(Hostility::strayMember, "@/outside/absolute-planted"),
                  .environment = kTarAbsoluteNames,
                  .selfTest = kInstalled,
                  .model = kDone});
  rows.push_back({.name = "SymlinkEscapingTheBundle",
                  .package = hostile(Hostility::escapingSymlink),
                  .selfTest = installFailed(
                      "解压失败：安装包里的符号链接指向包外：Velmora.app/Contents/Resources/escape -> ../../.."),
                  .model = failed(LKey::errExtract)});
  rows.push_back({.name = "BundleIsASymlink",
                  .package = hostile(Hostility::bundleSymlink, "@/outside/Velmora.app"),
                  .selfTest = installFailed("解压失败：安装包顶层的 Velmora.app 不是真正的文件夹"),
                  .model = failed(LKey::errExtract)});
  rows.push_back(
      {.name = "InfoPlistIsAFifo",
       .package = hostile(Hostility::fifoInfoPlist),
       .selfTest = installFailed("解压失败：安装包里有不允许的文件类型（只允许文件夹、普通文件和指向包内的符号链接）："
                                 "Velmora.app/Contents/Info.plist"),
       .model = failed(LKey::errExtract)});
  rows.push_back(
      {.name = "InfoPlistLinksToADevice",
       .package = hostile(Hostility::infoPlistToDevZero),
       .selfTest = installFailed("解压失败：安装包里的符号链接指向包外：Velmora.app/Contents/Info.plist -> /dev/zero"),
       .model = failed(LKey::errExtract)});
  rows.push_back(
      {.name = "ExecutableNameWithAPath",
       .package = hostile(Hostility::climbingExecutable),
       .selfTest = installFailed("解压失败：Info.plist 的 CFBundleExecutable 不是单个文件名：../../../helper"),
       .model = failed(LKey::errExtract)});
  rows.push_back({.name = "MissingExecutable",
                  .package = recipe({.bundle = {.defect = fixtures::BundleDefect::noExecutable}}),
                  .selfTest = installFailed("解压失败：lipo 无法读取架构"),
                  .model = failed(LKey::errExtract)});
  rows.push_back({.name = "WrongArchitecture",
                  .package = forOtherArchitecture(),
                  .selfTest = installFailed("架构不符：期望 " + lipoName(hostArch()) + "，安装包里是 " +
                                            lipoName(otherArch()) + "。请重试让安装器重新选包。"),
                  .model = ModelOutcome{Kind::failed, LKey::errArch,
                                        [](const Facts&) { return std::vector{lipoName(hostArch())}; }}});
  // 80 MiB of zeros in a few KB: past the unpacking cap of 64 MiB for a package this small.
  rows.push_back({.name = "DecompressionBomb",
                  .package = withZeros(80ull << 20),
                  .selfTest = installFailed("解压失败：解压出的内容超过上限"),
                  .model = failed(LKey::errExtract)});
  // The size is measured however long the paths below the work folder get.
  rows.push_back({.name = "DecompressionBombBelowADeepPath",
                  .package = withDeepZeros(80ull << 20),
                  .selfTest = installFailed("解压失败：解压出的内容超过上限"),
                  .model = failed(LKey::errExtract)});
  // 110000 arrays, each inside the one before: the parser would recurse until the stack ends.
  rows.push_back({.name = "DeeplyNestedBinaryInfoPlist",
                  .package = hostile(Hostility::deepInfoPlist),
                  .selfTest = installFailed("解压失败：Info.plist 不是可读的属性列表：nested deeper than 512 levels"),
                  .model = failed(LKey::errExtract)});

  // -- the machine
  rows.push_back({.name = "WorkVolumeFull",
                  .package = standardPackage(),
                  .local = Local::workVolumeFull,
                  .selfTest = downloadFailed("磁盘空间不足："),
                  .model = routeOutOfSpace("磁盘空间不足：")});
  // Without a promised size nothing is checked before the download: the write itself fails.
  rows.push_back({.name = "WorkVolumeFillsUpDuringTheDownload",
                  .package = randomBytes(256 * 1024),
                  .service = {"--fault", "service,size=0"},
                  .local = Local::workVolumeFillsUp,
                  .selfTest = downloadFailed("磁盘空间不足："),
                  .model = routeOutOfSpace("磁盘空间不足：")});
  // The package fits, but unpacking keeps 128 MiB free on a 16 MiB volume: the disk is too full.
  rows.push_back({.name = "WorkVolumeNearlyFull",
                  .package = standardPackage(),
                  .local = Local::workVolumeSmall,
                  .selfTest = installFailed("解压失败：磁盘空间不足：工作文件夹所在的磁盘只有 "),
                  .model = failed(LKey::errExtract)});
  // A 1 MiB bundle for a 256 KiB target volume: the copy fails half-way.
  rows.push_back({.name = "TargetVolumeFull",
                  .package = withZeros(1 << 20),
                  .local = Local::targetVolumeFull,
                  .selfTest = installFailed("拷贝失败：", "No space left on device"),
                  .model = failed(LKey::errCopy)});
  // The real password prompt: here there is no authority to ask, elsewhere nobody answers it.
  rows.push_back({.name = "UnwritableTarget",
                  .package = standardPackage(),
                  .local = Local::targetReadOnly,
                  .selfTest = installFailed("权限被拒绝："),
                  .model = failed(LKey::errPermission)});
  // Stand-ins for the prompt can only be swapped in within the process: the model only.
  rows.push_back({.name = "PasswordPromptDismissed",
                  .package = standardPackage(),
                  .local = Local::promptDismissed,
                  .model = kCancelled});
  rows.push_back({.name = "PasswordPromptDenied",
                  .package = standardPackage(),
                  .local = Local::promptDenied,
                  .model = failed(LKey::errPermission)});
  return rows;
}

}  // namespace

const std::vector<FaultRow>& faultRows() {
  static const std::vector<FaultRow> rows = makeRows();
  return rows;
}

const std::vector<FaultRow>& runningProductRows() {
  static const std::vector<FaultRow> rows{
      {.name = "ProductRunning",
       .package = standardPackage(),
       .local = Local::productRunning,
       .selfTest = installFailed("Velmora.app 正在运行，请先退出 Velmora 再安装。"),
       .model = failed(LKey::errRunning)},
  };
  return rows;
}

std::vector<FaultRow> selfTestRows(const std::vector<FaultRow>& rows) {
  std::vector<FaultRow> chosen;
  for (const auto& row : rows) {
    if (row.selfTest) chosen.push_back(row);
  }
  return chosen;
}

std::vector<FaultRow> modelRows(const std::vector<FaultRow>& rows) {
  std::vector<FaultRow> chosen;
  for (const auto& row : rows) {
    if (row.model) chosen.push_back(row);
  }
  return chosen;
}

}  // namespace velmora::faults
