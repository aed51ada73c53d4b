#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/ConnectionShare.h"
#include "platform/CurlGlobal.h"
#include "platform/ProxyCredentials.h"
#include "platform/ProxyResolver.h"
#include "platform/ServerClock.h"
#include "platform/StopToken.h"
#include "platform/SystemTrust.h"
#include "platform/Trace.h"

namespace velmora::http {

using Clock = std::chrono::steady_clock;

namespace {

constexpr long kBufferSize = 256 * 1024;  // fewer, larger writes for the downloader
constexpr long kMaxRedirects = 20;
constexpr Millis kLongestPoll{1000};
constexpr std::size_t kMaxKeptHeaders = 100;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// What a callback threw, as the transfer's outcome.
Outcome thrownOutcome(std::exception_ptr thrown) {
  std::string message;
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    message = "out of memory while handling the response";
  } catch (const std::exception& error) {
    message = std::string("handling the response failed: ") + error.what();
  } catch (...) {
    message = "handling the response failed";
  }
  return {Failure::transport, message, thrown};
}

// What a network gone away (a computer asleep, a link down) ends a transfer with.
bool unreachedBy(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Longest wait for a proxy's connection while another way remains.
constexpr long kProxyConnectMs = 5000;

// The login the user gave for this very proxy, when there is one; any scheme may take it.
template <typename Require>
bool applyKeptLogin(CURL* e, const ProxyHop& hop, Require& require) {
  const std::optional<ProxyLogin> login = ProxyCredentials::forProxy(proxyAddress(hop.url));
  if (!login) return false;
  require(curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, login->user.c_str()), "PROXYUSERNAME");
  require(curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, login->password.c_str()), "PROXYPASSWORD");
  require(curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY)), "PROXYAUTH");
  return true;
}

// Points the handle at the hop. A hop left to libcurl keeps its own reading of the variables.
// Whatever scheme the proxy asks for is answered: with the URL's user and password, else with
// the login the user gave for this proxy, or without either only by Negotiate, with the
// user's ticket where there is one.
template <typename Require>
void applyProxy(CURL* e, const ProxyHop& hop, bool another, Require& require) {
  if (hop.kind == ProxyHop::Kind::direct) require(curl_easy_setopt(e, CURLOPT_PROXY, ""), "PROXY");
  if (hop.kind == ProxyHop::Kind::proxy) require(curl_easy_setopt(e, CURLOPT_PROXY, hop.url.c_str()), "PROXY");
  if (hop.kind == ProxyHop::Kind::direct) return;
  if (carriesCredentials(hop.url)) {
    require(curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY)), "PROXYAUTH");
  } else if (!applyKeptLogin(e, hop, require) &&
             curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE)) == CURLE_OK) {
    // Negotiate needs a user name set, even an empty one, to be tried at all.
    curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, ":");
  }
  if (another) require(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kProxyConnectMs), "CONNECTTIMEOUT_MS");
}

// The proxy's "host:port" when its 407 was the end of the attempt: the tunnel refused, or a
// plain request's final answer.
std::string proxyRefusalOf(CURL* e, const ProxyHop& hop) {
  if (hop.kind == ProxyHop::Kind::direct) return {};
  long connectCode = 0;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return connectCode == 407 || status == 407 ? proxyAddress(hop.url) : std::string();
}

// Whether the attempt ended before any connection was made: refused, unresolved or timed out
// on the way to the proxy (or, for a direct hop, to the server).
bool hopUnreachable(CURL* e, CURLcode result, bool expired) {
  if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY) return true;
  if (result != CURLE_OPERATION_TIMEDOUT && !expired) return false;
  curl_off_t connected = 0;
  return curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
}

// Which way a request went belongs with the download's trace, where the routes are told.
void traceHop(const std::string& label, const std::string& text) {
  if (label.empty()) return;
  if (const auto path = Trace::environmentPath("VELMORA_DL_TRACE")) Trace::log(label + " " + text, path);
}

}  // namespace

// What the callbacks of one perform() share; lives on perform()'s stack.
struct Transfer::State {
  Transfer* owner = nullptr;
  CURL* easy = nullptr;
  Clock::time_point lastActivity;
  bool responded = false;
  bool stoppedByCallback = false;
  // A 3xx (or a proxy's 407) whose headers have ended. Whether libcurl follows it shows only
  // afterwards: by the next request (followed) or by a body or the end of the transfer (final).
  std::optional<long> redirectPending;
  bool reachedHttps = false;
  // The header lines of the response being received; a new status line starts them afresh.
  std::vector<std::pair<std::string, std::string>> headerLines;
  std::string refusal;  // why a redirect hop was refused
  // What a callback of ours threw. Nothing may unwind through libcurl's C frames: the
  // exception is kept, the transfer ended, and perform() hands it over.
  std::exception_ptr thrown;

  // Runs one callback's work; an exception ends the transfer with `ended` as libcurl's answer.
  template <typename Result, typename Work>
  Result guarded(Result ended, Work work) {
    if (thrown) return ended;
    try {
      return work();
    } catch (...) {
      thrown = std::current_exception();
      return ended;
    }
  }

  // Each header line arrives alone; an empty line ends one response's headers. Interim 1xx
  // answers are skipped; so are trailers after the final response.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    return state->guarded(size_t{0}, [&]() -> size_t {
      const size_t length = size * count;
      state->lastActivity = Clock::now();
      if (state->owner->aborted_) return 0;
      if (state->responded) return length;
      const std::string_view line(data, length);
      state->collectHeader(line);
      if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status / 100 == 1) return length;
        // A proxy's 407 is answered with credentials the same way a redirect is followed.
        if (status / 100 == 3 || status == 407) {
          state->redirectPending = status;
          return length;
        }
        if (!state->deliverResponse(status)) return 0;
      }
      return length;
    });
  }

  // Runs before every request: the first one and each redirect hop. Once a hop was https,
  // every later hop must be too.
  static int onRequest(void* user, char*, char*, int, int) {
    auto* state = static_cast<State*>(user);
    return state->guarded(int{CURL_PREREQFUNC_ABORT}, [&]() -> int {
      state->redirectPending.reset();  // libcurl follows it, so it was not the final response
      char* scheme = nullptr;
      curl_easy_getinfo(state->easy, CURLINFO_SCHEME, &scheme);
      const bool https = scheme && startsWithNoCase(scheme, "https");
      if (state->reachedHttps && !https) {
        char* url = nullptr;
        curl_easy_getinfo(state->easy, CURLINFO_EFFECTIVE_URL, &url);
        state->refusal = std::string("refused a redirect from https to http: ") + (url ? url : "");
        return CURL_PREREQFUNC_ABORT;
      }
      state->reachedHttps = state->reachedHttps || https;
      return CURL_PREREQFUNC_OK;
    });
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    return state->guarded(size_t{0}, [&]() -> size_t {
      const size_t length = size * count;
      state->lastActivity = Clock::now();
      if (state->owner->aborted_) return 0;
      // libcurl drops the bodies of the redirects it follows: a body means this is the final one.
      if (!state->responded && !state->deliverFinalResponse()) return 0;
      if (state->owner->onData && !state->owner->onData(data, length)) {
        state->stoppedByCallback = true;
        return 0;
      }
      return length;
    });
  }

  void collectHeader(std::string_view line) {
    if (startsWithNoCase(line, "HTTP/")) {
      headerLines.clear();
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || headerLines.size() >= kMaxKeptHeaders) return;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    headerLines.emplace_back(std::move(name), std::string(value));
  }

  bool deliverFinalResponse() {
    long status = redirectPending.value_or(0);
    if (!redirectPending) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    redirectPending.reset();
    return deliverResponse(status);
  }

  bool deliverResponse(long status) {
    responded = true;
    ResponseHead head;
    head.status = status;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.contentLength = static_cast<std::int64_t>(length);
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    head.headers = std::move(headerLines);
    headerLines.clear();
    // Any server's word on the date tells a wrong clock from a wrong certificate later.
    if (const auto date = head.header("date")) ServerClock::noteDateHeader(*date);
    if (owner->onResponse && !owner->onResponse(head)) {
      stoppedByCallback = true;
      return false;
    }
    return true;
  }
};

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Transfer::Transfer(std::string url, Options options)
    : url_(std::move(url)), options_(std::move(options)) {
  ensureCurlGlobalInit();
  multi_ = curl_multi_init();
}

Transfer::~Transfer() { curl_multi_cleanup(static_cast<CURLM*>(multi_)); }

void Transfer::abort() {
  aborted_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

Outcome Transfer::perform() {
  const std::vector<ProxyHop> hops = proxiesFor(url_);
  Outcome outcome;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const bool another = i + 1 < hops.size();
    bool unreachable = false;
    outcome = performVia(hops[i], another, unreachable);
    outcome.message = withoutCredentials(std::move(outcome.message), hops[i]);
    outcome.proxyRefused = proxyRefused_;
    // A proxy that refused the login was reached: the network is there.
    if (!proxyRefused_.empty()) outcome.unreached = false;
    if (!unreachable || !another || aborted_) {
      traceHop(options_.traceLabel, "via " + describeHop(hops[i]));
      break;
    }
    traceHop(options_.traceLabel, "cannot reach " + describeHop(hops[i]) + " (" + outcome.message + "), trying the next way");
  }
  return outcome;
}

Outcome Transfer::performVia(const ProxyHop& hop, bool another, bool& unreachable) {
  proxyRefused_.clear();
  auto* multi = static_cast<CURLM*>(multi_);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!multi || !easy) return {Failure::transport, "cannot create an HTTP handle"};

  State state;
  state.owner = this;
  state.easy = easy.get();
  state.lastActivity = Clock::now();

  char errorText[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : options_.headers) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  // Every option counts: one libcurl does not take would leave the transfer unsafe or unbounded.
  const char* refused = nullptr;
  auto require = [&refused](CURLcode result, const char* option) {
    if (result != CURLE_OK && !refused) refused = option;
  };
  CURL* e = easy.get();
  require(curl_easy_setopt(e, CURLOPT_URL, url_.c_str()), "URL");
  require(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"), "PROTOCOLS_STR");
  // Redirects from an https URL may only stay on https; onRequest checks every hop as well,
  // which also catches http -> https -> http.
  const char* redirectable = startsWithNoCase(url_, "https:") ? "https" : "http,https";
  require(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirectable), "REDIR_PROTOCOLS_STR");
  require(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L), "FOLLOWLOCATION");
  require(curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects), "MAXREDIRS");
  require(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L), "SSL_VERIFYPEER");
  require(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L), "SSL_VERIFYHOST");
  require(curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L), "PROXY_SSL_VERIFYPEER");
  require(curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L), "PROXY_SSL_VERIFYHOST");
  require(curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L), "SUPPRESS_CONNECT_HEADERS");
  require(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L), "NOSIGNAL");
  require(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText), "ERRORBUFFER");
  require(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize), "BUFFERSIZE");
  require(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader), "HEADERFUNCTION");
  require(curl_easy_setopt(e, CURLOPT_HEADERDATA, &state), "HEADERDATA");
  require(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onBody), "WRITEFUNCTION");
  require(curl_easy_setopt(e, CURLOPT_WRITEDATA, &state), "WRITEDATA");
  require(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &State::onRequest), "PREREQFUNCTION");
  require(curl_easy_setopt(e, CURLOPT_PREREQDATA, &state), "PREREQDATA");
#if LIBCURL_VERSION_NUM >= 0x075700
  // Ending a transfer must not wait for a name lookup that is still in progress.
  require(curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L), "QUICK_EXIT");
#endif
  if (options_.headOnly) require(curl_easy_setopt(e, CURLOPT_NOBODY, 1L), "NOBODY");
  if (headers) require(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()), "HTTPHEADER");
  if (options_.totalTimeout.count() > 0) {
    require(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count())),
            "TIMEOUT_MS");
  }
  if (options_.lowSpeedBytesPerSecond > 0 && options_.lowSpeedWindow.count() > 0) {
    require(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.lowSpeedBytesPerSecond)),
            "LOW_SPEED_LIMIT");
    require(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedWindow.count())),
            "LOW_SPEED_TIME");
  }
  if (!options_.caFile.empty()) {
    require(curl_easy_setopt(e, CURLOPT_CAINFO, options_.caFile.c_str()), "CAINFO");
    require(curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr)), "CAPATH");
  } else {
    require(static_cast<CURLcode>(trustSystemStore(e)), "CAINFO_BLOB");
  }
  if (options_.connections && options_.connections->handle()) {
    require(curl_easy_setopt(e, CURLOPT_SHARE, options_.connections->handle()), "SHARE");
  }
  IssuerCapture presented;
  watchPresentedIssuer(e, presented);
  applyProxy(e, hop, another, require);
  if (refused) {
    return {Failure::transport, std::string("cannot set up the transfer: CURLOPT_") + refused + " refused"};
  }
  if (curl_multi_add_handle(multi, e) != CURLM_OK) return {Failure::transport, "cannot start the transfer"};

  CURLcode result = CURLE_OK;
  bool done = false;
  curlAllocationFailedOnThisThread();  // only this transfer's allocations count
  bool idleExpired = false;
  bool answerExpired = false;
  const auto started = Clock::now();
  while (!done && !aborted_) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;

    Millis wait = kLongestPoll;
    if (options_.answerTimeout.count() > 0 && !state.responded) {
      const auto waited = std::chrono::duration_cast<Millis>(Clock::now() - started);
      if (waited >= options_.answerTimeout) {
        answerExpired = true;
        break;
      }
      wait = std::min(wait, options_.answerTimeout - waited);
    }
    if (options_.idleTimeout.count() > 0) {
      const auto idle = std::chrono::duration_cast<Millis>(Clock::now() - state.lastActivity);
      if (idle >= options_.idleTimeout) {
        idleExpired = true;
        break;
      }
      wait = std::min(wait, options_.idleTimeout - idle);
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
  }
  curl_multi_remove_handle(multi, e);
  proxyRefused_ = aborted_ ? std::string() : proxyRefusalOf(e, hop);
  long verifyResult = 0;
  curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  const bool allocationFailed = curlAllocationFailedOnThisThread();
  unreachable = hopUnreachable(e, result, answerExpired || idleExpired) && !state.responded && !state.thrown;

  if (state.thrown) return thrownOutcome(state.thrown);
  if (aborted_) return {Failure::aborted, "the transfer was cancelled"};
  if (state.stoppedByCallback) return {Failure::stopped, "the transfer was stopped"};
  if (!state.refusal.empty()) return {Failure::transport, state.refusal};
  if (answerExpired) {
    return {Failure::timedOut, "timed out: no answer for " + std::to_string(options_.answerTimeout.count()) + " ms",
            nullptr, true};
  }
  if (idleExpired) {
    return {Failure::timedOut, std::string(kNoDataMessage) +
                                   std::to_string(options_.idleTimeout.count()) + " ms", nullptr, true};
  }
  if (result == CURLE_OK) {
    // A final response without a body (a 3xx libcurl did not follow, a HEAD) is judged here.
    const bool delivered =
        state.responded || state.guarded(false, [&] { return state.deliverFinalResponse(); });
    if (state.thrown) return thrownOutcome(state.thrown);
    if (!delivered) return {Failure::stopped, "the transfer was stopped"};
    return {};
  }
  if (result == CURLE_OUT_OF_MEMORY && !allocationFailed && !errorText[0]) {
    // libcurl's own cap on a header line, reported in the words of a failed allocation.
    return {Failure::transport, "the server sent a response header larger than libcurl accepts (" +
                                    std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB)"};
  }
  const std::string message = errorText[0] ? errorText : curl_easy_strerror(result);
  if (result == CURLE_OPERATION_TIMEDOUT) return {Failure::timedOut, message, nullptr, true};
  return certificateOutcome(result, verifyResult, message, presented.issuer);
}

// A certificate that did not verify is named with what the server presented; any other
// failure says whether the network itself failed to carry the transfer.
Outcome Transfer::certificateOutcome(int result, long verifyResult, const std::string& message,
                                     const std::string& issuer) {
  Outcome outcome{Failure::transport, message, nullptr, unreachedBy(static_cast<CURLcode>(result))};
  if (const auto kind = certificateFailureKind(result, verifyResult)) {
    outcome.unreached = false;
    outcome.certificate = CertificateFailure{*kind, issuer};
  }
  return outcome;
}

namespace {

// Lets a stop request abort the transfer for as long as it runs.
Outcome performStoppable(Transfer& transfer, stop_token stop) {
  stop_callback onStop(stop, [&transfer] { transfer.abort(); });
  return transfer.perform();
}

}  // namespace

Reply get(const std::string& url, Millis timeout, std::int64_t maxBodyBytes, stop_token stop,
          std::string traceLabel) {
  Options options;
  options.totalTimeout = timeout;
  options.traceLabel = std::move(traceLabel);
  Transfer transfer(url, options);
  Reply reply;
  bool tooLarge = false;
  transfer.onResponse = [&](const ResponseHead& head) {
    reply.status = head.status;
    tooLarge = head.contentLength && *head.contentLength > maxBodyBytes;
    return !tooLarge;
  };
  transfer.onData = [&](const char* data, std::size_t size) {
    tooLarge = static_cast<std::int64_t>(reply.body.size() + size) > maxBodyBytes;
    if (!tooLarge) reply.body.append(data, size);
    return !tooLarge;
  };
  const Outcome outcome = performStoppable(transfer, stop);
  if (outcome.thrown) std::rethrow_exception(outcome.thrown);
  if (!outcome.proxyRefused.empty()) throw ProxyAuthRequired(outcome.proxyRefused);
  if (tooLarge) {
    throw TransportError(Failure::tooLarge, "the body is larger than " + std::to_string(maxBodyBytes) + " bytes");
  }
  if (!outcome.ok()) throw TransportError(outcome.failure, outcome.message);
  return reply;
}

long head(const std::string& url, Millis timeout, stop_token stop, std::string traceLabel) {
  Options options;
  options.headOnly = true;
  options.totalTimeout = timeout;
  options.traceLabel = std::move(traceLabel);
  Transfer transfer(url, options);
  long status = 0;
  transfer.onResponse = [&](const ResponseHead& head) {
    status = head.status;
    return true;
  };
  const Outcome outcome = performStoppable(transfer, stop);
  if (!outcome.proxyRefused.empty()) throw ProxyAuthRequired(outcome.proxyRefused);
  if (!outcome.ok()) throw TransportError(outcome.failure, outcome.message);
  return status;
}

}  // namespace velmora::http
