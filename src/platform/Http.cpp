#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "platform/CurlGlobal.h"

namespace velmora::http {

using Clock = std::chrono::steady_clock;

namespace {

constexpr long kBufferSize = 256 * 1024;  // fewer, larger writes for the downloader
constexpr long kMaxRedirects = 20;
constexpr Millis kLongestPoll{1000};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// What the callbacks of one perform() share; lives on perform()'s stack.
struct Transfer::State {
  Transfer* owner = nullptr;
  CURL* easy = nullptr;
  Clock::time_point lastActivity;
  bool responded = false;
  bool sawLocation = false;
  bool stoppedByCallback = false;

  // Each header line arrives alone; an empty line ends one response's headers. Responses that
  // curl is about to follow (a redirect with a Location) and interim 1xx answers are skipped.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t length = size * count;
    state->lastActivity = Clock::now();
    if (state->owner->aborted_) return 0;
    const std::string_view line(data, length);
    if (startsWithNoCase(line, "HTTP/")) {
      state->sawLocation = false;
    } else if (startsWithNoCase(line, "location:")) {
      state->sawLocation = true;
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status / 100 == 1 || (isRedirectStatus(status) && state->sawLocation)) return length;
      if (!state->deliverResponse(status)) return 0;
    }
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    const size_t length = size * count;
    state->lastActivity = Clock::now();
    if (state->owner->aborted_) return 0;
    if (!state->responded) {
      long status = 0;
      curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
      if (!state->deliverResponse(status)) return 0;
    }
    if (state->owner->onData && !state->owner->onData(data, length)) {
      state->stoppedByCallback = true;
      return 0;
    }
    return length;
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
    if (owner->onResponse && !owner->onResponse(head)) {
      stoppedByCallback = true;
      return false;
    }
    return true;
  }
};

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
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);
  if (options_.headOnly) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (options_.totalTimeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
  }

  curl_multi_add_handle(multi, e);
  CURLcode result = CURLE_OK;
  bool done = false;
  bool idleExpired = false;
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

  if (aborted_) return {Failure::aborted, "the transfer was cancelled"};
  if (state.stoppedByCallback) return {Failure::stopped, "the transfer was stopped"};
  if (idleExpired) {
    return {Failure::timedOut, "timed out: no data for " +
                                   std::to_string(options_.idleTimeout.count()) + " ms"};
  }
  if (result == CURLE_OK) return {};
  const std::string message = errorText[0] ? errorText : curl_easy_strerror(result);
  if (result == CURLE_OPERATION_TIMEDOUT) return {Failure::timedOut, message};
  return {Failure::transport, message};
}

namespace {

// Lets a stop request abort the transfer for as long as it runs.
Outcome performStoppable(Transfer& transfer, std::stop_token stop) {
  std::stop_callback onStop(stop, [&transfer] { transfer.abort(); });
  return transfer.perform();
}

}  // namespace

Reply get(const std::string& url, Millis timeout, std::stop_token stop) {
  Options options;
  options.totalTimeout = timeout;
  Transfer transfer(url, options);
  Reply reply;
  transfer.onResponse = [&](const ResponseHead& head) {
    reply.status = head.status;
    return true;
  };
  transfer.onData = [&](const char* data, std::size_t size) {
    reply.body.append(data, size);
    return true;
  };
  const Outcome outcome = performStoppable(transfer, stop);
  if (!outcome.ok()) throw TransportError(outcome.failure, outcome.message);
  return reply;
}

long head(const std::string& url, Millis timeout, std::stop_token stop) {
  Options options;
  options.headOnly = true;
  options.totalTimeout = timeout;
  Transfer transfer(url, options);
  long status = 0;
  transfer.onResponse = [&](const ResponseHead& head) {
    status = head.status;
    return true;
  };
  const Outcome outcome = performStoppable(transfer, stop);
  if (!outcome.ok()) throw TransportError(outcome.failure, outcome.message);
  return status;
}

}  // namespace velmora::http
