/*
 * Asks the broker to create a rig's stream and turns the answer into one line for the user.
 * RigStreamKeeper sends the request on each connection, built from the name, subjects and age
 * limit that the free functions derive from the rig's name. The answer, or null when none came in
 * time, goes through StreamAnswerLine, and the keeper passes the line on unless it repeats the
 * last outcome.
 */
#include "rig_history.h"

#include <cstdio>

namespace {

// How long the broker has to answer the stream's creation (it writes to its disk first).
constexpr double answerSeconds = 5;

std::string HoursText(double hours) {
    char text[32];
    std::snprintf(text, sizeof text, "%g h", hours);
    return text;
}

}  // namespace

std::string RigStreamName(std::string_view rig) { return "CORVANTIS_" + std::string(rig); }

std::string RigStreamSubjects(std::string_view rig) { return "corvantis." + std::string(rig) + ".>"; }

JetStreamStreamConfig RigStreamConfig(std::string_view rig, double keepHours) {
    // The limit goes to the broker in seconds: 6 hours become 21600.
    return {RigStreamName(rig), {RigStreamSubjects(rig)}, keepHours * 3600, true};
}

std::string InboxPrefixFor(const NatsCredentials& credentials) {
    const std::string& user = credentials.user;
    // A name such as "ann.b" would make two subject tokens, and '*' or '>' would act as wildcards,
    // so these users share the plain prefix.
    if (user.empty() || user.find_first_of(".*>") != std::string::npos ||
        !NatsRequests::ValidPrefix("_INBOX." + user))
        return "_INBOX";
    return "_INBOX." + user;
}

std::string StreamAnswerLine(std::string_view rig, double keepHours, const NatsMessage* answer) {
    const std::string name = RigStreamName(rig);
    if (!answer)
        return "nats: no answer to making stream " + name + " (this user may not, or the " +
               "broker has no JetStream): the broker keeps this rig's datagrams only if its " +
               "operator made the stream";
    JetStreamError error = JetStreamAnswerError(*answer);
    // This code and the name-in-use one are tested before error.Failed(), which would otherwise
    // give them the general "can't make stream" line.
    if (error.code == 503)
        return "nats: the broker has no JetStream: it keeps no history of this rig (an engineer "
               "who opens the page late sees the race from then on)";
    if (error.errCode == kJetStreamStreamNameInUse)
        return "nats: stream " + name + " is there already, set up otherwise: kept as it is";
    JetStreamStreamState state;
    if (error.Failed() || !ParseJetStreamStreamState(answer->payload, state))
        return "nats: can't make stream " + name + ": " + error.Text();
    // The age the broker reports wins over the one asked for; keepHours stands in when the answer
    // gives none above zero.
    return "nats: stream " + name + " keeps this rig's datagrams for " +
           HoursText(state.maxAgeSeconds > 0 ? state.maxAgeSeconds / 3600 : keepHours) + " (" +
           std::to_string(state.messages) + " stored)";
}

RigStreamKeeper::RigStreamKeeper(NatsRequests& requests, std::string rig, double keepHours,
                                 std::function<void(const std::string&)> say)
    : requests_(requests), rig_(std::move(rig)), keepHours_(keepHours), say_(std::move(say)) {}

void RigStreamKeeper::OnConnected() {
    // The callback holds a bare `this`, so the keeper must still exist when the answer or the
    // timeout arrives.
    requests_.Request(JetStreamCreateSubject(RigStreamName(rig_)),
                      JetStreamCreateRequest(RigStreamConfig(rig_, keepHours_)), answerSeconds,
                      [this](const NatsMessage* answer) {
                          std::string line = StreamAnswerLine(rig_, keepHours_, answer);
                          // The count of stored datagrams changes; what the line says of the
                          // stream does not.
                          std::string key = line.substr(0, line.find(" ("));
                          // "... for 6 h (120 stored)" and "... for 6 h (950 stored)" share a key,
                          // so a reconnect with the same outcome stays silent.
                          if (key == said_) return;
                          said_ = key;
                          say_(line);
                      });
}
