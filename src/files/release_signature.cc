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

#include "base/error.h"
#include "base/file_list.h"
#include "base/unique_fd.h"
#include "base/unique_stream.h"
#include "common/bounded_format.h"
#include "common/i18n.h"

namespace {

using base::Error;
using base::Result;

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

// `path` opened for reading when it is a regular file reached through no symbolic link; the
// error's code is EINVAL for a link or anything but a regular file.
Result<UniqueFd> open_regular_file(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return Error::from_errno(path, errno == ELOOP ? EINVAL : errno);
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return Error::from_errno(path);
    }
    if (!S_ISREG(st.st_mode)) {
        return Error::from_errno(path, EINVAL);
    }
    return fd;
}

// Hands the regular file `path` (not followed through a last symbolic link) to `take` block by
// block; an Error from `take` stops the reading and is the result, as is one of the file.
template <typename Take>
Error read_blocks(const std::string& path, Take take) {
    Result<UniqueFd> fd = open_regular_file(path);
    if (!fd) {
        return fd.error();
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Error::from_errno(path);
        }
        if (got == 0) {
            return {};
        }
        if (Error stop = take(buffer, static_cast<size_t>(got))) {
            return stop;
        }
    }
}

// A regular file of at most `max` bytes, not followed through a symbolic link (EFBIG when too
// big, EINVAL when not a regular file).
Result<std::string> read_small_file(const std::string& path, size_t max) {
    std::string content;
    Error why = read_blocks(path, [&](const unsigned char* block, size_t size) {
        content.append(reinterpret_cast<const char*>(block), size);
        return content.size() > max ? Error::from_errno(path, EFBIG) : Error();
    });
    if (why) {
        return why;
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
// the error's code is ENOENT when it is missing, EINVAL when it is not a regular file.
Result<std::string> file_digest(const std::string& path) {
    crypto_hash_sha256_state state;
    (void)crypto_hash_sha256_init(&state);
    Error why = read_blocks(path, [&](const unsigned char* block, size_t size) {
        (void)crypto_hash_sha256_update(&state, block, static_cast<unsigned long long>(size));
        return Error();
    });
    if (why) {
        return why;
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

// What the walk gathers: every entry that is not a directory and not one of `skip`.
struct Walk {
    const std::set<FileId>& skip;
    std::set<std::string> found;
};

std::string shown_directory(const std::string& prefix) {
    return prefix.empty() ? "." : prefix;
}

Error collect_entries(UniqueFd dir, const std::string& prefix, Walk* walk);

// The entry `name` of the directory `dir`, `path` from the top: noted, or walked when it is a
// directory; symbolic links are entries, never followed.
Error collect_entry(int dir, const char* name, const std::string& path, Walk* walk) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::from_errno(path);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (walk->skip.count({st.st_dev, st.st_ino}) == 0) {
            walk->found.insert(path);
        }
        return {};
    }
    UniqueFd sub(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
        return Error::from_errno(path);
    }
    return collect_entries(std::move(sub), path, walk);
}

// Every entry under `dir` (relative `prefix`) into the walk; the first that cannot be read
// stops it, the error's what() naming it.
Error collect_entries(UniqueFd dir, const std::string& prefix, Walk* walk) {
    base::UniqueDir stream(fdopendir(dir.get()));
    if (!stream) {
        return Error::from_errno(shown_directory(prefix));
    }
    (void)dir.release();  // the stream's now
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(stream.get());
        if (entry == nullptr) {
            return errno != 0 ? Error::from_errno(shown_directory(prefix)) : Error();
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = prefix;
        if (!path.empty()) {
            path += '/';
        }
        path += name;
        if (Error why = collect_entry(dirfd(stream.get()), entry->d_name, path, walk)) {
            return why;
        }
    }
}

// A refusal's reason, one translated line, as the Error of a step.
Error refusal(std::string reason) {
    return Error::because(std::move(reason));
}

// "WHAT cannot be read: REASON" for a file or directory of the tree.
Error unreadable(const Error& why) {
    return refusal(
        format_string(_("%s cannot be read: %s"), why.what().c_str(), strerror(why.code())));
}

// The signature as it stands beside the list, by the trusted key.
Result<Signature> read_signature(const std::string& path, const std::optional<PublicKey>& key) {
    if (sodium_init() < 0) {
        return refusal(_("the signature cannot be checked: the verifier did not start"));
    }
    const Result<std::string> text = read_small_file(path, kMaxSignatureBytes);
    if (!text) {
        return refusal(format_string(_("%s cannot be read: %s"), kReleaseFileListSignature,
                                     strerror(text.error().code())));
    }
    std::optional<Signature> signature = parse_signature(*text);
    if (!signature) {
        return refusal(
            format_string(_("%s is not a minisign signature"), kReleaseFileListSignature));
    }
    if (!key) {
        return refusal(format_string(_("the list of files is signed by %s, a key this installer "
                                       "does not trust (it trusts none)"),
                                     key_id_text(signature->id).c_str()));
    }
    if (signature->id != key->id) {
        return refusal(format_string(_("the list of files is signed by another key (%s), not by "
                                       "%s"),
                                     key_id_text(signature->id).c_str(),
                                     key_id_text(key->id).c_str()));
    }
    return std::move(*signature);
}

// Whether the list is the signed one or the tree's own list without a signature: the reasons
// say which.
enum class ListKind { kSigned, kUnsigned };

// The files that the list's text `list` names, each line "HEX  ./PATH".
Result<std::vector<ListedFile>> parse_list(const std::string& list, ListKind kind) {
    Result<std::vector<ListedFile>> files = base::parse_file_list(list);
    if (!files) {
        const size_t bad_line = files.error().line();
        return refusal(kind == ListKind::kSigned
                           ? format_string(_("line %zu of the signed list %s is not "
                                             "\"SHA-256  ./PATH\""),
                                           bad_line, kReleaseFileList)
                           : format_string(_("line %zu of the tree's list of its files %s is not "
                                             "\"SHA-256  ./PATH\""),
                                           bad_line, kReleaseFileList));
    }
    return std::move(*files);
}

// The files of the list at `path`, once `signature` verifies it.
Result<std::vector<ListedFile>> read_signed_list(const std::string& path,
                                                 const Signature& signature, const PublicKey& key) {
    const Result<std::string> list = read_small_file(path, kMaxListBytes);
    if (!list && list.error().code() == ENOENT) {
        return refusal(format_string(_("%s of the signed list is missing"), kReleaseFileList));
    }
    if (!list) {
        return refusal(format_string(_("%s cannot be read: %s"), kReleaseFileList,
                                     strerror(list.error().code())));
    }
    if (!signature_verifies(signature, key, *list)) {
        return refusal(format_string(_("the signature of %s does not verify"), kReleaseFileList));
    }
    return parse_list(*list, ListKind::kSigned);
}

// Every listed file under `top` is a regular file with its listed SHA-256.
Error check_listed_files(const std::string& top, const std::vector<ListedFile>& files,
                         ListKind kind) {
    const bool signed_list = kind == ListKind::kSigned;
    for (const ListedFile& file : files) {
        const Result<std::string> digest = file_digest(top + "/" + file.path);
        const int code = digest ? 0 : digest.error().code();
        if (code == ENOENT) {
            return refusal(signed_list ? format_string(_("%s of the signed list is missing"),
                                                       file.path.c_str())
                                       : format_string(_("%s of the tree's list of its files is "
                                                         "missing"),
                                                       file.path.c_str()));
        }
        if (code != 0 && code != EINVAL) {
            return refusal(
                format_string(_("%s cannot be read: %s"), file.path.c_str(), strerror(code)));
        }
        if (!digest || *digest != file.digest) {
            return refusal(
                signed_list ? format_string(_("%s differs from the signed list"), file.path.c_str())
                            : format_string(_("%s differs from the tree's list of its "
                                              "files"),
                                            file.path.c_str()));
        }
    }
    return {};
}

// Nothing under `top` but the listed files, the list, its signature and `own_files` (directories
// aside).
Error check_nothing_besides(const std::string& top, const std::vector<ListedFile>& files,
                            const std::vector<std::string>& own_files, ListKind kind) {
    std::set<FileId> skip;
    for (const std::string& own : own_files) {
        struct stat st;
        if (!own.empty() && lstat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            skip.insert({st.st_dev, st.st_ino});
        }
    }
    Walk walk{skip, {}};
    UniqueFd top_fd(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) {
        return unreadable(Error::from_errno("."));
    }
    if (Error why = collect_entries(std::move(top_fd), "", &walk)) {
        return unreadable(why);
    }
    walk.found.erase(kReleaseFileList);
    walk.found.erase(kReleaseFileListSignature);
    for (const ListedFile& file : files) {
        walk.found.erase(file.path);
    }
    if (!walk.found.empty()) {
        const char* first = walk.found.begin()->c_str();
        return refusal(kind == ListKind::kSigned
                           ? format_string(_("%s is not in the signed list"), first)
                           : format_string(_("%s is not in the tree's list of its files"), first));
    }
    return {};
}

// The tree under `top` holds every listed file as listed, and nothing besides.
Error check_tree(const std::string& top, const std::vector<ListedFile>& files,
                 const std::vector<std::string>& own_files, ListKind kind) {
    if (Error why = check_listed_files(top, files, kind)) {
        return why;
    }
    return check_nothing_besides(top, files, own_files, kind);
}

ReleaseSignature refused(const Error& why) {
    ReleaseSignature verdict;
    verdict.status = ReleaseSignature::kRefused;
    verdict.reason = why.why();
    return verdict;
}

}  // namespace

ReleaseSignature verify_release_signature(const std::string& top, const std::string& trusted_key,
                                          const std::vector<std::string>& own_files) {
    const std::string signature_path = top + "/" + kReleaseFileListSignature;
    const std::optional<PublicKey> key = parse_public_key(trusted_key);
    struct stat st;
    if (lstat(signature_path.c_str(), &st) != 0 && errno == ENOENT) {
        if (!key) {
            return {};
        }
        // Taking the signature away must not turn a tree the key refuses into an unsigned one.
        return refused(
            refusal(format_string(_("%s is missing: this installer trusts only a list "
                                    "of files signed by %s"),
                                  kReleaseFileListSignature, key_id_text(key->id).c_str())));
    }
    const Result<Signature> signature = read_signature(signature_path, key);
    if (!signature) {
        return refused(signature.error());
    }
    const Result<std::vector<ListedFile>> files =
        read_signed_list(top + "/" + kReleaseFileList, *signature, *key);
    if (!files) {
        return refused(files.error());
    }
    if (Error why = check_tree(top, *files, own_files, ListKind::kSigned)) {
        return refused(why);
    }
    ReleaseSignature verdict;
    verdict.status = ReleaseSignature::kSigned;
    verdict.key_id = key_id_text(key->id);
    verdict.files = files->size();
    return verdict;
}

ReleaseSignature verify_unsigned_tree(const std::string& top,
                                      const std::vector<std::string>& own_files) {
    const std::string list_path = top + "/" + kReleaseFileList;
    struct stat st;
    if (lstat(list_path.c_str(), &st) != 0 && errno == ENOENT) {
        return {};  // a tree made before releases had their list
    }
    const Result<std::string> list = read_small_file(list_path, kMaxListBytes);
    if (!list) {
        return refused(refusal(format_string(_("%s cannot be read: %s"), kReleaseFileList,
                                             strerror(list.error().code()))));
    }
    const Result<std::vector<ListedFile>> files = parse_list(*list, ListKind::kUnsigned);
    if (!files) {
        return refused(files.error());
    }
    if (Error why = check_tree(top, *files, own_files, ListKind::kUnsigned)) {
        return refused(why);
    }
    return {};
}
