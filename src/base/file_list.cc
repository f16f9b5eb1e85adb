/*
 * Parses a list of digests and paths in one forward pass, stopping at the first line that breaks
 * the format. Each path is judged by its text alone, without a look at the disk, and compared with
 * the one accepted before it, which settles order and duplicates at once.
 */
#include "base/file_list.h"

namespace base {

namespace {

// Relative, without empty, "." or ".." parts, and no NUL.
bool safe_relative_path(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        return false;
    }
    size_t at = 0;
    // "a/b" gives "a" and "b"; then `at` is 4, past the size 3, and the loop ends.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = end + 1;
    }
    return path.find('\0') == std::string::npos;
}

// The Error of the list's line `number`.
Error bad_line(size_t number) {
    return Error::at_line(number, "line " + std::to_string(number) + " is not \"SHA-256  ./PATH\"");
}

}  // namespace

// "HEX  ./PATH" lines, sorted bytewise, each path once.
Result<std::vector<ListedFile>> parse_file_list(const std::string& list) {
    std::vector<ListedFile> files;
    size_t at = 0;
    size_t number = 0;
    while (at < list.size()) {
        ++number;
        const size_t end = list.find('\n', at);
        if (end == std::string::npos) {
            return bad_line(number);
        }
        const std::string line = list.substr(at, end - at);
        at = end + 1;
        // The digits must stop exactly at 64, the first space, so upper-case hex fails. A line of
        // just 68 characters gets through here with an empty path, which safe_relative_path
        // refuses.
        if (line.size() < kSha256HexLength + 4 || line.compare(kSha256HexLength, 4, "  ./") != 0 ||
            line.find_first_not_of("0123456789abcdef") != kSha256HexLength) {
            return bad_line(number);
        }
        ListedFile file{line.substr(0, kSha256HexLength), line.substr(kSha256HexLength + 4)};
        if (!safe_relative_path(file.path) ||
            (!files.empty() && !(files.back().path < file.path))) {
            return bad_line(number);
        }
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace base
