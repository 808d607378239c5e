#pragma once
// The JetStream API as bytes: the requests a client publishes to "$JS.API...." subjects and the
// answers it reads back, with no I/O (the client and requests.h carry them). Only what reading
// and keeping a stream takes: making a stream, getting a stored message by sequence, and an
// ephemeral pull consumer from a sequence on, with its pulls and the deliveries' reply subjects.
// Platform-free; the answers are the server's JSON, which is never trusted to be well formed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

// --- Subjects ----------------------------------------------------------------------------

std::string JetStreamCreateSubject(std::string_view stream);  // $JS.API.STREAM.CREATE.S
std::string JetStreamInfoSubject(std::string_view stream);    // $JS.API.STREAM.INFO.S
std::string JetStreamGetSubject(std::string_view stream);     // $JS.API.STREAM.MSG.GET.S
std::string JetStreamConsumerCreateSubject(std::string_view stream);  // ...CONSUMER.CREATE.S
std::string JetStreamNextSubject(std::string_view stream, std::string_view consumer);
std::string JetStreamConsumerDeleteSubject(std::string_view stream, std::string_view consumer);

// --- Answers -----------------------------------------------------------------------------

// Every API answer: a JSON object with an "error" member when the call failed. A server that
// has no JetStream answers nothing; the client's no_responders turns that into a 503 status.
struct JetStreamError {
    int code = 0;     // 0: no error; else the HTTP-like code (400, 404, 503)
    int errCode = 0;  // JetStream's own number (10059: stream not found)
    std::string description;
    bool Failed() const { return code != 0; }
    // "stream not found (10059)".
    std::string Text() const;
};
constexpr int kJetStreamStreamNotFound = 10059;
constexpr int kJetStreamNoMessageFound = 10037;
constexpr int kJetStreamStreamNameInUse = 10058;  // exists with another configuration
constexpr int kJetStreamConsumerNotFound = 10014;

// The answer's error: a 503 for a no-responders status, and one of its own (code 500) when the
// payload is not an API answer.
JetStreamError JetStreamAnswerError(const NatsMessage& answer);

// --- Streams -----------------------------------------------------------------------------

struct JetStreamStreamConfig {
    std::string name;
    std::vector<std::string> subjects;
    double maxAgeSeconds = 0;  // 0: kept for ever
    bool fileStorage = true;
};
// The STREAM.CREATE request: limits retention, the oldest discarded first, one replica.
std::string JetStreamCreateRequest(const JetStreamStreamConfig& config);

struct JetStreamStreamState {
    uint64_t messages = 0;
    uint64_t bytes = 0;
    uint64_t firstSeq = 0;
    uint64_t lastSeq = 0;
    double maxAgeSeconds = 0;  // of its configuration
    bool created = false;      // "did_create": this call made it
};
// A STREAM.CREATE or STREAM.INFO answer without an error. False when it is not one.
bool ParseJetStreamStreamState(std::string_view payload, JetStreamStreamState& state);

// --- Stored messages ---------------------------------------------------------------------

// STREAM.MSG.GET requests: the message at `seq`, or the first at or after it on `subject`;
// the last one on `subject`.
std::string JetStreamGetRequest(uint64_t seq, std::string_view nextOnSubject = {});
std::string JetStreamGetLastRequest(std::string_view subject);

struct JetStreamStoredMessage {
    uint64_t seq = 0;
    NatsMessage message;  // subject, headers and payload as they were published
};
// A STREAM.MSG.GET answer without an error: its base64 headers and data decoded. False, with
// `error` set, when it is not one.
bool ParseJetStreamStoredMessage(std::string_view payload, JetStreamStoredMessage& stored,
                                 std::string& error);

// --- Pull consumers ----------------------------------------------------------------------

struct JetStreamPullConsumerConfig {
    std::string stream;
    uint64_t startSeq = 1;       // the first stream sequence it delivers
    std::string filterSubject;   // empty: every subject of the stream
    double inactiveSeconds = 30; // the server removes it after this long without a pull
};
// The CONSUMER.CREATE request of an ephemeral pull consumer that delivers every message from
// `startSeq` on, in order, as fast as it is pulled, with nothing to acknowledge.
std::string JetStreamPullConsumerRequest(const JetStreamPullConsumerConfig& config);
// The new consumer's name from a CONSUMER.CREATE answer without an error; empty if none.
std::string ParseJetStreamConsumerName(std::string_view payload);

// A CONSUMER.MSG.NEXT request: up to `batch` messages, the request ending after `expires`
// seconds (answered with a 408 status), with an idle heartbeat (a 100 status) every
// `heartbeat` seconds while nothing comes.
std::string JetStreamPullRequest(int batch, double expiresSeconds, double heartbeatSeconds);

// What a delivered message's reply subject says:
// "$JS.ACK.<stream>.<consumer>.<delivered>.<stream seq>.<consumer seq>.<time>.<pending>", or
// the longer form with a domain and an account hash before the stream.
struct JetStreamDelivery {
    std::string stream;
    std::string consumer;
    uint64_t streamSeq = 0;
    uint64_t consumerSeq = 0;
    uint64_t pending = 0;  // messages left for the consumer after this one
};
bool ParseJetStreamDelivery(std::string_view reply, JetStreamDelivery& delivery);

// A pull's status messages (no reply subject, a status code): 100 a heartbeat, 404 no
// messages, 408 the request expired, 409 the consumer is gone or the request was too big.
bool JetStreamStatusMessage(const NatsMessage& message);

// --- Base64 (the API's encoding of stored bytes) -----------------------------------------

// False for anything that is not standard padded base64.
bool DecodeBase64(std::string_view text, std::string& bytes);
