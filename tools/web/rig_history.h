#pragma once
// What the broker keeps of a rig, for an engineer whose page opens late in the race and for any
// other program: a JetStream stream per rig,
//     name       CORVANTIS_RIG
//     subjects   corvantis.RIG.>   (the datagrams are on corvantis.RIG.datagram: rig_stream.h)
//     storage    file, limits retention, the oldest discarded first
//     max age    --nats-keep hours, 6 by default
// The rig's bridge makes it at each connection when it is absent (its user needs only
// $JS.API.STREAM.CREATE.CORVANTIS_RIG for that), unless the broker's operator made it; the
// datagrams go in as the bridge publishes them, each with its Corvantis-Arrival header.
// Platform-free but for the keeper, which runs on the bridge's one thread.
#include <functional>
#include <string>
#include <string_view>

#include "nats/jetstream.h"
#include "nats/requests.h"
#include "nats/settings.h"


std::string RigStreamName(std::string_view rig);      // CORVANTIS_RIG
std::string RigStreamSubjects(std::string_view rig);  // corvantis.RIG.>
JetStreamStreamConfig RigStreamConfig(std::string_view rig, double keepHours);

// The subjects under which a user's answers come back: "_INBOX.USER" for a user whose name is
// one token of a subject, so that the broker's permissions can give each user its own inbox
// (subscribe "_INBOX.USER.>"); "_INBOX" otherwise.
std::string InboxPrefixFor(const NatsCredentials& credentials);

// The line for the answer to making the stream (null: none came in time).
std::string StreamAnswerLine(std::string_view rig, double keepHours, const NatsMessage* answer);

// The rig's side: makes the stream, or finds it there, once on each connection, and says what
// came of it in one line, each outcome once.
class RigStreamKeeper {
public:
    RigStreamKeeper(NatsRequests& requests, std::string rig, double keepHours,
                    std::function<void(const std::string& line)> say);
    void OnConnected();

private:
    NatsRequests& requests_;
    std::string rig_;
    double keepHours_;
    std::function<void(const std::string&)> say_;
    std::string said_;
};
