#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Where a release tree keeps the list of its files ("HEX  ./PATH" lines, sha256sum's format,
/// sorted bytewise) and that list's minisign signature, relative to the tree's top.
inline constexpr const char* kReleaseFileList = "share/release/files.sha256";
inline constexpr const char* kReleaseFileListSignature = "share/release/files.sha256.minisig";

/// What a tree's signed list says about the tree.
struct ReleaseSignature {
    enum Status {
        kSigned,    ///< signed by the trusted key, every file as listed and none besides
        kUnsigned,  ///< no signature, and no key trusted: nothing can be said of the tree
        kRefused,   ///< the signature or a file does not match: `reason` says what
    };
    Status status = kUnsigned;
    std::string key_id;  ///< the signer's key id as minisign shows it (16 hex digits)
    size_t files = 0;    ///< the files the list names
    std::string reason;  ///< kRefused: one line, translated
};

/// The minisign public key (its base64 line) that the installer trusts, compiled in by the
/// build (RELEASE_PUBLIC_KEY); empty when the build trusts none.
const char* trusted_release_key();

/// Checks the tree under `top` against its signed list: the signature (minisign, Ed25519 over
/// the list or over its BLAKE2b-512 hash, and the trusted comment's signature) must be by
/// `trusted_key`, every listed file must be a regular file with its SHA-256, and the tree may
/// hold no file besides (directories aside) but `own_files`, the run's own log and result
/// file when they lie in it. A tree without a signature is unsigned only when no key is
/// trusted; with one, it is refused. Reads only; nothing of the tree runs.
ReleaseSignature verify_release_signature(const std::string& top, const std::string& trusted_key,
                                          const std::vector<std::string>& own_files = {});

/// An unsigned tree (verify_release_signature said kUnsigned) checked against its own list,
/// with the rules above: kUnsigned when every file is as the list says and none besides (or
/// the tree has no list, as releases made before lists had none), else kRefused with the
/// reason. The list proves nothing of who made the tree; it finds a tree damaged or changed
/// since it was listed. Reads only.
ReleaseSignature verify_unsigned_tree(const std::string& top,
                                      const std::vector<std::string>& own_files = {});
