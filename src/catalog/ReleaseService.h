#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/ReleaseTrust.h"
#include "catalog/ResolvedPackage.h"
#include "host/HostArch.h"
#include "platform/StopToken.h"

// One question to one release-service host. Internal to the catalog: only Catalog::resolve
// calls it (tests call it directly).
namespace velmora::ReleaseService {

inline constexpr const char* kPath = "/device/v1/releases/latest";
inline constexpr std::chrono::milliseconds kTimeout{8000};
// A real answer is a few hundred bytes; anything past this makes the host unusable.
inline constexpr std::int64_t kMaxAnswerBytes = 1024 * 1024;
// Routes taken from one answer, in the service's order; the rest are left out.
inline constexpr std::size_t kMaxRoutes = 32;

// GET host + kPath + "?platform=macos&arch=<raw>&currentVersion=0.0.0" and turn an accepted
// answer into a package. Throws http::TransportError when no response arrives (also when
// `stop` is requested) and when the body, of any status, passes kMaxAnswerBytes;
// CatalogError::noDownloadSource for a status other than 200, a refused answer or no usable
// route; and ServiceAnswer::DecodingError for an undecodable body. Past kMaxRoutes usable
// routes the rest are left out, noted in the trace named by VELMORA_LOG when that is set.
//
// A pinned `trust` then checks the answer's signed statement at the user's clock `now` (unix
// seconds) and throws SignatureRefusal when it does not hold; an accepted package takes its
// version, size and digest from the statement.
ResolvedPackage fetchFromService(const std::string& host, HostArch arch, stop_token stop = {});
ResolvedPackage fetchFromService(const std::string& host, HostArch arch, const ReleaseTrust& trust,
                                 std::int64_t now, stop_token stop = {});

}  // namespace velmora::ReleaseService
