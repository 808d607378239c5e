#pragma once
// The page's files, compiled into the program at build time (the table is generated from the
// web_root tree by embed_files.cmake). Paths begin with '/', as a browser asks for them.
#include <cstddef>
#include <string_view>

struct WebFile {
    const char* path;
    const unsigned char* bytes;
    size_t size;
};

extern const WebFile webFiles[];
extern const size_t webFileCount;

// The file served at `path` ("/" is "/index.html"), or null.
const WebFile* FindWebFile(std::string_view path);

// The Content-Type for a file, from its extension; text types carry "; charset=utf-8".
const char* ContentTypeFor(std::string_view path);
