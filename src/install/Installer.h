#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/HostArch.h"
#include "install/InstallError.h"
#include "install/InstallPlan.h"
#include "platform/StopToken.h"

namespace velmora {
class StreamingUnpacker;
}

// Unpacking, inspection and placement of the product. Every operation blocks until its tools
// have ended; callers run them on worker threads.
namespace velmora::Installer {

// VELMORA_TARGET_DIR when set and not empty (unchanged; a relative path counts from the
// current directory), otherwise /Applications. Read afresh on every call.
std::filesystem::path applicationsDir();

// Unpacks a .tar.xz / .txz package into workDir/extracted (emptied first) with the tool
// table's tar, bounded in what it may write (see unpackLimit), then inspects it with
// inspectUnpacked(). Throws InstallError, Cancelled when `stop` is triggered, or a platform
// error (std::system_error, std::filesystem::filesystem_error).
InstallPlan extract(const std::filesystem::path& archive, const std::filesystem::path& workDir,
                    HostArch expectedArch, stop_token stop = {});

// The end of an unpacking that ran while the package downloaded (call it once the download
// has been verified): waits for the unpacker, then inspects its folder like extract(). Throws
// like extract.
InstallPlan finishExtraction(StreamingUnpacker& unpacker, HostArch expectedArch,
                             stop_token stop = {});

// The same once the package file has been verified as `verifiedArchive`: when the unpacker
// failed (its tar broke off or ran out of time, its input could not be read), other than by
// a cancel, the file is unpacked into the unpacker's folder like extract(), once, the folder
// emptied first. Throws like extract (the second unpacking's failure, or Cancelled).
InstallPlan finishExtraction(StreamingUnpacker& unpacker, const std::filesystem::path& verifiedArchive,
                             HostArch expectedArch, stop_token stop = {});

// Inspects an unpacked package: the first ".app" at the top of `extracted` is the bundle, and
// every ".app" there must be a real folder; the bundle may hold only folders, regular files and
// relative links that stay inside it (modes are set on the spot: the owner's bits as unpacked,
// the owner's read and execute bits for group and others, no other write access, no set-ID or
// sticky bit); the main executable must be a regular file named by a plain
// CFBundleExecutable in real Contents/MacOS folders, and must hold `expectedArch`. Throws like
// extract.
InstallPlan inspectUnpacked(const std::filesystem::path& extracted, HostArch expectedArch,
                            stop_token stop = {});

// bundle/Contents/MacOS/<CFBundleExecutable>; whether that file exists is not checked.
// Info.plist is read as a regular file of at most 1 MiB: a missing, unreadable or refused one
// throws std::filesystem::filesystem_error; one that is no property list or that the reader
// refuses to parse (too deep, too many objects, malformed), one without a text
// CFBundleExecutable, and one whose CFBundleExecutable is not a single file name throw
// InstallError::extractFailed saying which.
std::filesystem::path mainExecutableURL(const std::filesystem::path& bundle);

// The signature self-check: nothing when it passes, otherwise a warning text (the checker's
// standard error, possibly empty; a fixed text when it cannot start or runs out of time).
// Throws only Cancelled, when `stop` is triggered.
std::optional<std::string> verifySignature(const std::filesystem::path& app,
                                           stop_token stop = {});

// Places the plan's bundle, replacing an earlier installation only once the new copy is
// complete. Placements into one folder take turns across processes (a lock on the folder, held
// for the whole placement, the password prompt's script included; a waiting one can be
// cancelled). Under the lock, hidden copies an earlier run left beside the destination are
// removed, unless their owner still holds them (each copy is locked by whoever works on it), and
// those that cannot be removed are traced; the new copy is made in a hidden sibling and
// swapped in at once where the file system can (else by two renames, the earlier installation
// put back if the second fails). Refuses while the product runs. Calls progress(1.0) once,
// after a success only. Throws InstallError (runningApp, copyFailed, permissionDenied),
// Cancelled (the user dismissed the password prompt, or `stop` was triggered, which ends a
// running copy or password prompt; a password prompt's script that finished all the same has
// placed the bundle and returns normally), the start error of a tool (std::system_error), or a
// file-system error of the final swap.
void install(const InstallPlan& plan, const std::function<void(double)>& progress,
             stop_token stop = {});

// True when a running application has exactly this bundle identifier.
bool isRunning(const std::string& bundleID);

// The bundle identifiers under which the product has shipped.
const std::vector<std::string>& productBundleIDs();

// Asks every running application with one of the identifiers to quit (SIGTERM, as the system
// asks on quit) and waits up to `wait` for all of them to be gone. False when one is still
// there then (nothing else is done), or when `stop` is requested meanwhile.
bool quitRunning(const std::vector<std::string>& bundleIDs, std::chrono::milliseconds wait, stop_token stop = {});

}  // namespace velmora::Installer
