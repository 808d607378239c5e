// The JetStream API's requests and answers (tools/nats/jetstream.h) by table, and request and
// reply over the client (requests.h) against a server of a few lines in the same io_context:
// answers go to their own request, a late or missing one times out, and a client told not to
// retry an authorisation refusal says so once and stops trying.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "nats/jetstream.h"
#include "nats/requests.h"

using nlohmann::json;

// Stream and consumer names are the last tokens of these subjects, which is why a name holding a
// dot or a space can't be used in them.
TEST(JetStream, Subjects) {
    EXPECT_EQ(JetStreamCreateSubject("CORVANTIS_rig-1"), "$JS.API.STREAM.CREATE.CORVANTIS_rig-1");
    EXPECT_EQ(JetStreamInfoSubject("S"), "$JS.API.STREAM.INFO.S");
    EXPECT_EQ(JetStreamGetSubject("S"), "$JS.API.STREAM.MSG.GET.S");
    EXPECT_EQ(JetStreamConsumerCreateSubject("S"), "$JS.API.CONSUMER.CREATE.S");
    EXPECT_EQ(JetStreamNextSubject("S", "c1"), "$JS.API.CONSUMER.MSG.NEXT.S.c1");
    EXPECT_EQ(JetStreamConsumerDeleteSubject("S", "c1"), "$JS.API.CONSUMER.DELETE.S.c1");
}

// Both sides are parsed before they are compared, so key order and spacing don't matter. Durations
// are given in seconds and must leave as whole nanoseconds: 6 * 3600 s becomes 21600000000000.
TEST(JetStream, Requests) {
    json create = json::parse(JetStreamCreateRequest({"S", {"corvantis.r.>"}, 6 * 3600, true}));
    EXPECT_EQ(create, json::parse(R"({"name":"S","subjects":["corvantis.r.>"],"retention":"limits",
        "discard":"old","storage":"file","num_replicas":1,"max_age":21600000000000})"));
    EXPECT_EQ(json::parse(JetStreamGetRequest(7)), json::parse(R"({"seq":7})"));
    // With a subject the request asks for the first message on it at or after the sequence, so the
    // caller may get a higher sequence than 7. Without one it asks for exactly 7.
    EXPECT_EQ(json::parse(JetStreamGetRequest(7, "a.b")),
              json::parse(R"({"seq":7,"next_by_subj":"a.b"})"));
    EXPECT_EQ(json::parse(JetStreamGetLastRequest("a.b")), json::parse(R"({"last_by_subj":"a.b"})"));
    // Deliveries from this consumer need no acknowledgement, and 30 s without activity lets the
    // server drop it, so a reader that vanishes leaves nothing behind for long.
    EXPECT_EQ(json::parse(JetStreamPullConsumerRequest({"S", 42, "a.b", 30})),
              json::parse(R"({"stream_name":"S","config":{"deliver_policy":"by_start_sequence",
        "opt_start_seq":42,"ack_policy":"none","replay_policy":"instant",
        "inactive_threshold":30000000000,"filter_subject":"a.b"}})"));
    // The pull ends after 32 messages or 5 s, whichever comes first. The heartbeat of 1 s lets the
    // reader tell a quiet stream from a lost server before the 5 s are up.
    EXPECT_EQ(json::parse(JetStreamPullRequest(32, 5, 1)),
              json::parse(R"({"batch":32,"expires":5000000000,"idle_heartbeat":1000000000})"));
}

// A status on the message decides first, as those answers have an empty payload; otherwise the
// payload is parsed. Code 0 means success. An answer that can't be understood, or an error that is
// not an object, counts as 500, so that it is never taken for success.
TEST(JetStream, AnswerErrors) {
    const struct {
        int status;
        const char* payload;
        int code, errCode;
        const char* text;
    } cases[] = {
        {0, R"({"type":"x","config":{}})", 0, 0, "error 0"},
        {0, R"({"error":{"code":404,"err_code":10059,"description":"stream not found"}})", 404,
         10059, "stream not found (10059)"},
        {0, R"({"error":{"code":400,"err_code":10058,"description":"stream name already in use"}})",
         400, 10058, "stream name already in use (10058)"},
        {0, R"({"error":"odd"})", 500, 0, "error 500"},
        {0, "not json", 500, 0, "the server's answer is not JSON"},
        {0, "[1,2]", 500, 0, "the server's answer is not JSON"},
        {503, "", 503, 0, "no JetStream on the server"},
        {408, "", 408, 0, "Request Timeout"},
    };
    for (const auto& c : cases) {
        NatsMessage answer;
        answer.status = c.status;
        // Apart from 503, which has a fixed text, the status row is described by the server's own
        // status text, so it has to be set here.
        if (c.status == 408) answer.statusText = "Request Timeout";
        answer.payload = c.payload;
        JetStreamError error = JetStreamAnswerError(answer);
        EXPECT_EQ(error.code, c.code) << c.payload;
        EXPECT_EQ(error.errCode, c.errCode) << c.payload;
        EXPECT_EQ(error.Failed(), c.code != 0) << c.payload;
        // The text is the description with err_code in brackets. Without a description it falls
        // back to the code, which is why even a success reads "error 0".
        EXPECT_EQ(error.Text(), c.text) << c.payload;
    }
}

// Sizes and sequences are taken over as they are, while max_age is turned from nanoseconds back
// into seconds: 21600000000000 gives 21600.
TEST(JetStream, StreamState) {
    JetStreamStreamState state;
    ASSERT_TRUE(ParseJetStreamStreamState(
        R"({"config":{"name":"S","max_age":21600000000000},"state":{"messages":3,"bytes":3600,
            "first_seq":5,"last_seq":7},"did_create":true})",
        state));
    EXPECT_EQ(state.messages, 3u);
    EXPECT_EQ(state.bytes, 3600u);
    EXPECT_EQ(state.firstSeq, 5u);
    EXPECT_EQ(state.lastSeq, 7u);
    EXPECT_DOUBLE_EQ(state.maxAgeSeconds, 21600);
    EXPECT_TRUE(state.created);
    // An error, an answer without a state and broken JSON are all refused, so a caller can't
    // mistake them for an empty stream.
    EXPECT_FALSE(ParseJetStreamStreamState(R"({"error":{"code":404}})", state));
    EXPECT_FALSE(ParseJetStreamStreamState(R"({"config":{}})", state));
    EXPECT_FALSE(ParseJetStreamStreamState("{", state));
}

TEST(JetStream, StoredMessages) {
    JetStreamStoredMessage stored;
    std::string error;
    // As nats-server 2.9 answers: the headers and data in base64.
    ASSERT_TRUE(ParseJetStreamStoredMessage(
        R"({"type":"io.nats.jetstream.api.v1.stream_msg_get_response","message":{
            "subject":"corvantis.rig-1.datagram","seq":3,
            "hdrs":"TkFUUy8xLjANCkNvcnZhbnRpcy1BcnJpdmFsOiAxMDAyLjUNCg0K","data":"cGF5bG9hZDI=",
            "time":"2026-12-19T07:24:03.019839514Z"}})",
        stored, error))
        << error;
    EXPECT_EQ(stored.seq, 3u);
    EXPECT_EQ(stored.message.subject, "corvantis.rig-1.datagram");
    EXPECT_EQ(stored.message.payload, "payload2");
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(stored.message.Header("Corvantis-Arrival"), nullptr);
    EXPECT_EQ(*stored.message.Header("Corvantis-Arrival"), "1002.5");
    // The same object is filled again on purpose: this message has no headers, so those of the
    // message before must be gone. Empty data is a valid, empty payload and not an error.
    ASSERT_TRUE(ParseJetStreamStoredMessage(
        R"({"message":{"subject":"a","seq":1,"data":""}})", stored, error));
    EXPECT_TRUE(stored.message.headers.empty());
    EXPECT_EQ(stored.message.payload, "");

    // Each row breaks one requirement and must be told apart by its text: no message, no sequence,
    // data that is not base64 (three characters, not a multiple of four), headers that are not
    // base64.
    const struct {
        const char* payload;
        const char* error;
    } bad[] = {
        {R"({"error":{"code":404,"err_code":10037}})", "the answer holds no message"},
        {R"({"message":{"subject":"a","data":""}})", "the stored message has no sequence or subject"},
        {R"({"message":{"subject":"a","seq":1,"data":"abc"}})", "the stored message's data is not base64"},
        {R"({"message":{"subject":"a","seq":1,"data":"","hdrs":"!!!!"}})",
         "the stored message's headers are not base64"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseJetStreamStoredMessage(c.payload, stored, error)) << c.payload;
        EXPECT_EQ(error, c.error) << c.payload;
    }
    // Headers that decode but are no header block.
    EXPECT_FALSE(ParseJetStreamStoredMessage(
        R"({"message":{"subject":"a","seq":1,"data":"","hdrs":"aGVsbG8="}})", stored, error));
}

// The name is put into the subjects for pulling and deleting, where a dot or a space would change
// the subject's shape, so such names come back empty. An error in the answer outweighs a name
// beside it.
TEST(JetStream, ConsumerName) {
    EXPECT_EQ(ParseJetStreamConsumerName(R"({"stream_name":"S","name":"8heTDZZM","config":{}})"),
              "8heTDZZM");
    EXPECT_EQ(ParseJetStreamConsumerName(R"({"error":{"code":400},"name":"x"})"), "");
    EXPECT_EQ(ParseJetStreamConsumerName(R"({"name":"a.b"})"), "");
    EXPECT_EQ(ParseJetStreamConsumerName(R"({"name":"a b"})"), "");
    EXPECT_EQ(ParseJetStreamConsumerName("x"), "");
}

// What is known of a delivery is read from its reply subject. In the first row, 1.5.1 after the
// consumer is the delivery count, stream sequence 5 and consumer sequence 1; then come a timestamp
// and 5 still pending. The longer form has a domain and an account hash before the stream name,
// and may have one more token at the end, so the positions shift by two.
TEST(JetStream, Deliveries) {
    const struct {
        const char* reply;
        bool ok;
        const char* consumer;
        uint64_t streamSeq, consumerSeq, pending;
    } cases[] = {
        {"$JS.ACK.CORVANTIS_rig-1.syydr9RE.1.5.1.1797665043019862046.5", true, "syydr9RE", 5, 1, 5},
        {"$JS.ACK.hub.ACCHASH.S.c.2.900.17.1797665043019862046.0.tok", true, "c", 900, 17, 0},
        {"$JS.ACK.hub.ACCHASH.S.c.2.900.17.1797665043019862046.0", true, "c", 900, 17, 0},
        {"$JS.ACK.S.c.1.0.1.17.5", false, "", 0, 0, 0},  // no stream sequence 0
        {"$JS.ACK.S.c.1.x.1.17.5", false, "", 0, 0, 0},
        {"$JS.ACK.S.c.1.5.1.17", false, "", 0, 0, 0},
        {"$JS.NAK.S.c.1.5.1.17.5", false, "", 0, 0, 0},
        {"_INBOX.a.b", false, "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        JetStreamDelivery d;
        EXPECT_EQ(ParseJetStreamDelivery(c.reply, d), c.ok) << c.reply;
        // After a refusal the fields are not looked at: callers must go by the return value.
        if (!c.ok) continue;
        EXPECT_EQ(d.consumer, c.consumer) << c.reply;
        EXPECT_EQ(d.streamSeq, c.streamSeq) << c.reply;
        EXPECT_EQ(d.consumerSeq, c.consumerSeq) << c.reply;
        EXPECT_EQ(d.pending, c.pending) << c.reply;
    }
    // A status alone is not enough to make a status message: once the reply is a delivery's
    // subject, the message came from the stream and must be handled as stored data even with a
    // status of 100.
    NatsMessage heartbeat;
    heartbeat.status = 100;
    EXPECT_TRUE(JetStreamStatusMessage(heartbeat));
    heartbeat.reply = "$JS.ACK.S.c.1.5.1.17.5";
    EXPECT_FALSE(JetStreamStatusMessage(heartbeat));
}

// The decoder is strict: the length must be a multiple of four, padding may stand only at the very
// end and only as one or two signs, and line ends and the URL alphabet's minus are refused.
TEST(JetStream, Base64) {
    const struct {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"", true, ""},           {"Zg==", true, "f"},       {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},    {"Zm9vYmFy", true, "foobar"}, {"Zm9", false, ""},
        {"Z===", false, ""},      {"Zg=a", false, ""},       {"Zg==Zm9v", false, ""},
        {"Zm9v\n", false, ""},    {"Zm-v", false, ""},
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(DecodeBase64(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    std::string bytes;
    // Decoded data may hold zero and high bytes. The expected string is given its length, 4, since
    // it would otherwise end at its first byte.
    ASSERT_TRUE(DecodeBase64("AP8Afw==", bytes));
    EXPECT_EQ(bytes, std::string("\x00\xff\x00\x7f", 4));
}

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The waits between tries are short so that a client that does retry does so well within a test's
// run. The ping interval of 60 is longer than the runs of 8 s and 2 s, so no periodic ping gets in
// among the scripted lines.
NatsClientOptions OptionsFor(uint16_t port) {
    NatsClientOptions options;
    options.servers.push_back(NatsServerUrl{false, "127.0.0.1", port});
    options.reconnectMin = 0.05;
    options.reconnectMax = 0.1;
    options.pingInterval = 60;
    return options;
}

// A server of a few lines: INFO, the CONNECT and the first PING read, then `answer` called
// with what the client sent so far; what it returns is written back.
class FakeServer {
public:
    using Answer = std::function<std::string(const std::string& got)>;
    // Port 0 lets the system choose a free port, which Port() then reports, so tests don't collide
    // over a fixed one.
    FakeServer(asio::io_context& io, Answer answer)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          socket_(io),
          answer_(std::move(answer)) {
        // The handlers hold a plain pointer to this object, so it must stay where it is for as
        // long as the io_context runs. INFO is written first because in the NATS protocol the
        // server speaks before the client.
        acceptor_.async_accept(socket_, [this](boost::system::error_code ec) {
            if (ec) return;
            ++accepted;
            Write("INFO {\"server_id\":\"UNIT\",\"headers\":true}\r\n");
            ReadMore();
        });
    }
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    int accepted = 0;
    std::string got;

private:
    // Reads one line, hands all the text so far to answer_, writes what that returns and then
    // waits for the next line. A message's payload arrives as a line too, so answer_ is called for
    // it as well.
    void ReadMore() {
        asio::async_read_until(socket_, in_, "\r\n", [this](boost::system::error_code ec, size_t n) {
            if (ec) return;
            // async_read_until may have read past the line end. Taking and consuming just n bytes
            // leaves the rest in the buffer for the next round.
            std::string line(asio::buffers_begin(in_.data()), asio::buffers_begin(in_.data()) + n);
            in_.consume(n);
            got += line;
            std::string reply = answer_(got);
            if (!reply.empty()) Write(reply);
            ReadMore();
        });
    }
    void Write(const std::string& bytes) {
        // async_write does not copy what it sends. The handler holds the shared string, which
        // keeps the bytes alive until the write has ended.
        auto copy = std::make_shared<std::string>(bytes);
        asio::async_write(socket_, asio::buffer(*copy), [copy](boost::system::error_code, size_t) {});
    }
    tcp::acceptor acceptor_;
    tcp::socket socket_;
    asio::streambuf in_;
    Answer answer_;
};

// The reply subject of the n-th PUB with one ("PUB subject reply size").
std::string ReplyOf(const std::string& got, const std::string& subject) {
    // Takes the last PUB on the subject and gives an empty string if there is none.
    size_t at = got.rfind("PUB " + subject + " ");
    if (at == std::string::npos) return "";
    // Skips "PUB ", the subject and the space after it: 4 + 5 + 1 = 10 characters for a.one. The
    // reply then runs up to the space before the size.
    size_t start = at + 5 + subject.size();
    return got.substr(start, got.find(' ', start) - start);
}

}  // namespace

TEST(NatsRequests, EachAnswerGoesToItsRequestAndAMissingOneTimesOut) {
    asio::io_context io;
    bool answered = false;
    // Called after each line with everything received, so it must look at the end of the text for
    // a new PING; searching all of it would answer the same PING again on later lines.
    FakeServer server(io, [&answered](const std::string& got) -> std::string {
        if (got.find("PUB ") == std::string::npos)
            return got.size() >= 6 && got.compare(got.size() - 6, 6, "PING\r\n") == 0 ? "PONG\r\n" : "";
        // Once both are in: the second request is answered first, with a 503 status; the first
        // with data, then again too late; the third never.
        if (answered || got.find("PUB b.two ") == std::string::npos) return "";
        // Set before replying, as the PUB lines stay in the text and would set off the same
        // replies at the next line.
        answered = true;
        std::string reply2 = ReplyOf(got, "b.two"), reply1 = ReplyOf(got, "a.one");
        // The header block "NATS/1.0 503 No Responders" is 26 characters and its two line ends
        // make 30. Header size and total size are both 30, so the payload is empty and just the
        // closing line end follows. All three replies use subscription 1, which the requests
        // share, so they can be told apart by the reply subject alone.
        return "HMSG " + reply2 + " 1 30 30\r\nNATS/1.0 503 No Responders\r\n\r\n\r\n" +
               "MSG " + reply1 + " 1 5\r\nfirst\r\n" + "MSG " + reply1 + " 1 4\r\nlate\r\n";
    });
    std::vector<std::string> lines;
    NatsClient client(io, OptionsFor(server.Port()), [&](const std::string& l) { lines.push_back(l); });
    NatsRequests requests(io, client, "_INBOX.rig-1");
    EXPECT_EQ(requests.NewInbox().rfind("_INBOX.rig-1.", 0), 0u);
    std::vector<std::string> answers;
    auto record = [&](const std::string& name) {
        // The name is captured by value because the string it refers to is gone once record
        // returns, long before an answer comes. A null message means no answer.
        return [&, name](const NatsMessage* m) {
            answers.push_back(name + ":" + (m ? std::to_string(m->status) + ":" + m->payload : "none"));
            // The client stops at the fourth result, so a handler called twice would push out a
            // later one and show up in the checks below.
            if (answers.size() == 4) client.Stop();
        };
    };
    // Not connected yet: refused at once, and told later, not from inside the call.
    requests.Request("early", "x", 1, record("early"));
    EXPECT_TRUE(answers.empty());
    bool sent = false;
    // The hook may run again, not least because the requests themselves write, so the flag is set
    // before they are made and each goes out once.
    client.OnWritten([&] {
        if (sent) return;
        sent = true;
        requests.Request("a.one", "1", 5, record("one"));
        requests.Request("b.two", "2", 5, record("two"));
        // With 0.3 s against 5 s for the others, which are answered at once, this one gives up
        // last and the order of the results is fixed.
        requests.Request("c.three", "3", 0.3, record("three"));
    });
    client.Start();
    // Longer than the 5 s timeouts, so a lost answer would show as "none" in the results and not
    // just as a missing entry.
    io.run_for(std::chrono::seconds(8));
    ASSERT_EQ(answers.size(), 4u) << server.got;
    EXPECT_EQ(answers[0], "early:none");
    EXPECT_EQ(answers[1], "two:503:");
    EXPECT_EQ(answers[2], "one:0:first");
    EXPECT_EQ(answers[3], "three:none");
    EXPECT_NE(server.got.find("SUB _INBOX.rig-1."), std::string::npos) << server.got;
    EXPECT_NE(ReplyOf(server.got, "a.one").find("_INBOX.rig-1."), std::string::npos) << server.got;
}

TEST(NatsRequests, APrefixThatIsNoSubjectFallsBackToTheDefault) {
    asio::io_context io;
    // The client is never started, so port 1 is not contacted: only the choice of prefix is under
    // test.
    NatsClient client(io, OptionsFor(1), nullptr);
    NatsRequests requests(io, client, "bad prefix.");
    EXPECT_EQ(requests.NewInbox().rfind("_INBOX.", 0), 0u);
    // Two dots in a row leave an empty token, which no NATS subject may have.
    EXPECT_FALSE(NatsRequests::ValidPrefix("a..b"));
    EXPECT_TRUE(NatsRequests::ValidPrefix("_INBOX.anna"));
}

TEST(NatsClient, ARefusalEndsTheTriesWhenToldNotToRetry) {
    asio::io_context io;
    FakeServer server(io, [](const std::string& got) -> std::string {
        return got.find("PING\r\n") != std::string::npos ? "-ERR 'Authorization Violation'\r\n" : "";
    });
    std::vector<std::string> lines;
    NatsClientOptions options = OptionsFor(server.Port());
    options.retryRefused = false;
    options.credentials.user = "anna";
    options.credentials.password = "box-box-3";
    NatsClient client(io, options, [&](const std::string& l) { lines.push_back(l); });
    client.Start();
    // With waits of at most 0.1 s between tries, 2 s would be ample for a client that still
    // retried to log more lines and raise its attempts.
    io.run_for(std::chrono::seconds(2));
    const std::string url = "nats://127.0.0.1:" + std::to_string(server.Port());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "nats: connecting to " + url);
    EXPECT_EQ(lines[1], "nats: " + url + " refused: not authorised (Authorization Violation)");
    EXPECT_EQ(lines[2],
              "nats: not trying again: the server refuses these credentials (restart to try again)");
    EXPECT_EQ(client.Counters().attempts, 1u);
    EXPECT_EQ(server.accepted, 1);
    // The password must not reach the log, whatever the lines say about the refusal.
    for (const std::string& line : lines) EXPECT_EQ(line.find("box-box-3"), std::string::npos);
}
