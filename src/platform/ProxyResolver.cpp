#include "platform/ProxyResolver.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/CurlGlobal.h"
#include "platform/Trace.h"
#include "platform/Url.h"

#ifdef __APPLE__
#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#else
#include <proxy.h>
#endif

namespace velmora::http {
namespace {

using Millis = std::chrono::milliseconds;

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 may be.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Only `text` is lowered, so `prefix` must be given in lower case or it cannot match.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// The result points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A variable that is set but empty gives an empty string, not nullopt; the callers rely on that
// difference.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The variable libcurl takes for the URL's scheme, in its order: http reads only the lower-case
// name (the upper-case one may come from a CGI request's Proxy header), then all_proxy.
struct ChosenVariable {
  std::string name;
  std::string value;
};
// The first name that is set wins, even with an empty value: https_proxy="" hides all_proxy and
// later becomes a libcurl hop with no address. A scheme other than http or https looks at the
// all_proxy pair alone.
std::optional<ChosenVariable> proxyVariableFor(const std::string& scheme) {
  std::vector<const char*> names;
  if (scheme == "https") names = {"https_proxy", "HTTPS_PROXY"};
  if (scheme == "http") names = {"http_proxy"};
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  for (const char* name : names) {
    if (auto value = variable(name)) return ChosenVariable{name, *value};
  }
  // libcurl passes over HTTP_PROXY, and so does the installer; libproxy would take it.
  if (scheme == "http" && variable("HTTP_PROXY")) return ChosenVariable{"HTTP_PROXY", ""};
  return std::nullopt;
}

// An empty no_proxy still hides NO_PROXY, since value_or falls through only for a variable that is
// not set.
std::string noProxyValue() { return variable("no_proxy").value_or(variable("NO_PROXY").value_or("")); }

// The "user:password" of a URL's authority, as written; empty when it has none.
std::string userInfo(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = rest.rfind('@');
  return at == std::string_view::npos ? std::string() : std::string(rest.substr(0, at));
}

std::string percentDecoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits are checked before std::stoi, which would throw on anything else. An incomplete
    // or malformed escape is copied as it stands: "a%40b" becomes "a@b", while "a%4" stays "a%4".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      result.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

void replaceAll(std::string& text, const std::string& secret) {
  // An empty secret is found at every position, so the loop below would not end.
  if (secret.empty()) return;
  // The search goes on after the three stars just written; a secret made of stars would otherwise
  // be found again in its own replacement without end.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

// What a PAC URL from a variable holds, fetched straight (never through a proxy), to see that
// it answers and stays small before libproxy, which waits and reads without a limit, is asked.
std::optional<std::string> pacFileProblem(const std::string& pacUrl) {
  if (startsWith(pacUrl, "file://")) {
    std::error_code error;
    const auto size = std::filesystem::file_size(percentDecoded(pacUrl.substr(7)), error);
    if (error) return "cannot read the PAC file: " + error.message();
    if (size > kMaxPacBytes) return "the PAC file is larger than " + std::to_string(kMaxPacBytes) + " bytes";
    return std::nullopt;
  }
  ensureCurlGlobalInit();
  struct Cap {
    std::size_t received = 0;
    bool tooLarge = false;
  } cap;
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return "cannot create an HTTP handle";
  using Sink = size_t (*)(char*, size_t, size_t, void*);
  // The sink counts bytes and throws them away. Returning less than it was given makes libcurl
  // abort the transfer, and tooLarge remembers that the limit was the reason. The lambda is turned
  // into a function pointer first because curl_easy_setopt is variadic and would not convert it.
  Sink sink = [](char*, size_t size, size_t count, void* user) -> size_t {
    auto* state = static_cast<Cap*>(user);
    state->received += size * count;
    state->tooLarge = state->received > kMaxPacBytes;
    return state->tooLarge ? 0 : size * count;
  };
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, pacUrl.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string keeps libcurl from reading the proxy variables, one of which holds this
  // very "pac+" value.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  // Lookups may run on several threads, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(kLookupBound.count()));
  // This can refuse a file by its announced length; the sink covers a server that announces none.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxPacBytes));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &cap);
  const CURLcode result = curl_easy_perform(e);
  // Tested before the general error, because a transfer stopped by the sink would otherwise be
  // reported as a write error.
  if (cap.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    return "the PAC file is larger than " + std::to_string(kMaxPacBytes) + " bytes";
  }
  if (result != CURLE_OK) return "cannot fetch the PAC file: " + std::string(errorText[0] ? errorText : curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, as libcurl does so only when told to, so a 301 counts as a problem
  // too.
  if (status != 200) return "the PAC file's server answered " + std::to_string(status);
  return std::nullopt;
}

// The same, asked once per PAC file while it keeps failing: one that does not answer costs
// the bound once, not once per URL.
std::mutex& answersLock() {
  static auto* lock = new std::mutex;  // never destroyed: transfers may run during exit
  return *lock;
}
// PAC URL to the message of its first failure, guarded by answersLock(). Successes are not
// recorded, so a PAC file that answered is checked again for the next URL that is not cached.
std::map<std::string, std::string>& failedPacFiles() {
  static auto* failed = new std::map<std::string, std::string>;
  return *failed;
}

std::optional<std::string> pacFileProblemOnce(const std::string& pacUrl) {
  {
    std::lock_guard guard(answersLock());
    if (auto known = failedPacFiles().find(pacUrl); known != failedPacFiles().end()) {
      return known->second + " (as before)";
    }
  }
  // Fetched without the lock, so two threads may both try the same file; emplace then keeps the
  // message that was stored first.
  std::optional<std::string> problem = pacFileProblem(pacUrl);
  std::lock_guard guard(answersLock());
  if (problem) failedPacFiles().emplace(pacUrl, *problem);
  return problem;
}

#ifndef __APPLE__

// libproxy's answer for `url`, or nothing when it takes longer than the bound. libproxy holds
// its own lock for the whole lookup and waits on a PAC host without a limit, so the lookup
// runs on a thread of its own that may outlive the caller; while one is still stuck there,
// the next callers do not queue behind it.
class LibproxyLookups {
 public:
  std::optional<std::vector<std::string>> ask(const std::string& url, Millis bound, std::string& why) {
    // Held until this call returns, so lookups start one at a time and the factory is not used by
    // two threads at once. A caller waiting here then sees stuck_ if the one before it ran out of
    // time.
    std::unique_lock gate(gate_);
    if (stuck_->load()) {
      why = "an earlier proxy lookup is still waiting";
      return std::nullopt;
    }
    // Shared with the thread, which may write its answer long after this call has given up and
    // returned.
    auto answer = std::make_shared<Answer>();
    try {
      // Everything is captured by value, `this` not at all, since the detached thread may outlive
      // the caller's variables.
      std::thread([answer, url, stuck = stuck_] {
        // Made once and never freed: a lookup past its deadline may still be using it.
        static pxProxyFactory* factory = px_proxy_factory_new();
        std::vector<std::string> proxies;
        if (char** list = factory ? px_proxy_factory_get_proxies(factory, url.c_str()) : nullptr) {
          for (char** entry = list; *entry; ++entry) proxies.emplace_back(*entry);
          px_proxy_factory_free_proxies(list);
        }
        {
          std::lock_guard guard(answer->lock);
          answer->proxies = std::move(proxies);
          answer->done = true;
        }
        // Cleared by a late lookup as well, which lets the next caller use libproxy again.
        stuck->store(false);
        answer->ready.notify_all();
      }).detach();
    } catch (const std::system_error& error) {
      why = std::string("cannot start the proxy lookup: ") + error.what();
      return std::nullopt;
    }
    std::unique_lock lock(answer->lock);
    // The predicate guards against spurious wake-ups and against an answer that came before the
    // wait began.
    if (!answer->ready.wait_for(lock, bound, [&] { return answer->done; })) {
      // Set while answer->lock is still held. The thread needs that lock before it can reach its
      // own store(false), so the flag cannot be raised after the lookup has ended and stay up for
      // good.
      stuck_->store(true);
      why = "the proxy lookup took longer than " + std::to_string(bound.count()) + " ms";
      return std::nullopt;
    }
    return std::move(answer->proxies);
  }

 private:
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    bool done = false;
    std::vector<std::string> proxies;
  };
  std::mutex gate_;
  // Shared with the lookups, which may end after everything else.
  std::shared_ptr<std::atomic<bool>> stuck_ = std::make_shared<std::atomic<bool>>(false);
};

// libproxy reads the variables itself, so the PAC URL only names the source.
std::optional<std::vector<ProxyHop>> systemLookup(const std::string& url, const std::optional<std::string>& pacUrl,
                                                  std::string& why) {
  static auto* lookups = new LibproxyLookups;  // never destroyed: its lookups may outlive exit
  auto answer = lookups->ask(url, kLookupBound, why);
  if (!answer) return std::nullopt;
  return proxy_detail::hopsOf(*answer, pacUrl ? "PAC" : "system");
}

#else

struct CfReleaser {
  void operator()(CFTypeRef object) const {
    if (object) CFRelease(object);
  }
};
// Owns one reference and releases it. Wrap only what a Create or Copy function returned or what
// was retained by hand; the result of a Get function is borrowed and would be released once too
// often.
template <typename T>
using Cf = std::unique_ptr<std::remove_pointer_t<T>, CfReleaser>;

// Text that is null or does not fit the buffer as UTF-8 gives an empty string, and proxyTexts
// skips an entry with such a host.
std::string cfText(CFStringRef text) {
  if (!text) return {};
  char buffer[1024] = {};
  if (!CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8)) return {};
  return buffer;
}

// Lives on runPac's stack and is filled by pacDone through the client pointer.
struct PacResult {
  bool done = false;
  Cf<CFArrayRef> proxies;
  std::string error;
};

void pacDone(void* client, CFArrayRef proxies, CFErrorRef error) {
  auto* result = static_cast<PacResult*>(client);
  result->done = true;
  if (error) {
    Cf<CFStringRef> text(CFErrorCopyDescription(error));
    result->error = cfText(text.get());
  } else if (proxies) {
    // The array is only lent for the length of the callback, so it is retained before the Cf takes
    // it over.
    result->proxies.reset(static_cast<CFArrayRef>(CFRetain(proxies)));
  }
  // Ends the CFRunLoopRunInMode call in runPac, on whose thread this callback runs.
  CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs the PAC file for `target` on this thread's run loop, for at most the bound.
std::optional<std::vector<std::string>> runPac(CFURLRef pacUrl, CFURLRef target, std::string& why);

std::vector<std::string> proxyTexts(CFArrayRef proxies, CFURLRef target, std::string& why, bool& failed) {
  std::vector<std::string> texts;
  const CFIndex count = proxies ? CFArrayGetCount(proxies) : 0;
  for (CFIndex i = 0; i < count; ++i) {
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(proxies, i));
    auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
    if (!type) continue;
    if (CFEqual(type, kCFProxyTypeNone)) {
      texts.push_back("direct://");
      continue;
    }
    if (CFEqual(type, kCFProxyTypeAutoConfigurationURL)) {
      auto pac = static_cast<CFURLRef>(CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey));
      if (!pac) continue;
      auto fromPac = runPac(pac, target, why);
      if (!fromPac) {
        // One failing PAC file drops the texts gathered so far, and the caller gets `why` instead
        // of half a list.
        failed = true;
        return {};
      }
      texts.insert(texts.end(), fromPac->begin(), fromPac->end());
      continue;
    }
    const char* scheme = nullptr;
    // The HTTPS type tells which URLs the proxy serves; the proxy itself is still spoken to over
    // plain HTTP.
    if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS)) scheme = "http://";
    if (CFEqual(type, kCFProxyTypeSOCKS)) scheme = "socks5h://";
    if (!scheme) continue;
    auto host = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyHostNameKey));
    auto port = static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCFProxyPortNumberKey));
    int portNumber = 0;
    if (port) CFNumberGetValue(port, kCFNumberIntType, &portNumber);
    const std::string hostName = cfText(host);
    // A missing port leaves portNumber at 0, so the entry is skipped like one without a host.
    if (hostName.empty() || portNumber <= 0) continue;
    texts.push_back(scheme + hostName + ":" + std::to_string(portNumber));
  }
  return texts;
}

std::optional<std::vector<std::string>> runPac(CFURLRef pacUrl, CFURLRef target, std::string& why) {
  PacResult result;
  CFStreamClientContext context{0, &result, nullptr, nullptr, nullptr};
  Cf<CFRunLoopSourceRef> source(CFNetworkExecuteProxyAutoConfigurationURL(pacUrl, target, pacDone, &context));
  if (!source) {
    why = "cannot run the PAC file";
    return std::nullopt;
  }
  // A mode of its own keeps the thread's other run loop sources from firing while this one is
  // waited for.
  const CFStringRef mode = CFSTR("io.velmora.installer.pac");
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), mode);
  const auto deadline = std::chrono::steady_clock::now() + kLookupBound;
  // The run may return before the answer is there, so the time left is worked out anew on each
  // round.
  while (!result.done && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    CFRunLoopRunInMode(mode, left, false);
  }
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), mode);
  // After this the source can no longer call pacDone with a pointer to `result`, which is about to
  // go out of scope.
  CFRunLoopSourceInvalidate(source.get());
  if (!result.done) {
    why = "the PAC file took longer than " + std::to_string(kLookupBound.count()) + " ms";
    return std::nullopt;
  }
  if (!result.error.empty()) {
    why = "the PAC file failed: " + result.error;
    return std::nullopt;
  }
  bool failed = false;
  auto texts = proxyTexts(result.proxies.get(), target, why, failed);
  if (failed) return std::nullopt;
  return texts;
}

Cf<CFURLRef> cfUrl(const std::string& text) {
  return Cf<CFURLRef>(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                           static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, nullptr));
}

// The system's settings (or, for a variable's "pac+URL", that PAC file) for `url`.
std::optional<std::vector<ProxyHop>> systemLookup(const std::string& url, const std::optional<std::string>& pacUrl,
                                                  std::string& why) {
  Cf<CFURLRef> target = cfUrl(url);
  if (!target) {
    why = "cannot read the URL";
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> texts;
  if (pacUrl) {
    Cf<CFURLRef> pac = cfUrl(*pacUrl);
    if (!pac) {
      why = "cannot read the PAC URL";
      return std::nullopt;
    }
    texts = runPac(pac.get(), target.get(), why);
  } else {
    Cf<CFDictionaryRef> settings(SCDynamicStoreCopyProxies(nullptr));
    // Without any system settings there is no proxy to use, so the answer is direct and not a
    // failure.
    if (!settings) return std::vector<ProxyHop>{ProxyHop{}};
    Cf<CFArrayRef> proxies(CFNetworkCopyProxiesForURL(target.get(), settings.get()));
    bool failed = false;
    texts = proxyTexts(proxies.get(), target.get(), why, failed);
    // Turns a failed PAC run into nullopt; an empty list would pass through hopsOf as an ordinary
    // direct answer.
    if (failed) texts.reset();
  }
  if (!texts) return std::nullopt;
  return proxy_detail::hopsOf(*texts, pacUrl ? "PAC" : "system");
}

#endif

// The URL followed by one line for each variable, so a changed variable leads to a fresh lookup.
// An unset variable leaves its line empty while an empty one writes "no_proxy=", which keeps the
// two apart.
std::string cacheKey(const std::string& url) {
  std::string key = url;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    key += '\n';
    if (const char* value = std::getenv(name)) key += std::string(name) + "=" + value;
  }
  return key;
}

// Guarded by answersLock(). Direct answers that came from a failed lookup are kept like the
// others, so the wait is not repeated for that URL.
std::map<std::string, std::vector<ProxyHop>>& answers() {
  static auto* kept = new std::map<std::string, std::vector<ProxyHop>>;
  return *kept;
}

std::vector<ProxyHop> lookUp(const std::string& url) {
  const std::optional<HttpUrl> parsed = parseHttpUrl(url);
  if (!parsed) return {ProxyHop{}};
  std::optional<ChosenVariable> chosen = proxyVariableFor(parsed->scheme);
  // A PAC file in http_proxy alone serves https as well, as libproxy reads it.
  if (!chosen) {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
      const auto value = variable(name);
      // The first PAC value wins. For an http URL proxyVariableFor has already seen both names, so
      // this loop matters for the other schemes.
      if (!chosen && value && startsWith(trimmed(*value), "pac+")) chosen = ChosenVariable{name, *value};
    }
  }
  const bool pacVariable = chosen && startsWith(trimmed(chosen->value), "pac+");
  // no_proxy is not looked at here because libcurl applies it itself when it takes its proxy from
  // the environment.
  if (chosen && !pacVariable) return {ProxyHop{ProxyHop::Kind::libcurl, chosen->value, "environment"}};
  if (proxy_detail::noProxyCovers(noProxyValue(), parsed->host)) return {ProxyHop{}};
  std::string why;
  std::optional<std::string> pacUrl;
  if (pacVariable) {
    pacUrl = std::string(trimmed(chosen->value).substr(4));
#ifndef __APPLE__
    // libproxy reads the variables itself, by its own rules: only when the one it takes for
    // this URL names the same PAC file does it answer for it. (An https_proxy holding a PAC
    // URL with no http_proxy beside it also makes Debian's libproxy 0.4 fall over.)
    const char* seen = parsed->scheme == "https" ? std::getenv("https_proxy") : nullptr;
    if (parsed->scheme == "https" && !seen) seen = std::getenv("HTTPS_PROXY");
    if (!seen) seen = std::getenv("http_proxy");
    if (!seen) seen = std::getenv("HTTP_PROXY");
    // Whole values are compared, apart from outer spaces. With the PAC URL in all_proxy alone,
    // `seen` stays null and the URL goes direct.
    const bool sameForLibproxy = seen && trimmed(seen) == trimmed(chosen->value);
    const bool httpBeside = std::getenv("http_proxy") || std::getenv("HTTP_PROXY");
    if (!sameForLibproxy || !httpBeside) {
      traceProxyLine("proxy: " + chosen->name + " names a PAC file that libproxy does not read for " +
                     maskedUrl(url) + "; set http_proxy to the same value. Going direct");
      return {ProxyHop{}};
    }
#endif
    // Must come before systemLookup: a PAC file that does not answer would otherwise leave
    // libproxy's thread stuck and turn away later lookups.
    if (auto problem = pacFileProblemOnce(*pacUrl)) {
      traceProxyLine("proxy: " + maskedUrl(*pacUrl) + ": " + *problem + "; " + maskedUrl(url) + " goes direct");
      return {ProxyHop{}};
    }
  }
  auto hops = systemLookup(url, pacUrl, why);
  if (!hops) {
    traceProxyLine("proxy: " + why + "; " + maskedUrl(url) + " goes direct");
    return {ProxyHop{}};
  }
  return *hops;
}

}  // namespace

std::vector<ProxyHop> proxiesFor(const std::string& url) {
  const std::string key = cacheKey(url);
  {
    std::lock_guard guard(answersLock());
    if (auto kept = answers().find(key); kept != answers().end()) return kept->second;
  }
  // Looked up without the lock: a slow lookup for one URL never holds the others' answers.
  std::vector<ProxyHop> hops = lookUp(url);
  std::lock_guard guard(answersLock());
  // If another thread stored an answer for the key meanwhile, emplace keeps that one and returns
  // it, so both callers get the same hops.
  return answers().emplace(key, std::move(hops)).first->second;
}

std::string proxyAddress(std::string_view proxyUrl) {
  std::string_view rest = trimmed(proxyUrl);
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::string describeHop(const ProxyHop& hop) {
  switch (hop.kind) {
    case ProxyHop::Kind::direct:
      return "direct";
    case ProxyHop::Kind::proxy:
      return "proxy " + proxyAddress(hop.url) + " (" + hop.source + ")";
    case ProxyHop::Kind::libcurl:
      break;
  }
  const std::string address = proxyAddress(hop.url);
  // The value is empty when the variable was, or when only HTTP_PROXY is set for an http URL.
  return address.empty() ? "direct (environment)" : "proxy " + address + " (environment)";
}

bool carriesCredentials(std::string_view proxyUrl) { return !userInfo(proxyUrl).empty(); }

std::string withoutCredentials(std::string text, const ProxyHop& hop) {
  const std::string user = userInfo(hop.url);
  if (user.empty()) return text;
  // The whole "user:password" goes first; with the password already starred out it would no longer
  // match, and the user name would stay in the text. For "ann:p%40ss" the later steps also cover
  // "ann:p@ss", "p%40ss" and "p@ss".
  replaceAll(text, user);
  replaceAll(text, percentDecoded(user));
  if (const std::size_t colon = user.find(':'); colon != std::string::npos) {
    const std::string password = user.substr(colon + 1);
    // A password of a letter or two would take every such letter out of the message.
    if (password.size() >= 3) {
      replaceAll(text, password);
      replaceAll(text, percentDecoded(password));
    }
  }
  return text;
}

void traceProxyLine(std::string_view line) {
  for (const char* name : {"VELMORA_LOG", "VELMORA_DL_TRACE"}) {
    if (const auto path = Trace::environmentPath(name)) Trace::log(line, path);
  }
}

namespace proxy_detail {

std::vector<ProxyHop> hopsOf(const std::vector<std::string>& answer, const std::string& source) {
  std::vector<ProxyHop> hops;
  for (const std::string& entry : answer) {
    const std::string text(trimmed(entry));
    if (startsWith(text, "direct://")) {
      hops.push_back(ProxyHop{});
      continue;
    }
    const std::size_t colon = text.find("://");
    // Entries without a scheme or an address are skipped, not treated as direct.
    if (colon == std::string::npos || proxyAddress(text).empty()) continue;
    const std::string scheme = lower(text.substr(0, colon));
    std::string url;
    // libproxy writes a PAC file's SOCKS as "socks": libcurl's name for version 5 with the
    // name resolved by the proxy, which is what such a proxy is in practice.
    if (scheme == "socks") url = "socks5h" + text.substr(colon);
    // The scheme is compared in lower case, but the URL is passed on as it was written.
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
        scheme == "socks5h") {
      url = text;
    }
    if (!url.empty()) hops.push_back(ProxyHop{ProxyHop::Kind::proxy, url, source});
  }
  // Keeps the promise that the list is never empty, also when every entry was left out.
  if (hops.empty()) hops.push_back(ProxyHop{});
  return hops;
}

bool noProxyCovers(std::string_view noProxy, std::string_view host) {
  std::string name = lower(host);
  // An IPv6 host may come in brackets, and so may an entry; both lose them, so "[::1]" and "::1"
  // match.
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  while (!name.empty() && name.back() == '.') name.pop_back();
  while (!noProxy.empty()) {
    // Comma and space both divide entries, so ", " yields an empty one in between, which is
    // skipped below.
    const std::size_t comma = noProxy.find_first_of(", ");
    std::string entry = lower(trimmed(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (name == entry) return true;
    // A suffix counts only at a dot. For the entry "example.org" the host "api.example.org" has
    // '.' at index 15 - 11 - 1 = 3 and is covered; "badexample.org" has 'd' at index 2 and is not.
    if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Clears both maps under one lock. A lookup already running can still store its answer afterwards.
void forgetAnswers() {
  std::lock_guard guard(answersLock());
  answers().clear();
  failedPacFiles().clear();
}

}  // namespace proxy_detail

}  // namespace velmora::http
