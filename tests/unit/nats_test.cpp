// The NATS client library: the protocol parser (a table of the server's frames, good and
// broken, and one message split at every byte), the writers, the server URLs and the
// credentials file; and the client in one io_context with a server of a few lines, for what
// must hold whatever the server: Stop() from anywhere lets run() return. The client against
// nats-server and a fake server's faults is e2e/test_nats_client.py; arbitrary bytes go to the
// native fuzz target (fuzz/fuzz_nats_protocol.cpp).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "nats/client.h"
#include "nats/protocol.h"
#include "nats/settings.h"
#include "test_files.h"

namespace {

// One line per event, for the table.
std::string Describe(const NatsEvent& event) {
    switch (event.kind) {
    case NatsEvent::Ping:
        return "PING";
    case NatsEvent::Pong:
        return "PONG";
    case NatsEvent::Ok:
        return "+OK";
    case NatsEvent::Error:
        return "-ERR " + event.errorText;
    case NatsEvent::Info: {
        const NatsServerInfo& i = event.info;
        std::string text = "INFO " + i.serverId + " max=" + std::to_string(i.maxPayload);
        if (i.headers) text += " headers";
        if (i.tlsRequired) text += " tls";
        if (i.authRequired) text += " auth";
        if (i.lameDuck) text += " ldm";
        for (const auto& url : i.connectUrls) text += " " + url;
        return text;
    }
    case NatsEvent::Message: {
        const NatsMessage& m = event.message;
        std::string text = "MSG " + m.subject + " " + std::to_string(m.sid);
        if (!m.reply.empty()) text += " reply=" + m.reply;
        if (m.status) text += " status=" + std::to_string(m.status);
        if (!m.statusText.empty()) text += " '" + m.statusText + "'";
        for (const auto& [key, value] : m.headers) text += " [" + key + "=" + value + "]";
        return text + " |" + m.payload + "|";
    }
    }
    return "?";
}

std::string Parse(const std::string& bytes, std::string& error) {
    NatsParser parser;
    std::vector<NatsEvent> events;
    parser.Feed(bytes.data(), bytes.size(), events);
    error = parser.Error();
    std::string text;
    for (const auto& event : events) text += (text.empty() ? "" : "; ") + Describe(event);
    return text;
}

struct ParserCase {
    const char* what;
    std::string bytes;
    std::string events;  // Describe()s joined by "; "
    std::string error;   // a part of the parser's error; empty: none
};

const std::string kInfo =
    "INFO {\"server_id\":\"NSID\",\"max_payload\":2048,\"headers\":true,\"nonce\":\"x\","
    "\"auth_required\":true,\"connect_urls\":[\"10.0.0.2:4222\",\"[::1]:4223\"]}\r\n";

std::vector<ParserCase> ParserCases() {
    return {
        {"ping, pong, ok", "PING\r\nPONG\r\n+OK\r\n", "PING; PONG; +OK", ""},
        {"verbs in any case, a bare LF", "ping\npong\r\n", "PING; PONG", ""},
        {"info", kInfo, "INFO NSID max=2048 headers auth 10.0.0.2:4222 [::1]:4223", ""},
        {"info: tls, lame duck, no max_payload",
         "INFO {\"server_id\":\"A\",\"tls_required\":true,\"ldm\":true}\r\n",
         "INFO A max=1048576 tls ldm", ""},
        {"info: fields of other types ignored",
         "INFO {\"server_id\":5,\"headers\":\"yes\",\"connect_urls\":[1,\"a:1\"]}\r\n",
         "INFO  max=1048576 a:1", ""},
        {"msg", "MSG a.b 7 5\r\nhello\r\n", "MSG a.b 7 |hello|", ""},
        {"msg with reply, tabs", "MSG\ta.b\t7 inbox.1  5\r\nhello\r\n",
         "MSG a.b 7 reply=inbox.1 |hello|", ""},
        {"msg: empty payload", "MSG a 1 0\r\n\r\n", "MSG a 1 ||", ""},
        {"msg: CRLF inside the payload", "MSG a 1 4\r\n\r\n\r\n\r\n", "MSG a 1 |\r\n\r\n|", ""},
        {"hmsg", "HMSG a 2 24 27\r\nNATS/1.0\r\nK: v\r\nK2:w\r\n\r\nabc\r\n",
         "MSG a 2 [K=v] [K2=w] |abc|", ""},
        {"hmsg with reply and a 503 status",
         "HMSG a 2 r.1 30 30\r\nNATS/1.0 503 No Responders\r\n\r\n\r\n",
         "MSG a 2 reply=r.1 status=503 'No Responders' ||", ""},
        {"hmsg: a status with no text", "HMSG a 2 16 16\r\nNATS/1.0 408\r\n\r\n\r\n",
         "MSG a 2 status=408 ||", ""},
        {"-ERR, quotes taken off", "-ERR 'Authorization Violation'\r\n",
         "-ERR Authorization Violation", ""},
        {"-ERR unquoted", "-ERR Stale Connection\r\n", "-ERR Stale Connection", ""},
        {"frames before a break are kept", "PING\r\nBOGUS\r\n", "PING", "unknown line 'BOGUS'"},
        {"an empty line", "\r\n", "", "an empty control line"},
        {"a line too long, ended",
         "MSG " + std::string(NatsParser::kMaxControlLine, 'a') + " 1 1\r\nx\r\n", "",
         "control line longer than 4096 bytes"},
        {"a line too long, no end in sight", std::string(5000, 'P'), "",
         "control line longer than 4096 bytes"},
        {"a line of exactly the limit", "-ERR " + std::string(4091, 'e') + "\r\n",
         "-ERR " + std::string(200, 'e') + "...", ""},
        {"msg: a bad sid", "MSG a x1 5\r\nhello\r\n", "", "bad sid 'x1' in MSG"},
        {"msg: a bad size", "MSG a 1 -5\r\n", "", "bad size '-5' in MSG"},
        {"msg: a size of 19 digits", "MSG a 1 1234567890123456789\r\n", "", "bad size"},
        {"msg: too few fields", "MSG a 5\r\n", "", "MSG with 2 fields, not 3 or 4"},
        {"msg: too many fields", "MSG a 1 b c 5\r\n", "", "MSG with 5 fields, not 3 or 4"},
        {"msg: over the default max_payload", "MSG a 1 1048577\r\n", "",
         "MSG of 1048577 bytes, over the max_payload of 1048576"},
        {"msg: over the INFO's max_payload", kInfo + "MSG a 1 2049\r\n",
         "INFO NSID max=2048 headers auth 10.0.0.2:4222 [::1]:4223",
         "over the max_payload of 2048"},
        {"msg: no CRLF after the payload", "MSG a 1 5\r\nhelloXX", "",
         "no CRLF after the 5-byte payload of a message on 'a'"},
        {"msg: a CR but no LF after the payload", "MSG a 1 5\r\nhello\rPING\r\n", "",
         "no CRLF after the 5-byte payload"},
        {"hmsg: header size over total", "HMSG a 1 30 20\r\n", "",
         "header size 30 is over its total size 20"},
        {"hmsg: no header block", "HMSG a 1 0 3\r\nabc\r\n", "", "HMSG with no header block"},
        {"hmsg: not NATS/1.0", "HMSG a 1 12 12\r\nNATS/2.0\r\n\r\n\r\n", "",
         "does not start with NATS/1.0"},
        {"hmsg: block not ended", "HMSG a 1 16 16\r\nNATS/1.0\r\nK: v\r\n\r\n", "",
         "does not end with an empty line"},
        {"hmsg: a line with no colon", "HMSG a 1 21 21\r\nNATS/1.0\r\nnocolon\r\n\r\n\r\n", "",
         "no 'Key: Value': 'nocolon'"},
        {"hmsg: a bare LF in a header", "HMSG a 1 20 20\r\nNATS/1.0\r\nK: a\nb\r\n\r\n\r\n", "",
         "a header line with a CR or LF alone in it"},
        {"hmsg: a bad status", "HMSG a 1 16 16\r\nNATS/1.0 5x3\r\n\r\n\r\n", "",
         "bad status '5x3'"},
        {"info: not JSON", "INFO {nope\r\n", "", "INFO is not a JSON object"},
        {"info: max_payload not positive", "INFO {\"max_payload\":-1}\r\n", "",
         "max_payload that is no positive whole number"},
        {"ping with an argument", "PING x\r\n", "", "PING followed by 'x'"},
        {"unprintable bytes shown as hex", std::string("\x01\xff\r\n"), "",
         "unknown line '\\x01\\xff'"},
    };
}

}  // namespace

TEST(NatsParser, TableOfFrames) {
    for (const ParserCase& c : ParserCases()) {
        std::string error;
        EXPECT_EQ(Parse(c.bytes, error), c.events) << c.what;
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(NatsParser, ByteByByteGivesTheSameAsAllAtOnce) {
    for (const ParserCase& c : ParserCases()) {
        NatsParser parser;
        std::vector<NatsEvent> events;
        for (char byte : c.bytes) parser.Feed(&byte, 1, events);
        std::string text;
        for (const auto& event : events) text += (text.empty() ? "" : "; ") + Describe(event);
        EXPECT_EQ(text, c.events) << c.what;
        EXPECT_EQ(parser.Error().empty(), c.error.empty()) << c.what << ": " << parser.Error();
    }
}

// One HMSG of a datagram's size, with headers, split in two at every byte: the same message
// each time, and the frame after it too.
TEST(NatsParser, AMessageSplitAtEveryByte) {
    std::string payload(1172, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
    payload[100] = '\r';
    payload[101] = '\n';
    std::string stream = kInfo;
    stream.replace(stream.find("2048"), 4, "4096");
    size_t infoEnd = stream.size();
    AppendNatsPublish(stream, "corvantis.telemetry", "", {{"Corvantis-Kind", "telemetry"}},
                      payload);
    // A client's HPUB becomes the server's HMSG: the same bytes after a sid.
    stream.replace(infoEnd, 5, "HMSG ");
    size_t space = stream.find(' ', infoEnd + 5);
    stream.insert(space, " 9");
    stream += "PING\r\n";
    for (size_t at = 0; at <= stream.size(); ++at) {
        NatsParser parser;
        std::vector<NatsEvent> events;
        ASSERT_TRUE(parser.Feed(stream.data(), at, events)) << at << ": " << parser.Error();
        EXPECT_EQ(parser.BetweenFrames(), at == 0 || at == infoEnd ||
                                              at == stream.size() - 6 || at == stream.size())
            << at;
        ASSERT_TRUE(parser.Feed(stream.data() + at, stream.size() - at, events))
            << at << ": " << parser.Error();
        ASSERT_EQ(events.size(), 3u) << at;
        const NatsMessage& m = events[1].message;
        EXPECT_EQ(events[1].kind, NatsEvent::Message);
        EXPECT_EQ(m.subject, "corvantis.telemetry");
        EXPECT_EQ(m.sid, 9u);
        ASSERT_NE(m.Header("Corvantis-Kind"), nullptr);
        EXPECT_EQ(*m.Header("Corvantis-Kind"), "telemetry");
        EXPECT_EQ(m.payload, payload) << at;
        EXPECT_EQ(events[2].kind, NatsEvent::Ping);
    }
}

TEST(NatsParser, StaysBrokenAndResets) {
    NatsParser parser;
    std::vector<NatsEvent> events;
    EXPECT_FALSE(parser.Feed("BAD\r\n", 5, events));
    EXPECT_FALSE(parser.Feed("PING\r\n", 6, events));
    EXPECT_TRUE(events.empty());
    parser.Reset();
    EXPECT_TRUE(parser.Feed("PING\r\n", 6, events));
    EXPECT_EQ(events.size(), 1u);
}

TEST(NatsWriters, ConnectPubHpubSubUnsub) {
    NatsConnectOptions options;
    options.user = "bridge";
    options.password = "p\"w";
    std::string connect = NatsConnect(options);
    ASSERT_EQ(connect.rfind("CONNECT {", 0), 0u);
    ASSERT_EQ(connect.substr(connect.size() - 2), "\r\n");
    auto json = nlohmann::json::parse(connect.substr(8, connect.size() - 10));
    EXPECT_EQ(json["verbose"], false);
    EXPECT_EQ(json["pedantic"], false);
    EXPECT_EQ(json["headers"], true);
    EXPECT_EQ(json["no_responders"], true);
    EXPECT_EQ(json["tls_required"], false);
    EXPECT_EQ(json["name"], "corvantis");
    EXPECT_EQ(json["lang"], "C++");
    EXPECT_EQ(json["user"], "bridge");
    EXPECT_EQ(json["pass"], "p\"w");
    EXPECT_FALSE(json.contains("auth_token"));

    NatsConnectOptions token;
    token.token = "s3cret";
    token.tlsRequired = true;
    json = nlohmann::json::parse(NatsConnect(token).substr(8));
    EXPECT_EQ(json["auth_token"], "s3cret");
    EXPECT_EQ(json["tls_required"], true);
    EXPECT_FALSE(json.contains("user"));

    std::string out;
    AppendNatsPublish(out, "a.b", "", {}, "hello");
    EXPECT_EQ(out, "PUB a.b 5\r\nhello\r\n");
    out.clear();
    AppendNatsPublish(out, "a.b", "r", {}, "");
    EXPECT_EQ(out, "PUB a.b r 0\r\n\r\n");
    out.clear();
    AppendNatsPublish(out, "a.b", "", {{"K", "v"}}, "hi");
    EXPECT_EQ(out, "HPUB a.b 18 20\r\nNATS/1.0\r\nK: v\r\n\r\nhi\r\n");
    EXPECT_EQ(NatsSub("a.*", "", 3), "SUB a.* 3\r\n");
    EXPECT_EQ(NatsSub("a.>", "q", 4), "SUB a.> q 4\r\n");
    EXPECT_EQ(NatsUnsub(3), "UNSUB 3\r\n");
    EXPECT_EQ(NatsUnsub(3, 10), "UNSUB 3 10\r\n");
    EXPECT_EQ(std::string(kNatsPing), "PING\r\n");
    EXPECT_EQ(std::string(kNatsPong), "PONG\r\n");
}

TEST(NatsWriters, SubjectsAndHeaders) {
    const struct {
        const char* subject;
        bool publish;    // valid without wildcards
        bool subscribe;  // valid with them
    } cases[] = {
        {"a", true, true},         {"a.b.c", true, true},  {"", false, false},
        {"a..b", false, false},    {".a", false, false},   {"a.", false, false},
        {"a b", false, false},     {"a\tb", false, false}, {"a.*", false, true},
        {"a.>", false, true},      {">.a", false, false},  {"a*.b", true, true},
        {"corvantis.>", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NatsValidSubject(c.subject, false), c.publish) << c.subject;
        EXPECT_EQ(NatsValidSubject(c.subject, true), c.subscribe) << c.subject;
    }
    EXPECT_TRUE(NatsValidHeaders({{"Corvantis-Kind", "a value: with colon"}}));
    EXPECT_FALSE(NatsValidHeaders({{"Bad Key", "v"}}));
    EXPECT_FALSE(NatsValidHeaders({{"K:", "v"}}));
    EXPECT_FALSE(NatsValidHeaders({{"", "v"}}));
    EXPECT_FALSE(NatsValidHeaders({{"K", "line\r\nInjected: 1"}}));
}

TEST(NatsSettings, ServerUrls) {
    const struct {
        const char* text;
        const char* url;    // Text() when parsed
        const char* error;  // a part of the error otherwise
    } cases[] = {
        {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222", ""},
        {"tls://broker.local:7422", "tls://broker.local:7422", ""},
        {"NATS://Host:1", "nats://Host:1", ""},
        {"localhost", "nats://localhost:4222", ""},
        {"127.0.0.1:5000", "nats://127.0.0.1:5000", ""},
        {"tls://[::1]:4443", "tls://[::1]:4443", ""},
        {"nats://[::1]", "nats://[::1]:4222", ""},
        {"nats://host:4222/", "nats://host:4222", ""},
        {"http://host:80", "", "'http://host:80' is neither nats:// nor tls://"},
        {"nats://:4222", "", "names no host"},
        {"nats://host:", "", "has a ':' but no port"},
        {"nats://host:0", "", "no port from 1 to 65535"},
        {"nats://host:65536", "", "no port from 1 to 65535"},
        {"nats://host:12x", "", "no port from 1 to 65535"},
        {"nats://host/path", "", "is not nats://HOST:PORT or tls://HOST:PORT"},
        {"nats://[::1", "", "'[' with no ']'"},
        {"nats://user:hunter2@host:4222", "", "with a user or password in it"},
    };
    for (const auto& c : cases) {
        NatsServerUrl url;
        std::string error;
        bool parsed = ParseNatsServerUrl(c.text, url, error);
        EXPECT_EQ(parsed, *c.url != 0) << c.text << ": " << error;
        if (parsed) {
            EXPECT_EQ(url.Text(), c.url);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
            EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        }
    }
    std::vector<NatsServerUrl> urls;
    std::string error;
    ASSERT_TRUE(ParseNatsServerUrls("nats://a:1, tls://b:2", urls, error)) << error;
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1].Text(), "tls://b:2");
    EXPECT_FALSE(ParseNatsServerUrls(" , ", urls, error));
    EXPECT_NE(error.find("no NATS server URL"), std::string::npos);
}

TEST(NatsSettings, CredentialsFile) {
    const struct {
        const char* text;
        const char* user;
        const char* password;
        const char* token;
        const char* error;
    } cases[] = {
        {"user bridge\npassword hunter2\n", "bridge", "hunter2", "", ""},
        {"# bridge's\r\n\r\nUSER  bridge \r\npassword\tpass word\r\n", "bridge", "pass word", "",
         ""},
        {"token hunter2", "", "", "hunter2", ""},
        {"", "", "", "", ""},
        {"user bridge\n", "", "", "", "a user with no password"},
        {"password hunter2\n", "", "", "", "a password with no user"},
        {"token hunter2\nuser a\npassword b\n", "", "", "", "a token together with a user"},
        {"user a\nuser b\npassword c\n", "", "", "", "line 2: a second user"},
        {"user a\npassword\n", "", "", "", "line 2: password with no value"},
        {"hunter2\n", "", "", "", "line 1 is not 'user NAME', 'password SECRET' or 'token SECRET'"},
        {"pass hunter2\n", "", "", "", "line 1 is not"},
    };
    for (const auto& c : cases) {
        NatsCredentials credentials;
        std::string error;
        bool parsed = ParseNatsCredentials(c.text, credentials, error);
        EXPECT_EQ(parsed, *c.error == 0) << c.text << ": " << error;
        if (parsed) {
            EXPECT_EQ(credentials.user, c.user);
            EXPECT_EQ(credentials.password, c.password);
            EXPECT_EQ(credentials.token, c.token);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
            EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        }
    }
    NatsCredentials credentials;
    std::string error;
    WriteBytes("nats-credentials.txt", "user bridge\npassword hunter2\n");
    ASSERT_TRUE(ReadNatsCredentials("nats-credentials.txt", credentials, error)) << error;
    EXPECT_EQ(credentials.password, "hunter2");
    WriteBytes("nats-credentials.txt", "user bridge\n");
    EXPECT_FALSE(ReadNatsCredentials("nats-credentials.txt", credentials, error));
    EXPECT_EQ(error, "the NATS credentials file nats-credentials.txt: a user with no password");
    EXPECT_FALSE(ReadNatsCredentials("no-such-file.txt", credentials, error));
    EXPECT_EQ(error, "can't read the NATS credentials file no-such-file.txt");
    EXPECT_TRUE(ReadNatsCredentials("", credentials, error));
    EXPECT_TRUE(credentials.Empty());
}

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

NatsClientOptions OptionsFor(uint16_t port) {
    NatsClientOptions options;
    options.servers.push_back(NatsServerUrl{false, "127.0.0.1", port});
    options.reconnectMin = 0.05;
    options.reconnectMax = 0.1;
    return options;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(NatsClient, RefusedConnectionsSayItOnceAndStopEndsTheRun) {
    asio::io_context io;
    uint16_t port;
    {
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    std::vector<std::string> lines;
    NatsClient client(io, OptionsFor(port), [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(client.Subscribe("bad subject", [](const NatsMessage&) {}), 0u);
    EXPECT_NE(client.Subscribe("corvantis.>", [](const NatsMessage&) {}), 0u);
    EXPECT_FALSE(client.Publish("a", {}, "x"));
    EXPECT_FALSE(client.CanPublish(1));
    client.Start();
    asio::steady_timer stop(io, std::chrono::milliseconds(800));
    stop.async_wait([&](boost::system::error_code) { client.Stop(); });
    auto start = std::chrono::steady_clock::now();
    io.run();
    EXPECT_LT(SecondsSince(start), 3.0);
    const std::string url = "nats://127.0.0.1:" + std::to_string(port);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "nats: connecting to " + url);
    EXPECT_EQ(lines[1], "nats: can't connect to " + url + ": the connection was refused");
    EXPECT_EQ(lines[2].rfind("nats: reconnecting in 0.", 0), 0u) << lines[2];
    EXPECT_GE(client.Counters().attempts, 3u);  // retried, and said so once
    EXPECT_LE(lines.size(), 4u);
    EXPECT_EQ(client.Counters().refusedNotConnected, 1u);
    EXPECT_FALSE(client.Connected());
}

// A server of a few lines in the same io_context: INFO, PONG to the first PING, then a MSG
// for the client's subscription, whose handler stops the client.
TEST(NatsClient, StopFromAMessageHandlerEndsTheRun) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket server(io);
    asio::streambuf in;
    std::string out;
    acceptor.async_accept(server, [&](boost::system::error_code ec) {
        ASSERT_FALSE(ec);
        out = "INFO {\"server_id\":\"UNIT\",\"max_payload\":2048,\"headers\":true}\r\n";
        asio::write(server, asio::buffer(out));
        asio::async_read_until(server, in, "PING\r\n", [&](boost::system::error_code ec, size_t) {
            ASSERT_FALSE(ec);
            std::string got(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
            EXPECT_EQ(got.rfind("CONNECT {", 0), 0u) << got;
            EXPECT_NE(got.find("SUB corvantis.> 1\r\nPING\r\n"), std::string::npos) << got;
            out = "PONG\r\nHMSG corvantis.x 1 18 23\r\nNATS/1.0\r\nK: v\r\n\r\nhello\r\n";
            asio::write(server, asio::buffer(out));
        });
    });
    std::vector<std::string> lines;
    NatsClient client(io, OptionsFor(acceptor.local_endpoint().port()),
                      [&](const std::string& l) { lines.push_back(l); });
    std::vector<std::string> payloads;
    client.Subscribe("corvantis.>", [&](const NatsMessage& message) {
        payloads.push_back(message.payload);
        EXPECT_TRUE(client.Connected());
        EXPECT_EQ(client.ServerInfo().maxPayload, 2048);
        EXPECT_FALSE(client.CanPublish(2049));
        EXPECT_TRUE(client.Publish("corvantis.y", {{"K", "v"}}, "back"));
        client.Stop();
        client.Stop();
    });
    client.Start();
    // Nothing else keeps the run: the server's socket waits for nothing more. run_for ends
    // early when there is no more work, or not before its time if the client left some.
    auto start = std::chrono::steady_clock::now();
    io.run_for(std::chrono::seconds(6));
    EXPECT_LT(SecondsSince(start), 4.0) << "the client did not stop";
    EXPECT_EQ(payloads, std::vector<std::string>{"hello"});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("nats: connected to nats://127.0.0.1:", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("(server UNIT, max payload 2048 bytes)"), std::string::npos);
    EXPECT_EQ(client.Counters().received, 1u);
    EXPECT_EQ(client.Counters().published, 1u);
    EXPECT_FALSE(client.Connected());
}
