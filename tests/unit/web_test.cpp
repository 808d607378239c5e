// The web bridge's answers, from the state of a bridge, without sockets. The whole bridge on
// the network is e2e/test_web_bridge.py and e2e/test_web_replay.py.
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "web/connections.h"
#include "web/notices.h"
#include "web/routes.h"
#include "web/site_policy.h"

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
