// The progress-line parser: the splitting of the back-end's output into lines, fed in chunks
// of any size, must give the pieces that fgets with a 4096-byte buffer gives; the percentage
// field must read as C's "%i" reads it; the overall percentage must follow its formula for the
// part counts the back-end runs use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/progress_line.h"

namespace {

// The pieces of `output` as fgets hands them over, by their lengths.
std::vector<size_t> fgets_pieces(const std::string& output) {
    std::vector<size_t> pieces;
    if (output.empty()) {
        return pieces;
    }
    FILE* stream = fmemopen(const_cast<char*>(output.data()), output.size(), "r");
    if (stream == nullptr) {
        abort();
    }
    char line[4096];
    long before = 0;
    while (fgets(line, sizeof line, stream) != nullptr) {
        long after = ftell(stream);
        pieces.push_back(static_cast<size_t>(after - before));
        before = after;
    }
    (void)fclose(stream);
    return pieces;
}

// The pieces as the reader takes them: the output arrives in chunks whose sizes come from
// `sizes`, into a buffer that holds at least one whole piece.
std::vector<size_t> reader_pieces(const std::string& output, const std::string& sizes) {
    std::vector<size_t> pieces;
    std::string buffer;
    size_t start = 0;
    size_t fed = 0;
    size_t turn = 0;
    for (;;) {
        const bool at_end = fed == output.size();
        for (size_t len;
             (len = next_line_length(buffer.data() + start, buffer.size() - start, at_end)) > 0;) {
            if (len > buffer.size() - start || len > kMaxLine) {
                abort();
            }
            pieces.push_back(len);
            start += len;
        }
        if (at_end) {
            if (start != buffer.size()) {
                abort();  // something was left unread
            }
            return pieces;
        }
        size_t chunk = sizes.empty()
                           ? 4096
                           : 1 + static_cast<unsigned char>(sizes[turn++ % sizes.size()]) * 37;
        chunk = std::min(chunk, output.size() - fed);
        buffer.append(output, fed, chunk);
        fed += chunk;
    }
}

int percent_i(const char* line, size_t len) {
    std::string field(line + (len > 0 ? 1 : 0), len < 4 ? (len > 0 ? len - 1 : 0) : 3);
    int value = 0;
    if (sscanf(field.c_str(), "%i", &value) != 1) {
        value = 0;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // Two bytes for the part counts, a few for the chunk sizes, the rest is the output.
    const int num_parts = static_cast<int8_t>(data[0]);
    const int part = static_cast<int8_t>(data[1]);
    const size_t sizes_len = data[2] % 8;
    if (size < 3 + sizes_len) {
        return 0;
    }
    const std::string sizes(reinterpret_cast<const char*>(data + 3), sizes_len);
    const std::string output(reinterpret_cast<const char*>(data + 3 + sizes_len),
                             size - 3 - sizes_len);

    const std::vector<size_t> pieces = reader_pieces(output, sizes);
    if (pieces != fgets_pieces(output)) {
        abort();
    }
    size_t at = 0;
    for (size_t len : pieces) {
        const char* line = output.data() + at;
        at += len;
        int percent = progress_line_percent(line, len);
        if (percent != percent_i(line, len)) {
            abort();
        }
        long long expected =
            num_parts > 1 ? (static_cast<long long>(part) * 100 + percent) / num_parts : percent;
        if (overall_progress(percent, part, num_parts) != expected) {
            abort();
        }
    }
    return 0;
}
