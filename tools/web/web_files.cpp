/*
 * Finds a built-in file by its request path and picks a Content-Type by suffix. Each lookup scans
 * its table in order and stops at the first match; a miss gives null for the file but a generic
 * binary type for the Content-Type.
 */
#include "web_files.h"

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

struct TypeByExtension {
    const char* extension;
    const char* type;
};

// What a page and its bundled libraries are made of. Anything else is served as opaque bytes,
// which nosniff keeps the browser from reinterpreting.
constexpr TypeByExtension contentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".webmanifest", "application/manifest+json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml; charset=utf-8"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
};

}  // namespace

const WebFile* FindWebFile(std::string_view path) {
    if (path == "/") path = "/index.html";
    // The match is exact and case-sensitive, so a path still carrying a query string finds
    // nothing.
    for (size_t i = 0; i < webFileCount; ++i)
        if (path == webFiles[i].path) return &webFiles[i];
    return nullptr;
}

const char* ContentTypeFor(std::string_view path) {
    // The dot is part of each suffix, so "/app.mjs" does not match ".js".
    for (const TypeByExtension& t : contentTypes)
        if (EndsWith(path, t.extension)) return t.type;
    return "application/octet-stream";
}
