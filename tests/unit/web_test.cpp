// The web bridge's answers, from the state of a bridge, without sockets; and its broker's
// parts that need none: the rig's subject and header, the uplink's queue and rate, the link's
// state and notes, the warning for a plain link. The whole bridge on the network is
// e2e/test_web_bridge.py, e2e/test_web_replay.py and, with a real broker, e2e/test_nats_bridge.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "web/broker_link.h"
#include "web/connections.h"
#include "web/live_notes.h"
#include "web/notices.h"
#include "web/options.h"
#include "web/rig_stream.h"
#include "web/routes.h"
#include "web/site_policy.h"
#include "web/uplink_queue.h"

namespace http = boost::beast::http;

namespace {

// What a bridge holds that its sessions reach: its own state, as Bridge makes it.
struct BridgeParts {
    Clock clock;
    SitePolicy site{"127.0.0.1", {}, {}};
    Notices notices;
    BridgeState state{ConnectionLimits{}, 60, clock, site, notices};
};

std::string SourceAnswer(const BridgeState& state, http::verb method = http::verb::get) {
    Reply reply = Route(method, "/source.json", state.sourceDescription);
    EXPECT_EQ(reply.status, http::status::ok);
    EXPECT_STREQ(reply.contentType, "application/json; charset=utf-8");
    return std::string(reply.body);
}

}  // namespace

TEST(SourceDescription, EachBridgeInAProcessAnswersItsOwn) {
    BridgeParts live, replay;
    replay.state.sourceDescription = ReplayDescription("C:\\races\\race.pcap", 50, 0.0259);
    EXPECT_EQ(SourceAnswer(live.state), "{\"source\":\"live\"}");
    EXPECT_EQ(SourceAnswer(replay.state),
              "{\"source\":\"replay\",\"speed\":50,\"period\":0.0259,\"file\":\"race.pcap\"}");
    EXPECT_EQ(SourceAnswer(replay.state, http::verb::head), SourceAnswer(replay.state));
    // A bridge made after a replaying one still starts live.
    BridgeParts later;
    EXPECT_EQ(SourceAnswer(later.state), "{\"source\":\"live\"}");
}

TEST(SourceDescription, TheFileIsNamedWithoutItsFoldersAndEscaped) {
    EXPECT_EQ(ReplayDescription("/home/a/b\"c\\d.corvrec", 1, 0.025),
              "{\"source\":\"replay\",\"speed\":1,\"period\":0.025,\"file\":\"d.corvrec\"}");
    EXPECT_EQ(ReplayDescription("we\"ird\x01.pcap", 2.5, 0.025),
              "{\"source\":\"replay\",\"speed\":2.5,\"period\":0.025,\"file\":\"we\\\"ird.pcap\"}");
}

TEST(SourceDescription, ABrokerFedBridgeNamesItsRig) {
    BridgeParts engineer;
    engineer.state.sourceDescription = BrokerDescription("car-7_B");
    EXPECT_EQ(SourceAnswer(engineer.state), "{\"source\":\"broker\",\"rig\":\"car-7_B\"}");
}

TEST(RigStream, ANameIsOneTokenOfTheSubject) {
    const std::string longest(rigNameLimit, 'a');
    struct Case {
        std::string name;
        bool good;
    };
    const Case cases[] = {
        {"rig1", true}, {"Car-7_b", true}, {longest, true}, {"", false},
        {longest + "a", false}, {"a.b", false}, {"a*", false}, {">", false}, {"a b", false},
        {"r\xc3\xa9", false}, {"a\tb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RigNameError(c.name).empty(), c.good) << c.name;
    EXPECT_EQ(RigSubject("rig1"), "corvantis.rig1.datagram");
}

TEST(RigStream, AnArrivalTimeKeepsItsMicrosecondsThereAndBack) {
    EXPECT_EQ(ArrivalText(1734612345.678901), "1734612345.678901");
    EXPECT_NEAR(*ParseArrival("1734612345.678901"), 1734612345.678901, 1e-6);
    for (const char* bad : {"", "-1", "0", "1e9", "12:00", " 1", "1.2.3", "nan", "123456789012345678901234567"})
        EXPECT_FALSE(ParseArrival(bad).has_value()) << bad;
}

TEST(UplinkQueue, TheOldestGiveWayAndAreCounted) {
    UplinkQueue queue(3);
    for (int i = 0; i < 5; ++i) queue.Push({nullptr, double(i)});
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(queue.Front().arrival, 2);
}

// The plug-in's pace with a few ms of jitter either way, thinned to 10 a second: every fourth,
// never more than asked for over any second; and after a gap the slots start afresh.
TEST(RateGate, KeepsEveryNthOfASteadyStreamAndNeverMoreThanAsked) {
    RateGate gate(10);
    const double jitter[] = {0.004, -0.003, 0.0, 0.005, -0.005, 0.002, -0.001};
    std::vector<int> passed;
    for (int i = 0; i < 400; ++i)
        if (gate.Pass(i * 0.025 + jitter[i % 7])) passed.push_back(i);
    ASSERT_EQ(passed.size(), 100u);
    for (size_t k = 1; k < passed.size(); ++k) EXPECT_EQ(passed[k] - passed[k - 1], 4);
    EXPECT_FALSE(gate.Pass(9.95));  // half a slot after the last one
    EXPECT_TRUE(gate.Pass(30));  // after a gap of 20 s
    EXPECT_FALSE(gate.Pass(30.025));
    RateGate every(0);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(every.Pass(1));
}

// Scoring five times a second, in every eighth datagram, out of step with the gate's slots at
// first, and the datagrams a few ms early or late: from the second update on every one goes
// through, and still no more than asked.
TEST(RateGate, LetsEveryScoringUpdateThroughWithinTheRate) {
    RateGate gate(10);
    const double jitter[] = {0.004, -0.003, 0.0, 0.005, -0.005, 0.002, -0.001, 0.007, -0.008};
    std::vector<double> passed;
    for (int i = 0; i < 400; ++i) {
        const bool scoring = i % 8 == 3;
        const double at = i * 0.025 + jitter[i % 9];
        const bool through = gate.Pass(at, scoring);
        if (through) passed.push_back(at);
        if (scoring && i > 8) {
            EXPECT_TRUE(through) << i;
        }
    }
    EXPECT_NEAR(passed.size(), 100u, 1);
    for (size_t k = 0; k + 11 < passed.size(); ++k) EXPECT_GT(passed[k + 11] - passed[k], 1.0);
}

// The client's own lines, in the order it says them, and what the page is told after each.
TEST(BrokerLink, FollowsTheClientsLines) {
    struct Step {
        const char* line;
        bool connected;
        double now;
        bool changed;
        BrokerLink::State state;
        double since;
        const char* reason;
    };
    const Step steps[] = {
        {"nats: connecting to tls://127.0.0.1:4222", false, 1, false, BrokerLink::Connecting, 0, ""},
        {"nats: can't connect to tls://127.0.0.1:4222: the connection was refused", false, 2, true,
         BrokerLink::Lost, 2, "the connection was refused"},
        {"nats: reconnecting in 0.3 s", false, 2, false, BrokerLink::Lost, 2, "the connection was refused"},
        {"nats: connected to tls://127.0.0.1:4222 (server N, max payload 1048576 bytes)", true, 3,
         true, BrokerLink::Connected, 3, ""},
        {"nats: lost tls://127.0.0.1:4222: the server closed the connection", false, 10, true,
         BrokerLink::Lost, 10, "the server closed the connection"},
        // Still lost, for another reason: since the first moment.
        {"nats: can't connect to tls://127.0.0.1:4222: the connection was refused", false, 11, true,
         BrokerLink::Lost, 10, "the connection was refused"},
        {"nats: tls://127.0.0.1:4222 refused: not authorised (Authorization Violation)", false, 12,
         true, BrokerLink::Refused, 12, "not authorised (Authorization Violation)"},
        {"nats: connected to tls://[::1]:4222 (server N, max payload 1048576 bytes)", true, 40,
         true, BrokerLink::Connected, 40, ""},
        {"nats: tls://[::1]:4222 is entering lame duck mode (shutting down); reconnecting", false,
         50, true, BrokerLink::Lost, 50, ""},
    };
    BrokerLink link;
    for (const Step& step : steps) {
        EXPECT_EQ(FollowBrokerLine(link, step.line, step.connected, step.now), step.changed)
            << step.line;
        EXPECT_EQ(link.state, step.state) << step.line;
        EXPECT_EQ(link.since, step.since) << step.line;
        EXPECT_EQ(link.reason, step.reason) << step.line;
    }
}

TEST(LiveNotes, ArrivalAndLinkAreJsonInMilliseconds) {
    EXPECT_EQ(ArrivalNote(1734612345.678901), "{\"arrival\":1734612345678.901}");
    BrokerLink link{BrokerLink::Lost, 1734612345.5, "the \"server\" said: a\\b\r\n"};
    EXPECT_EQ(LinkNote(link),
              "{\"link\":\"lost\",\"since\":1734612345500.000,"
              "\"reason\":\"the \\\"server\\\" said: a\\\\b\"}");
    EXPECT_EQ(LinkNote(BrokerLink{}), "{\"link\":\"connecting\",\"since\":0.000,\"reason\":\"\"}");
}

// Plain TCP to another computer exposes the telemetry, and the credentials with it; TLS or
// this computer itself does not.
TEST(PlainBrokerWarning, SaysWhatCrossesTheNetworkReadable) {
    struct Case {
        const char* urls;
        NatsCredentials credentials;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"nats://127.0.0.1:4222", {"u", "p", ""}, ""},
        {"nats://localhost", {"u", "p", ""}, ""},
        {"nats://[::1]:4222", {}, ""},
        {"tls://broker.example:4222", {"u", "p", ""}, ""},
        {"nats://192.168.1.5:4222", {}, "warning: nats://192.168.1.5:4222 is not TLS: the telemetry "
         "crosses the network unencrypted, readable by anyone on the way (tls:// encrypts it all)"},
        {"tls://a.example,nats://b.example:4223", {"u", "p", ""},
         "warning: nats://b.example:4223 is not TLS: the telemetry and the user and password cross "
         "the network unencrypted, readable by anyone on the way (tls:// encrypts it all)"},
        {"b.example", {"", "", "t"}, "warning: nats://b.example:4222 is not TLS: the telemetry and "
         "the token cross the network unencrypted, readable by anyone on the way (tls:// encrypts "
         "it all)"},
    };
    for (const Case& c : cases) {
        BrokerOptions broker;
        std::string error;
        ASSERT_TRUE(ParseNatsServerUrls(c.urls, broker.servers, error)) << error;
        broker.credentials = c.credentials;
        EXPECT_EQ(PlainBrokerWarning(broker), c.warning) << c.urls;
    }
}
