// Fetches one package the way a route does, after one HEAD request as the probes make: run
// under faketime by the clock tests, so that only this process's clock is wrong.
//
//   velmora-clocked-fetch HEAD_URL|- PACKAGE_URL CA_FILE FOLDER
//
// Prints "ok" (status 0) or the error's description and its English text (status 3).
#include <cstdio>
#include <exception>
#include <string>

#include "download/Downloader.h"
#include "l10n/L.h"
#include "platform/Http.h"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 5) {
    std::fprintf(stderr, "usage: velmora-clocked-fetch HEAD_URL|- PACKAGE_URL CA_FILE FOLDER\n");
    return 2;
  }
  try {
    if (std::string(argv[1]) != "-") http::head(argv[1], std::chrono::seconds(30));
    const auto url = parseHttpUrl(argv[2]);
    if (!url) return 2;
    Downloader downloader({}, {.caFile = argv[3]});
    downloader.download(*url, std::nullopt, argv[4]);
    std::printf("ok\n");
    return 0;
  } catch (const DownloadError& error) {
    std::printf("%s\n%s\n", error.what(), L::t(error.userText().key, Lang::en, error.userText().args).c_str());
    return 3;
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
    return 4;
  }
}
