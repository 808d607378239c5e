/*
 * Matches answers to requests by number: a request is published with inbox_ + "." + id as its
 * reply subject, the one wildcard subscription brings answers to OnAnswer, and that reads the id
 * back for Finish. Each request's timer leads to the same Finish with a null answer, so whichever
 * comes first removes the entry and the other finds nothing. There are no locks: waiting_ and
 * nextId_ rely on everything running on the io_context's thread.
 */
#include "requests.h"

#include <boost/asio/post.hpp>

#include <chrono>

namespace asio = boost::asio;

namespace {

std::chrono::steady_clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

NatsRequests::NatsRequests(asio::io_context& io, NatsClient& client, std::string prefix)
    : io_(io),
      client_(client),
      prefix_(ValidPrefix(prefix) ? std::move(prefix) : std::string("_INBOX")),
      random_(static_cast<unsigned>(
          std::chrono::steady_clock::now().time_since_epoch().count() ^
          reinterpret_cast<uintptr_t>(this))) {
    inbox_ = prefix_ + "." + RandomToken();
    sid_ = client_.Subscribe(inbox_ + ".*", [this](const NatsMessage& m) { OnAnswer(m); });
}

NatsRequests::~NatsRequests() {
    *alive_ = false;
    Cancel();
    if (sid_) client_.Unsubscribe(sid_);
}

bool NatsRequests::ValidPrefix(std::string_view prefix) {
    return NatsValidSubject(prefix, false);
}

std::string NatsRequests::RandomToken() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // sizeof letters is 63 with the closing NUL, so the last index drawn is 61, the '9'.
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string token;
    for (int i = 0; i < 12; ++i) token += letters[pick(random_)];
    return token;
}

std::string NatsRequests::NewInbox() { return prefix_ + "." + RandomToken(); }

void NatsRequests::Request(std::string_view subject, std::string_view payload,
                           double timeoutSeconds, Answered handler) {
    uint64_t id = nextId_++;
    std::string reply = inbox_ + "." + std::to_string(id);
    if (!client_.Publish(subject, {}, payload, reply)) {
        // Posted, not called, so the caller is never re-entered; alive_ is copied because this
        // object may be gone by then.
        asio::post(io_, [alive = alive_, handler = std::move(handler)] {
            if (*alive) handler(nullptr);
        });
        return;
    }
    Waiting& waiting = waiting_[id];
    waiting.handler = std::move(handler);
    waiting.timer = std::make_unique<asio::steady_timer>(io_, Seconds(timeoutSeconds));
    waiting.timer->async_wait([this, alive = alive_, id](boost::system::error_code ec) {
        if (!ec && *alive) Finish(id, nullptr);
    });
}

void NatsRequests::Cancel() {
    std::map<uint64_t, Waiting> waiting;
    waiting.swap(waiting_);
    for (auto& [id, w] : waiting) w.timer->cancel();
}

void NatsRequests::OnAnswer(const NatsMessage& message) {
    size_t dot = message.subject.rfind('.');
    if (dot == std::string::npos) return;
    const std::string token = message.subject.substr(dot + 1);
    // Nineteen digits always fit in 64 bits (the largest uint64_t has twenty), so stoull can't
    // throw.
    if (token.empty() || token.size() > 19 ||
        token.find_first_not_of("0123456789") != std::string::npos)
        return;
    Finish(std::stoull(token), &message);
}

void NatsRequests::Finish(uint64_t id, const NatsMessage* answer) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;  // answered late, after its timeout
    // The entry is erased before the handler runs, so the handler may itself call Request or
    // Cancel.
    Answered handler = std::move(it->second.handler);
    it->second.timer->cancel();
    waiting_.erase(it);
    handler(answer);
}
