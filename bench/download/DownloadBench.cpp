// Downloads one URL into a folder with the installer's Downloader and prints one line:
// bytes, wall seconds, MB/s (10^6 bytes), peak resident memory and the SHA-256.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "download/Downloader.h"

namespace {

// The figure is the process's high-water mark, not its current use, so main() reads it after the
// download has ended. Linux already reports KiB; on macOS 52428800 bytes become 51200.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // bytes there
#else
  return usage.ru_maxrss;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Three arguments count the program's own name. Bad arguments and an unusable URL end with 64, a
  // failed download with 1, so a script can tell them apart.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FOLDER\n", argv[0]);
    return 64;
  }
  const auto url = velmora::parseHttpUrl(argv[1]);
  if (!url) {
    std::fprintf(stderr, "not an http(s) URL: %s\n", argv[1]);
    return 64;
  }
  try {
    velmora::Downloader downloader([](const velmora::DownloadProgress&) {});
    const auto start = std::chrono::steady_clock::now();
    const velmora::DownloadedFile result = downloader.download(*url, std::nullopt, argv[2]);
    // The clock is read before the file's size is looked up, so only download() is timed: 85000000
    // bytes in 2 s print as 42.5 MB/s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto bytes = std::filesystem::file_size(result.file);
    std::printf("bytes=%ju seconds=%.3f MBps=%.1f peak_rss_kib=%ld sha256=%s\n",
                static_cast<std::uintmax_t>(bytes), seconds, static_cast<double>(bytes) / seconds / 1e6,
                peakResidentKiB(), result.sha256.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download failed: %s\n", error.what());
    return 1;
  }
}
