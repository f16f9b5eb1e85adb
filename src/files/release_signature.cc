#include "files/release_signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "base/file_list.h"
#include "base/unique_fd.h"
#include "common/bounded_format.h"
#include "common/i18n.h"

namespace {

// minisign's layouts: a public key is "Ed", the key id and the key; a signature "Ed" (over the
// file) or "ED" (over its BLAKE2b-512 hash), the key id and the signature.
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;
constexpr size_t kSha256Hex = crypto_hash_sha256_BYTES * 2;
// Far above what a tree's list or a signature needs; a bigger file is not read.
constexpr size_t kMaxListBytes = 16u << 20;
constexpr size_t kMaxSignatureBytes = 4096;

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdBytes> id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
};

std::string key_id_text(const std::array<unsigned char, kKeyIdBytes>& id) {
    // minisign shows the id as a little-endian number.
    std::string text;
    for (size_t i = id.size(); i-- > 0;) {
        text += format_string("%02X", id[i]);
    }
    return text;
}

std::optional<std::vector<unsigned char>> from_base64(const std::string& text, size_t max) {
    std::vector<unsigned char> bytes(max);
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::optional<PublicKey> parse_public_key(const std::string& base64) {
    auto bytes = from_base64(base64, kPublicKeyBytes + 1);
    if (!bytes || bytes->size() != kPublicKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

// The four lines: untrusted comment, signature, trusted comment, the trusted comment's
// signature.
std::optional<Signature> parse_signature(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size() && lines.size() < 5) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        at = end + 1;
    }
    const std::string untrusted = "untrusted comment: ";
    const std::string trusted = "trusted comment: ";
    if (lines.size() != 4 || lines[0].compare(0, untrusted.size(), untrusted) != 0 ||
        lines[2].compare(0, trusted.size(), trusted) != 0) {
        return std::nullopt;
    }
    auto bytes = from_base64(lines[1], kSignatureBytes + 1);
    auto global = from_base64(lines[3], crypto_sign_BYTES + 1);
    if (!bytes || bytes->size() != kSignatureBytes || !global ||
        global->size() != crypto_sign_BYTES || (*bytes)[0] != 'E' ||
        ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
        return std::nullopt;
    }
    Signature signature;
    signature.prehashed = (*bytes)[1] == 'D';
    std::memcpy(signature.id.data(), bytes->data() + 2, kKeyIdBytes);
    std::memcpy(signature.signature.data(), bytes->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
    signature.trusted_comment = lines[2].substr(trusted.size());
    std::memcpy(signature.global.data(), global->data(), crypto_sign_BYTES);
    return signature;
}

// `path` opened for reading when it is a regular file reached through no symbolic link;
// otherwise nothing owned and errno set (EINVAL for a link or anything but a regular file).
UniqueFd open_regular_file(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ELOOP) {
            errno = EINVAL;
        }
        return fd;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    return fd;
}

// Hands the regular file `path` (not followed through a last symbolic link) to `take` block by
// block; `take` returns false to stop. False, errno set, when the file cannot be opened or read
// or `take` stopped.
template <typename Take>
bool read_blocks(const std::string& path, Take take) {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) {
        return false;
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!take(buffer, static_cast<size_t>(got))) {
            return false;
        }
    }
}

// A regular file of at most `max` bytes, not followed through a symbolic link; nothing and
// errno set otherwise (EFBIG when too big, EINVAL when not a regular file).
std::optional<std::string> read_small_file(const std::string& path, size_t max) {
    std::string content;
    const bool whole = read_blocks(path, [&](const unsigned char* block, size_t size) {
        content.append(reinterpret_cast<const char*>(block), size);
        if (content.size() > max) {
            errno = EFBIG;
            return false;
        }
        return true;
    });
    if (!whole) {
        return std::nullopt;
    }
    return content;
}

bool signature_verifies(const Signature& signature, const PublicKey& key, const std::string& list) {
    std::vector<unsigned char> message;
    if (signature.prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        (void)crypto_generichash(message.data(), message.size(),
                                 reinterpret_cast<const unsigned char*>(list.data()), list.size(),
                                 nullptr, 0);
    } else {
        message.assign(list.begin(), list.end());
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return false;
    }
    // The trusted comment is signed together with the signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global.data(), global.data(), global.size(),
                                       key.key.data()) == 0;
}

using base::ListedFile;

// The SHA-256 of a regular file (not followed through a last symbolic link) as lower-case hex;
// nothing when it is missing (errno ENOENT), not a regular file (EINVAL) or unreadable.
std::optional<std::string> file_digest(const std::string& path) {
    crypto_hash_sha256_state state;
    (void)crypto_hash_sha256_init(&state);
    const bool whole = read_blocks(path, [&](const unsigned char* block, size_t size) {
        (void)crypto_hash_sha256_update(&state, block, static_cast<unsigned long long>(size));
        return true;
    });
    if (!whole) {
        return std::nullopt;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    (void)crypto_hash_sha256_final(&state, digest);
    char hex[kSha256Hex + 1];
    (void)sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

// A file as the walk meets it.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& other) const {
        return dev != other.dev ? dev < other.dev : ino < other.ino;
    }
};

// Every entry under `dir` (relative `prefix`) that is not a directory and not one of `skip`,
// into `found`; symbolic links are entries, never followed. 0, or the errno of the first
// entry that cannot be read (named in `unreadable`). Takes `dir` over.
int collect_entries(int dir, const std::string& prefix, const std::set<FileId>& skip,
                    std::set<std::string>* found, std::string* unreadable) {
    DIR* stream = fdopendir(dir);
    if (stream == nullptr) {
        const int error = errno;
        (void)close(dir);
        *unreadable = prefix.empty() ? "." : prefix;
        return error;
    }
    int error = 0;
    while (error == 0) {
        errno = 0;
        struct dirent* entry = readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                error = errno;
                *unreadable = prefix.empty() ? "." : prefix;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat st;
        if (fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            *unreadable = path;
        } else if (!S_ISDIR(st.st_mode)) {
            if (skip.count({st.st_dev, st.st_ino}) == 0) {
                found->insert(path);
            }
        } else {
            const int sub = openat(dirfd(stream), entry->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                error = errno;
                *unreadable = path;
            } else {
                error = collect_entries(sub, path, skip, found, unreadable);
            }
        }
    }
    (void)closedir(stream);
    return error;
}

ReleaseSignature refused(std::string reason) {
    ReleaseSignature verdict;
    verdict.status = ReleaseSignature::kRefused;
    verdict.reason = std::move(reason);
    return verdict;
}

// Whether the list is the signed one or the tree's own list without a signature: the reasons
// say which.
enum class ListKind { kSigned, kUnsigned };

// Why the tree under `top` is not as `files` lists it (every file there with its SHA-256, and
// none besides but the list, its signature and `own_files`), or nothing when it is.
std::optional<std::string> tree_differs(const std::string& top,
                                        const std::vector<ListedFile>& files,
                                        const std::vector<std::string>& own_files, ListKind kind) {
    const bool signed_list = kind == ListKind::kSigned;
    for (const ListedFile& file : files) {
        const std::optional<std::string> digest = file_digest(top + "/" + file.path);
        if (!digest && errno == ENOENT) {
            return signed_list
                       ? format_string(_("%s of the signed list is missing"), file.path.c_str())
                       : format_string(_("%s of the tree's list of its files is missing"),
                                       file.path.c_str());
        }
        if (!digest && errno != EINVAL) {
            return format_string(_("%s cannot be read: %s"), file.path.c_str(), strerror(errno));
        }
        if (!digest || *digest != file.digest) {
            return signed_list
                       ? format_string(_("%s differs from the signed list"), file.path.c_str())
                       : format_string(_("%s differs from the tree's list of its files"),
                                       file.path.c_str());
        }
    }

    std::set<FileId> skip;
    struct stat st;
    for (const std::string& own : own_files) {
        if (!own.empty() && lstat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            skip.insert({st.st_dev, st.st_ino});
        }
    }
    std::set<std::string> found;
    std::string unreadable = ".";
    const int top_fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = top_fd < 0 ? errno : collect_entries(top_fd, "", skip, &found, &unreadable);
    if (error != 0) {
        return format_string(_("%s cannot be read: %s"), unreadable.c_str(), strerror(error));
    }
    found.erase(kReleaseFileList);
    found.erase(kReleaseFileListSignature);
    for (const ListedFile& file : files) {
        found.erase(file.path);
    }
    if (!found.empty()) {
        return signed_list
                   ? format_string(_("%s is not in the signed list"), found.begin()->c_str())
                   : format_string(_("%s is not in the tree's list of its files"),
                                   found.begin()->c_str());
    }
    return std::nullopt;
}

// Why the tree under `top` is not as the list's text `list` says (a line that is not
// "HEX  ./PATH" included), or nothing when it is; `listed` gets the number of files it names.
std::optional<std::string> tree_against_list(const std::string& top, const std::string& list,
                                             const std::vector<std::string>& own_files,
                                             ListKind kind, size_t* listed) {
    size_t bad_line = 0;
    const std::optional<std::vector<ListedFile>> files = base::parse_file_list(list, &bad_line);
    if (!files) {
        return kind == ListKind::kSigned
                   ? format_string(_("line %zu of the signed list %s is not \"SHA-256  ./PATH\""),
                                   bad_line, kReleaseFileList)
                   : format_string(_("line %zu of the tree's list of its files %s is not "
                                     "\"SHA-256  ./PATH\""),
                                   bad_line, kReleaseFileList);
    }
    *listed = files->size();
    return tree_differs(top, *files, own_files, kind);
}

}  // namespace

ReleaseSignature verify_release_signature(const std::string& top, const std::string& trusted_key,
                                          const std::vector<std::string>& own_files) {
    const std::string signature_path = top + "/" + kReleaseFileListSignature;
    const std::string list_path = top + "/" + kReleaseFileList;
    const std::optional<PublicKey> key = parse_public_key(trusted_key);
    struct stat st;
    if (lstat(signature_path.c_str(), &st) != 0 && errno == ENOENT) {
        if (!key) {
            return {};
        }
        // Taking the signature away must not turn a tree the key refuses into an unsigned one.
        return refused(format_string(_("%s is missing: this installer trusts only a list of "
                                       "files signed by %s"),
                                     kReleaseFileListSignature, key_id_text(key->id).c_str()));
    }
    if (sodium_init() < 0) {
        return refused(_("the signature cannot be checked: the verifier did not start"));
    }
    const std::optional<std::string> signature_text =
        read_small_file(signature_path, kMaxSignatureBytes);
    if (!signature_text) {
        return refused(
            format_string(_("%s cannot be read: %s"), kReleaseFileListSignature, strerror(errno)));
    }
    const std::optional<Signature> signature = parse_signature(*signature_text);
    if (!signature) {
        return refused(
            format_string(_("%s is not a minisign signature"), kReleaseFileListSignature));
    }
    if (!key) {
        return refused(format_string(_("the list of files is signed by %s, a key this installer "
                                       "does not trust (it trusts none)"),
                                     key_id_text(signature->id).c_str()));
    }
    if (signature->id != key->id) {
        return refused(format_string(_("the list of files is signed by another key (%s), not by "
                                       "%s"),
                                     key_id_text(signature->id).c_str(),
                                     key_id_text(key->id).c_str()));
    }
    const std::optional<std::string> list = read_small_file(list_path, kMaxListBytes);
    if (!list) {
        if (errno == ENOENT) {
            return refused(format_string(_("%s of the signed list is missing"), kReleaseFileList));
        }
        return refused(
            format_string(_("%s cannot be read: %s"), kReleaseFileList, strerror(errno)));
    }
    if (!signature_verifies(*signature, *key, *list)) {
        return refused(format_string(_("the signature of %s does not verify"), kReleaseFileList));
    }
    size_t listed = 0;
    if (std::optional<std::string> differs =
            tree_against_list(top, *list, own_files, ListKind::kSigned, &listed)) {
        return refused(std::move(*differs));
    }

    ReleaseSignature verdict;
    verdict.status = ReleaseSignature::kSigned;
    verdict.key_id = key_id_text(key->id);
    verdict.files = listed;
    return verdict;
}

ReleaseSignature verify_unsigned_tree(const std::string& top,
                                      const std::vector<std::string>& own_files) {
    const std::string list_path = top + "/" + kReleaseFileList;
    struct stat st;
    if (lstat(list_path.c_str(), &st) != 0 && errno == ENOENT) {
        return {};  // a tree made before releases had their list
    }
    const std::optional<std::string> list = read_small_file(list_path, kMaxListBytes);
    if (!list) {
        return refused(
            format_string(_("%s cannot be read: %s"), kReleaseFileList, strerror(errno)));
    }
    size_t listed = 0;
    if (std::optional<std::string> differs =
            tree_against_list(top, *list, own_files, ListKind::kUnsigned, &listed)) {
        return refused(std::move(*differs));
    }
    return {};
}
