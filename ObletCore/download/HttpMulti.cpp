#include "ObletCore/download/HttpMulti.h"

#include "ObletCore/download/HttpCurl.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

namespace oblet {

namespace {

// Bigger reads mean fewer callbacks and writes per byte on fast links; libcurl takes
// at most 512 KiB.
constexpr long kBufferBytes = 512 * 1024;

struct Transfer {
    HttpMulti::Id id = 0;
    HttpCurl::Easy easy;
    HttpCurl::HeaderList headers;
    HttpResponse head;
    HttpMulti::Handlers handlers;
    bool headDone = false;
    bool stopped = false; // a handler asked to stop: end without a done call
    char message[CURL_ERROR_SIZE] = {};
};

bool finishHead(Transfer& t) {
    t.headDone = true;
    if (t.handlers.head && !t.handlers.head(t.head)) {
        t.stopped = true;
    }
    return !t.stopped;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* target) {
    auto& t = *static_cast<Transfer*>(target);
    const std::size_t bytes = size * count;
    if (t.stopped) {
        return 0;
    }
    if (t.headDone) {
        return bytes; // trailers
    }
    if (HttpCurl::addHeadLine(t.head, std::string_view(data, bytes)) && !finishHead(t)) {
        return 0;
    }
    return bytes;
}

std::size_t onTransferBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& t = *static_cast<Transfer*>(target);
    const std::size_t bytes = size * count;
    if (t.stopped || (!t.headDone && !finishHead(t))) {
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.handlers.body && !t.handlers.body(std::string_view(data, bytes))) {
        t.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

} // namespace

struct HttpMulti::State {
    // TLS sessions of every transfer, so a new connection to a host resumes one instead
    // of a full handshake; a multi handle alone keeps them per easy handle, which lives
    // for one transfer. Cleaned up after the easy handles that use it.
    CURLSH* share = nullptr;
    CURLM* multi = nullptr;
    std::map<Id, std::unique_ptr<Transfer>> transfers;
    // Transfers libcurl refused to start (no handle: libcurl is missing); the next
    // run() ends them, so a caller waiting for its done handler is never stuck.
    std::vector<Id> refused;
    Id nextId = 1;

    void detach(Transfer& t) { curl_multi_remove_handle(multi, t.easy.get()); }
};

HttpMulti::HttpMulti(int maxPerHost) : state(std::make_unique<State>()) {
    HttpCurl::makeEasy(); // runs libcurl's global set-up once
    state->share = curl_share_init();
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    state->multi = curl_multi_init();
    curl_multi_setopt(state->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(maxPerHost, 1)));
    // One connection per transfer: several parts sharing one would share its speed.
    curl_multi_setopt(state->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
}

HttpMulti::~HttpMulti() {
    for (auto& [id, t] : state->transfers) {
        state->detach(*t);
    }
    state->transfers.clear();
    curl_multi_cleanup(state->multi);
    curl_share_cleanup(state->share);
}

HttpMulti::Id HttpMulti::add(const HttpRequest& request, Handlers handlers) {
    auto t = std::make_unique<Transfer>();
    t->id = state->nextId++;
    t->easy = HttpCurl::makeEasy();
    t->handlers = std::move(handlers);
    CURL* easy = t->easy.get();
    t->headers = HttpCurl::configure(easy, request);
    t->head.url = request.url;
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onTransferBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->message);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    if (state->share) {
        curl_easy_setopt(easy, CURLOPT_SHARE, state->share);
    }
    const Id id = t->id;
    if (!easy || curl_multi_add_handle(state->multi, easy) != CURLM_OK) {
        state->refused.push_back(id);
    }
    state->transfers.emplace(id, std::move(t));
    return id;
}

void HttpMulti::remove(Id id) {
    auto it = state->transfers.find(id);
    if (it == state->transfers.end()) {
        return;
    }
    state->detach(*it->second);
    state->transfers.erase(it);
}

size_t HttpMulti::size() const {
    return state->transfers.size();
}

void HttpMulti::run(std::chrono::milliseconds wait) {
    if (state->refused.empty()) {
        curl_multi_poll(state->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    int running = 0;
    curl_multi_perform(state->multi, &running);

    // Gathered first: a done handler may add and remove transfers.
    struct Ended {
        Id id;
        CURLcode code;
    };
    std::vector<Ended> ended;
    for (const Id id : state->refused) {
        ended.push_back({id, CURLE_FAILED_INIT});
    }
    state->refused.clear();
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(state->multi, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        if (t) {
            ended.push_back({t->id, msg->data.result});
        }
    }
    for (const Ended& e : ended) {
        auto it = state->transfers.find(e.id);
        if (it == state->transfers.end()) {
            continue; // removed by an earlier done handler
        }
        std::unique_ptr<Transfer> t = std::move(it->second);
        state->transfers.erase(it);
        state->detach(*t);
        if (t->stopped || !t->handlers.done) {
            continue;
        }
        std::optional<TransferError> error;
        if (e.code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_OS_ERRNO, &osErrno);
            error = TransferError::fromCurl(e.code, static_cast<int>(osErrno), t->message);
        }
        t->handlers.done(t->head, std::move(error));
    }
}

void HttpMulti::wakeup() {
    curl_multi_wakeup(state->multi);
}

} // namespace oblet
