#include "routes.h"

#include <cstdio>

#include "web_files.h"

namespace http = boost::beast::http;

namespace {

// The page may load only its own scripts, styles, images and fonts, and talk only to its own
// origin (the WebSocket at /live included); inline scripts and other sites are blocked, so a
// datagram's bytes can never become code. NoSleep.js plays a video from a data: address.
constexpr const char* contentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; media-src 'self' data: blob:; connect-src 'self'; manifest-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct ErrorText {
    http::status status;
    std::string_view body;
};

constexpr ErrorText errorTexts[] = {
    {http::status::bad_request, "400 Bad Request\n"},
    {http::status::forbidden, "403 Forbidden: a page of another site\n"},
    {http::status::not_found, "404 Not Found\n"},
    {http::status::method_not_allowed, "405 Method Not Allowed: only GET and HEAD\n"},
    {http::status::payload_too_large, "413 Payload Too Large: requests carry no body\n"},
    {http::status::uri_too_long, "414 URI Too Long\n"},
    {http::status::misdirected_request, "421 Misdirected Request: not a name of this bridge\n"},
    {http::status::upgrade_required, "426 Upgrade Required: /live is a WebSocket\n"},
    {http::status::request_header_fields_too_large, "431 Request Header Fields Too Large\n"},
    {http::status::service_unavailable, "503 Service Unavailable: too many connections\n"},
};

// The file's name alone, JSON-escaped: the page shows it, and the folders are nobody's business.
std::string JsonName(const std::string& path) {
    std::string name = path.substr(path.find_last_of("\\/") + 1), text = "\"";
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') text += '\\';
        if (c < 0x20) continue;
        text += static_cast<char>(c);
    }
    return text + "\"";
}

}  // namespace

std::string ReplayDescription(const std::string& path, double speed, double period) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\"speed\":%.6g,\"period\":%.6g", speed, period);
    return "{\"source\":\"replay\"," + std::string(numbers) + ",\"file\":" + JsonName(path) + "}";
}

// The rig's name needs no escaping: it is letters, digits, '-' and '_' (rig_stream.h).
std::string BrokerDescription(const std::string& rig) {
    return "{\"source\":\"broker\",\"rig\":\"" + rig + "\"}";
}

std::string_view TargetPath(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

Reply ErrorReply(http::status status) {
    for (const ErrorText& e : errorTexts)
        if (e.status == status) return {status, "text/plain; charset=utf-8", e.body};
    return {status, "text/plain; charset=utf-8", ""};
}

Reply Route(http::verb method, std::string_view target, std::string_view sourceDescription) {
    if (method != http::verb::get && method != http::verb::head) return ErrorReply(http::status::method_not_allowed);
    std::string_view path = TargetPath(target);
    if (path == livePath) return ErrorReply(http::status::upgrade_required);
    if (path == sourcePath)
        return {http::status::ok, "application/json; charset=utf-8", sourceDescription};
    const WebFile* file = FindWebFile(path);
    if (!file) return ErrorReply(http::status::not_found);
    return {http::status::ok, ContentTypeFor(file->path),
            std::string_view(reinterpret_cast<const char*>(file->bytes), file->size)};
}

void SetReplyHeaders(http::response_header<>& header, const Reply& reply) {
    header.result(reply.status);
    header.set(http::field::server, "corvantis_web");
    header.set(http::field::content_type, reply.contentType);
    header.set("X-Content-Type-Options", "nosniff");
    // The page changes with each build of the program; a browser must never show an old one.
    header.set(http::field::cache_control, "no-store");
    header.set("Content-Security-Policy", contentSecurityPolicy);
    header.set("Referrer-Policy", "no-referrer");
    header.set(http::field::x_frame_options, "DENY");
    if (reply.status == http::status::method_not_allowed) header.set(http::field::allow, "GET, HEAD");
    if (reply.status == http::status::upgrade_required) {
        header.set(http::field::upgrade, "websocket");
        header.set(http::field::connection, "Upgrade");
    }
    if (reply.status == http::status::service_unavailable)
        header.set(http::field::retry_after, "5");
}
