/*
 * Writes the CSV file: Open puts the heading line, then Write adds one line per datagram. Both
 * walk the record field table in the same order, which is what keeps values under their headings.
 */
#include "csv.h"

#include "datagram/record_fields.h"

CsvWriter::~CsvWriter() {
    if (file_) std::fclose(file_);
}

bool CsvWriter::Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = "cannot write " + path;
        return false;
    }
    std::fputs("arrival_s,sender,length,kind", file_);
    for (size_t f = 0; f < recordFieldCount; ++f) {
        const RecordField& field = recordFields[f];
        // Write has the same test; skipping a field in just one of the two would shift all later
        // columns.
        if (field.alwaysZero) continue;
        for (size_t e = 0; e < ElementCount(field); ++e)
            std::fprintf(file_, ",%s", ElementName(field, e).c_str());
    }
    std::fputc('\n', file_);
    std::fflush(file_);
    return true;
}

void CsvWriter::Write(double arrival, const std::string& sender, const uint8_t* bytes,
                      size_t length, DatagramKind kind) {
    std::fprintf(file_, "%.6f,%s,%zu,%s", arrival, sender.c_str(), length, DatagramKindName(kind));
    // ElementText reads from a full-length record, so a datagram that carries none must not reach
    // it.
    if (CarriesRecord(kind)) {
        for (size_t f = 0; f < recordFieldCount; ++f) {
            const RecordField& field = recordFields[f];
            if (field.alwaysZero) continue;
            for (size_t e = 0; e < ElementCount(field); ++e)
                std::fprintf(file_, ",%s", ElementText(field, e, bytes).c_str());
        }
    }
    std::fputc('\n', file_);
    std::fflush(file_);
}
