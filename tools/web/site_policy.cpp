/*
 * Decides whether a request's Host and Origin belong to this bridge. Both sides of each comparison
 * are brought to one lower-case form first, by HostName and NormalOrigin. Accepted hosts lie in
 * two sets: fixed_, filled once by the constructor, and learned_, which Learn rebuilds from the
 * machine's present name and addresses when HostAllowed meets an unknown name.
 */
#include "site_policy.h"

#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "addresses.h"

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsDigits(std::string_view text) {
    // Five digits at most, so that the stol calls in NormalOrigin can't overflow and throw.
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

bool IsHost(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.';
    });
}

std::optional<std::string> NormalOrigin(std::string_view text) {
    std::string origin = Lower(text);
    std::string scheme;
    for (const char* s : {"http://", "https://"})
        if (origin.rfind(s, 0) == 0) scheme = s;
    if (scheme.empty()) return std::nullopt;
    std::string authority = origin.substr(scheme.size());
    std::string host = authority, port;
    if (size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!IsDigits(port) || std::stol(port) > 65535) return std::nullopt;
        // Going through a number drops leading zeros: "080" becomes "80" and is then cleared as
        // the http default.
        port = std::to_string(std::stol(port));
    }
    // A path, user part or trailing slash fails here or in the port's digit test, since neither
    // '/' nor '@' is allowed in a host.
    if (!IsHost(host)) return std::nullopt;
    if ((scheme == "http://" && port == "80") || (scheme == "https://" && port == "443"))
        port.clear();
    return scheme + host + (port.empty() ? "" : ":" + port);
}

std::string HostName(std::string_view host) {
    return Lower(host.substr(0, host.find(':')));
}

SitePolicy::SitePolicy(const std::string& bind, const std::vector<std::string>& allowedHosts,
                       const std::vector<std::string>& allowedOrigins)
    : bind_(bind) {
    fixed_.insert("localhost");
    if (bind == "0.0.0.0")
        fixed_.insert("127.0.0.1");
    else
        fixed_.insert(bind);
    for (const std::string& host : allowedHosts) fixed_.insert(Lower(host));
    // Stored in the same normal form that OriginAllowed looks up; an entry that is no http or
    // https origin is left out.
    for (const std::string& origin : allowedOrigins)
        if (std::optional<std::string> normal = NormalOrigin(origin)) origins_.insert(*normal);
    Learn();
}

void SitePolicy::Learn() {
    learnedAt_ = std::chrono::steady_clock::now();
    // Emptied first, so an address the computer no longer has stops being accepted.
    learned_.clear();
    char name[256];
    if (gethostname(name, sizeof name) == 0) {
        learned_.insert(Lower(name));
        learned_.insert(Lower(name) + ".local");
    }
    if (bind_ == "0.0.0.0")
        for (const std::string& address : NetworkAddresses()) learned_.insert(address);
}

bool SitePolicy::HostAllowed(std::string_view host) {
    std::string name = HostName(host);
    if (fixed_.count(name) || learned_.count(name)) return true;
    // At most once a second, however often a foreign page asks.
    auto now = std::chrono::steady_clock::now();
    // Learn sets learnedAt_ even when it finds nothing new, so unknown names can't cause a fresh
    // read of the adapters each time. A new address may therefore be refused for up to a second
    // after the last read.
    if (now - learnedAt_ < std::chrono::seconds(1)) return false;
    Learn();
    return learned_.count(name) > 0;
}

bool SitePolicy::OriginAllowed(std::optional<std::string_view> origin,
                               std::string_view host) const {
    if (!origin) return true;
    std::optional<std::string> normal = NormalOrigin(*origin);
    if (!normal) return false;
    if (origins_.count(*normal)) return true;
    // The bridge's own page: the page's address is the one its WebSocket is opened to.
    return *normal == NormalOrigin("http://" + std::string(host));
}
