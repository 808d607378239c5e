// What the broker keeps of a rig (tools/web/rig_history.h) and where the session under way
// begins in it (session_start.h): the search against made-up streams by table, each stored
// message a datagram built from the record's own layout, or a message on another subject.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>

#include "record/telemetry_record.h"
#include "web/history_batch.h"
#include "web/rig_history.h"
#include "web/session_start.h"

namespace {

// Zero-initialises the whole record, so whatever is not set here is 0 in the stored bytes. The
// length is passed to the string explicitly because those bytes contain zeros, which would
// otherwise end it early.
std::string Datagram(uint8_t session, float time, float tag = pluginSourceTag) {
    TelemetryRecord record{};
    record.sourceTag = tag;
    record.sessionNumber = session;
    record.sessionTime = time;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A stream: sequence -> datagram; a sequence not there is a message on another subject (or
// one removed), which the lookup "at or after" passes over.
using Stream = std::map<uint64_t, std::string>;

// What a search ended with: the sequence it settled on and how many stored messages it had to look
// at, so a test can check the cost as well as the result.
struct Found {
    uint64_t start;
    int looks;
};

// Plays the broker for SessionStartSearch: the search names a sequence to probe, the map answers
// with what is stored at or after it, and the answer goes back in through Take until Done. The
// stream must hold at least one message, since the newest one gives the search its upper end and
// the mark it compares with.
Found Search(const Stream& stream) {
    const auto newest = std::prev(stream.end());
    SessionStartSearch search(stream.begin()->first, newest->first, SessionMarkOf(newest->second));
    while (!search.Done()) {
        // lower_bound passes over gaps: with sequence 7 absent, a probe of 7 is answered by 8.
        // Take therefore gets the sequence actually found, not the one asked for.
        auto at = stream.lower_bound(search.Probe());
        EXPECT_NE(at, stream.end());
        search.Take(at->first, SessionMarkOf(at->second));
        // Stops a search that no longer narrows, so that it fails the test's expectations instead
        // of hanging the run.
        if (search.Looks() > 64) break;
    }
    return {search.Start(), search.Looks()};
}

// `sessions`: (session number, datagrams) one after another, the clock from 0 by 0.025 s, from
// sequence `first`; every `otherEvery`-th sequence is another subject's.
Stream Made(uint64_t first, std::vector<std::pair<int, int>> sessions, int otherEvery = 0) {
    Stream stream;
    uint64_t seq = first;
    for (auto [number, count] : sessions)
        for (int i = 0; i < count; ++i) {
            // Leaves a gap where another subject's message would be: with otherEvery 7 the seventh
            // datagram gets sequence 8. Testing otherEvery first keeps the default 0 out of the
            // modulo.
            if (otherEvery && seq % otherEvery == 0) ++seq;
            // The index starts again with each session, so the clock goes back to 0 there while
            // the sequence runs on.
            stream[seq++] = Datagram(static_cast<uint8_t>(number), 0.025f * i);
        }
    return stream;
}

// The expected answer, found the slow way: walks back from the newest message and stops at the
// first one outside its session. For 100 datagrams of session 10, 500 of session 1 and 400 of
// session 10 it stops at 600 and returns 601, although the oldest hundred carry the same session
// number.
uint64_t FirstOfLastSession(const Stream& stream) {
    const SessionMark newest = SessionMarkOf(std::prev(stream.end())->second);
    uint64_t start = std::prev(stream.end())->first;
    for (auto it = stream.rbegin(); it != stream.rend(); ++it) {
        if (!InSessionOf(SessionMarkOf(it->second), newest)) break;
        start = it->first;
    }
    return start;
}

}  // namespace

TEST(SessionStart, MarksComeFromTheRecord) {
    SessionMark mark = SessionMarkOf(Datagram(10, 123.5f));
    EXPECT_TRUE(mark.record);
    EXPECT_EQ(mark.number, 10);
    EXPECT_FLOAT_EQ(mark.time, 123.5f);
    EXPECT_TRUE(SessionMarkOf(Datagram(10, 1, 0.0f)).record);  // before the first telemetry
    // A link test's datagram has the full size of a record but must not count as one, so the tag
    // decides here and not the length.
    EXPECT_FALSE(SessionMarkOf(Datagram(10, 1, linkTestSourceTag)).record);
    EXPECT_FALSE(SessionMarkOf("short").record);
    // An equal clock still belongs to the session, so the newest datagram is in its own session.
    // The same number with a later clock does not: the clock must have gone back since, which
    // means another run.
    EXPECT_TRUE(InSessionOf(SessionMarkOf(Datagram(10, 5)), SessionMarkOf(Datagram(10, 5))));
    EXPECT_FALSE(InSessionOf(SessionMarkOf(Datagram(10, 6)), SessionMarkOf(Datagram(10, 5))));
    EXPECT_FALSE(InSessionOf(SessionMarkOf(Datagram(9, 1)), SessionMarkOf(Datagram(10, 5))));
}

// Compares the search with the plain backward walk on streams where the boundary lies at the very
// start, near the very end, behind gaps, or after sequences that begin far above 1.
TEST(SessionStart, FindsTheFirstDatagramOfTheNewestSession) {
    const struct {
        const char* name;
        Stream stream;
    } cases[] = {
        {"one datagram", Made(1, {{10, 1}})},
        {"the stream is the session", Made(1, {{10, 4000}})},
        {"practice, qualifying, then the race", Made(1, {{1, 3000}, {5, 2000}, {10, 5000}})},
        {"a race just begun", Made(1, {{5, 72000}, {10, 2}})},
        {"the oldest gone by age", Made(50001, {{5, 100}, {10, 300}})},
        {"other subjects between", Made(1, {{1, 700}, {10, 900}}, 7)},
        {"a session number seen before, the clock since further on",
         Made(1, {{10, 100}, {1, 500}, {10, 400}})},
    };
    for (const auto& c : cases) {
        Found found = Search(c.stream);
        EXPECT_EQ(found.start, FirstOfLastSession(c.stream)) << c.name;
        // Halving the longest stream here, 72002 datagrams, takes about 17 looks, so 20 leaves a
        // little room while a search that steps through the messages would fail.
        EXPECT_LE(found.looks, 20) << c.name;
    }
}

TEST(SessionStart, ANewestDatagramWithNoSessionStartsThere) {
    Stream stream = Made(1, {{10, 50}});
    // Sequence 51 follows the fifty datagrams of session 10 and is a link test's, so the newest
    // mark is no record and there is no session to look for. The search must be done as soon as it
    // is made, with no look taken.
    stream[51] = Datagram(10, 0, linkTestSourceTag);
    Found found = Search(stream);
    EXPECT_EQ(found.start, 51u);
    EXPECT_EQ(found.looks, 0);
}

TEST(SessionStart, ARestartedRaceIsFoundAtOneOfItsStarts) {
    // The race (10) run for 40 s, then again from 0 for 20 s: the search may stop at either
    // start; from the earlier one the page sees its clock go back and begins again.
    Stream stream = Made(1, {{5, 500}, {10, 1600}, {10, 800}});
    Found found = Search(stream);
    EXPECT_TRUE(found.start == 501 || found.start == 2101) << found.start;
}

TEST(RigHistory, NamesAndConfiguration) {
    EXPECT_EQ(RigStreamName("rig-1"), "CORVANTIS_rig-1");
    EXPECT_EQ(RigStreamSubjects("rig-1"), "corvantis.rig-1.>");
    JetStreamStreamConfig config = RigStreamConfig("rig-1", 6);
    EXPECT_EQ(config.name, "CORVANTIS_rig-1");
    EXPECT_EQ(config.subjects, std::vector<std::string>{"corvantis.rig-1.>"});
    // The age is given in hours and kept in seconds: 6 becomes 21600.
    EXPECT_DOUBLE_EQ(config.maxAgeSeconds, 6 * 3600);
    EXPECT_TRUE(config.fileStorage);

    // The user name becomes one token of the inbox subject. A dot would split it in two, and a
    // star or a space can't stand in a plain token, so such names, like an empty one, get the bare
    // default prefix.
    const struct {
        const char* user;
        const char* prefix;
    } users[] = {{"", "_INBOX"}, {"rig-1", "_INBOX.rig-1"}, {"anna", "_INBOX.anna"},
                 {"a.b", "_INBOX"},  {"a*", "_INBOX"},        {"a b", "_INBOX"}};
    for (const auto& u : users) {
        NatsCredentials credentials;
        credentials.user = u.user;
        EXPECT_EQ(InboxPrefixFor(credentials), u.prefix) << u.user;
    }
}

// The line reports what the broker answered, not what was asked: 6 h is requested in each row, but
// a max_age of 3600000000000 ns is told as 1 h. Error 10058 has wording of its own, because a
// stream is there and is left alone; other errors are passed on with their description and code.
TEST(RigHistory, WhatMakingTheStreamSays) {
    const struct {
        int status;
        const char* payload;
        const char* line;
    } cases[] = {
        {0, R"({"config":{"name":"CORVANTIS_rig-1","max_age":21600000000000},
                "state":{"messages":0,"bytes":0,"first_seq":0,"last_seq":0},"did_create":true})",
         "nats: stream CORVANTIS_rig-1 keeps this rig's datagrams for 6 h (0 stored)"},
        {0, R"({"config":{"max_age":3600000000000},"state":{"messages":7200}})",
         "nats: stream CORVANTIS_rig-1 keeps this rig's datagrams for 1 h (7200 stored)"},
        {0, R"({"error":{"code":400,"err_code":10058,"description":"stream name already in use"}})",
         "nats: stream CORVANTIS_rig-1 is there already, set up otherwise: kept as it is"},
        {0, R"({"error":{"code":500,"err_code":10047,"description":"insufficient resources"}})",
         "nats: can't make stream CORVANTIS_rig-1: insufficient resources (10047)"},
        {503, "", "nats: the broker has no JetStream: it keeps no history of this rig (an "
                  "engineer who opens the page late sees the race from then on)"},
    };
    for (const auto& c : cases) {
        NatsMessage answer;
        answer.status = c.status;
        answer.payload = c.payload;
        EXPECT_EQ(StreamAnswerLine("rig-1", 6, &answer), c.line) << c.payload;
    }
    // A null answer stands for a request that timed out, which can't tell a missing permission
    // from a missing JetStream, so the line names both.
    EXPECT_EQ(StreamAnswerLine("rig-1", 6, nullptr),
              "nats: no answer to making stream CORVANTIS_rig-1 (this user may not, or the broker "
              "has no JetStream): the broker keeps this rig's datagrams only if its operator made "
              "the stream");
}

TEST(HistoryBatch, EachDatagramWithItsTimeAndWhatIsBehindIt) {
    HistoryBatch batch;
    EXPECT_TRUE(batch.Empty());
    // The second datagram is 512 bytes of filler and no record: the batch has to carry bytes as
    // they are, with their own length.
    const std::string first = Datagram(10, 1.0f), second(512, '\x7f');
    batch.Add(first, 1734612345.678901, 2);
    batch.Add(second, 1734612345.703901, 0);
    EXPECT_EQ(batch.Count(), 2u);
    std::vector<unsigned char> bytes = batch.Take();
    EXPECT_TRUE(batch.Empty());
    // An empty batch gives no bytes at all, not a lone four-byte mark.
    EXPECT_TRUE(batch.Take().empty());
    // Four bytes of mark, then for each datagram a 16-byte head (length 4, arrival 8, count behind
    // 4) followed by its bytes.
    ASSERT_EQ(bytes.size(), 4 + 16 + first.size() + 16 + second.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "CVB1");
    size_t at = 4;
    for (const auto& [datagram, arrival, behind] :
         {std::tuple<std::string, double, uint32_t>{first, 1734612345678.901, 2},
          {second, 1734612345703.901, 0}}) {
        uint32_t length, left;
        double ms;
        // Copied out with memcpy because a head starts wherever the previous datagram ended, which
        // need not suit the alignment of a double.
        std::memcpy(&length, &bytes[at], 4);
        std::memcpy(&ms, &bytes[at + 4], 8);
        std::memcpy(&left, &bytes[at + 12], 4);
        EXPECT_EQ(length, datagram.size());
        // Arrivals go in as seconds and come out as milliseconds. A double near 1.7e9 s has steps
        // of about 0.00024 ms, so an exact comparison could fail on rounding alone.
        EXPECT_NEAR(ms, arrival, 0.001);
        EXPECT_EQ(left, behind);
        EXPECT_EQ(std::string(bytes.begin() + at + 16, bytes.begin() + at + 16 + length), datagram);
        at += 16 + length;
    }
    // No datagram's first four bytes are the batch's: the plug-in's and the link test's tags.
    for (float tag : {pluginSourceTag, 0.0f, linkTestSourceTag}) {
        char raw[4];
        std::memcpy(raw, &tag, 4);
        EXPECT_NE(std::string(raw, 4), std::string(historyBatchMagic));
    }
}
