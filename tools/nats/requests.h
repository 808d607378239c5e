#pragma once
// Request and reply over a NatsClient (client.h), on its io_context's thread: one subscription
// to an inbox of the caller's own ("PREFIX.<random>.*") takes every answer, and each request
// waits for the one on its own token, for at most its timeout. A server with the client's
// no_responders answers at once with a 503 status when nobody listens (a broker without
// JetStream). Inboxes for streams of answers (a pull consumer's deliveries) come from here too.
//
// The prefix is the caller's, so that a broker's permissions can give each user an inbox no
// other user may read: with PREFIX "_INBOX.rig-1", the user needs to subscribe to
// "_INBOX.rig-1.>" and to nothing else for its answers.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "client.h"

class NatsRequests {
public:
    // The answer, or null when none came in time or the request could not be sent (the
    // client not connected, or its buffer full).
    using Answered = std::function<void(const NatsMessage* answer)>;

    NatsRequests(boost::asio::io_context& io, NatsClient& client, std::string prefix);
    ~NatsRequests();  // as Cancel(): no handler is called after it
    NatsRequests(const NatsRequests&) = delete;
    NatsRequests& operator=(const NatsRequests&) = delete;

    // Sends `payload` to `subject` with a reply subject of this inbox; the handler is called
    // once, never from inside this call.
    void Request(std::string_view subject, std::string_view payload, double timeoutSeconds,
                 Answered handler);
    // Ends every request waiting, without calling its handler.
    void Cancel();
    // A new subject under the prefix, for the caller to subscribe to itself.
    std::string NewInbox();
    // Whether "PREFIX" is a valid beginning of a subject.
    static bool ValidPrefix(std::string_view prefix);

private:
    struct Waiting {
        Answered handler;
        std::unique_ptr<boost::asio::steady_timer> timer;
    };
    void OnAnswer(const NatsMessage& message);
    void Finish(uint64_t id, const NatsMessage* answer);
    std::string RandomToken();

    boost::asio::io_context& io_;
    NatsClient& client_;
    std::string prefix_;
    std::string inbox_;  // PREFIX.<random>, the answers' subjects under it
    uint64_t sid_ = 0;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Waiting> waiting_;
    std::minstd_rand random_;
    // Handlers posted for later see this turn false once the owner is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
