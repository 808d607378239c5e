// record_layout_json FILE: writes the record's field table as JSON (datagram/layout_json.h).
// It is built natively, since it runs on the build machine, from the same table and record
// declaration as the listener.
#include <cstdio>
#include <string>

#include "datagram/layout_json.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_layout_json FILE\n");
        return 2;
    }
    std::string json, error;
    if (!RecordLayoutJson(json, error)) {
        std::fprintf(stderr, "record_layout_json: %s\n", error.c_str());
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(json.data(), 1, json.size(), out) != json.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "record_layout_json: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
