// Not yet: a stub that compiles.
#include "settings.h"

std::string NatsServerUrl::Text() const {
    return (tls ? "tls://" : "nats://") + host + ":" + std::to_string(port);
}
bool ParseNatsServerUrl(std::string_view, NatsServerUrl&, std::string& error) {
    error = "not yet";
    return false;
}
bool ParseNatsServerUrls(std::string_view, std::vector<NatsServerUrl>&, std::string& error) {
    error = "not yet";
    return false;
}
bool ParseNatsCredentials(std::string_view, NatsCredentials&, std::string& error) {
    error = "not yet";
    return false;
}
bool ReadNatsCredentials(const std::string&, NatsCredentials&, std::string& error) {
    error = "not yet";
    return false;
}
