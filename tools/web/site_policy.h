#pragma once
// Which requests are meant for this bridge. A page on another site must not read the stream
// or hold its slots: /live takes an upgrade with no Origin (a program) or from the bridge's own
// page (http:// and a Host it answers to, port included), or from an origin the user allowed
// with --allow-origin. And since a name the user never chose can be pointed at this computer
// (DNS rebinding), every request must name the bridge in its Host: localhost, the bound
// address (with 0.0.0.0: 127.0.0.1 and the network adapters' addresses), the computer's name
// with and without ".local", or a name allowed with --allow-host.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A host name or an IPv4 address, without a port: letters, digits, '-' and '.'.
bool IsHost(std::string_view text);

// An origin as a browser sends it, lower case and without its scheme's default port:
// "HTTP://Tablet.local:80" gives "http://tablet.local". None when it is not
// scheme://host[:port] with scheme http or https.
std::optional<std::string> NormalOrigin(std::string_view text);

// The name in a Host value, lower case, without the port: "LocalHost:8080" gives "localhost".
std::string HostName(std::string_view host);

class SitePolicy {
public:
    // bind: the bound address; allowedHosts and allowedOrigins as the user gave them.
    SitePolicy(const std::string& bind, const std::vector<std::string>& allowedHosts,
               const std::vector<std::string>& allowedOrigins);
    // Reads the computer's name and, bound to 0.0.0.0, the adapters' addresses anew when a
    // Host is none of the known ones: an adapter may have got an address since the start.
    bool HostAllowed(std::string_view host);
    // `origin` absent: a program, which browsers' pages cannot pretend to be.
    bool OriginAllowed(std::optional<std::string_view> origin, std::string_view host) const;

private:
    void Learn();

    std::string bind_;
    std::set<std::string> fixed_, learned_;
    std::set<std::string> origins_;
    std::chrono::steady_clock::time_point learnedAt_;
};
