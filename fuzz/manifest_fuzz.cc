// The Manifest parser and the journal's records: any text is parsed without a crash; every
// entry that a Manifest gives is well formed and named once; every record that a journal
// gives reads back the same after it is written again.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "backend/manifest.h"
#include "base/journal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto m = backend::parse_manifest(text, "M", [](const std::string& source) {
        return source.size() % 3 == 0 ? backend::Error::because("not a file") : backend::Error();
    });
    std::set<std::string> destinations;
    for (const auto& e : m.entries) {
        if (e.section.empty() || backend::destination_error(e.destination) ||
            backend::source_error(e.source) || e.mode > 07777 ||
            !destinations.insert(e.destination).second) {
            abort();
        }
    }
    if (m.release && (m.release->empty() || m.release->find(' ') != std::string::npos)) {
        abort();
    }

    auto j = base::parse_journal(text);
    if (!j.damaged) {
        std::string again = base::journal_header_line();
        for (const auto& r : j.records) {
            again += base::format_record(r);
        }
        auto k = base::parse_journal(again);
        if (k.damaged || k.records.size() != j.records.size() || k.committed != j.committed ||
            k.kept != j.kept) {
            abort();
        }
        for (size_t i = 0; i < j.records.size(); ++i) {
            if (k.records[i].op != j.records[i].op || k.records[i].path != j.records[i].path ||
                k.records[i].n != j.records[i].n || k.records[i].mode != j.records[i].mode) {
                abort();
            }
        }
    }
    return 0;
}
