// The check of a tree against its signed list, on small trees signed here in minisign's two
// formats: what it accepts, and each kind of list, signature or tree it refuses.
#include "files/release_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds a tree of three files in a scratch directory, signs a list of their SHA-256 hashes with a
// libsodium key made for the test, and compares what verify_release_signature says of it with the
// expected verdict. The helpers put minisign's text together by hand: public_line gives the
// trusted key, minisig the signature file. SetUp writes the files first and then builds list_ from
// what is on disk, so a test that changes a file later has a list that no longer fits. Tests go
// through check, which writes list and signature and verifies, or place the two themselves and
// call the verifier directly.
struct Key {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

// The id is set by hand and not drawn at random, so that whole messages can be compared as fixed
// text. It is printed from the last byte to the first: 0x01 followed by seven bytes of 0x11 reads
// 1111111111111101.
Key make_key(unsigned char first_id_byte) {
    Key key;
    EXPECT_EQ(0, crypto_sign_keypair(key.pk.data(), key.sk.data()));
    key.id.fill(0x11);
    key.id[0] = first_id_byte;
    return key;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    // The encoded length counts the closing NUL that sodium_bin2base64 writes, so the buffer has
    // room for it and the resize below takes it off. Three bytes give a length of 5 and a text of
    // 4 characters.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

// Two letters, the 8 bytes of the id and the 32 of the public key: 42 bytes, which make 56
// characters of base64. The letters are "Ed" here whichever format the signature uses.
std::string public_line(const Key& key) {
    std::vector<unsigned char> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key.id.begin(), key.id.end());
    bytes.insert(bytes.end(), key.pk.begin(), key.pk.end());
    return base64(bytes);
}

std::vector<unsigned char> sign(const Key& key, const std::vector<unsigned char>& message) {
    std::vector<unsigned char> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.sk.data());
    return signature;
}

// A .minisig of `list`: over its BLAKE2b-512 hash ("ED") or over the list itself ("Ed").
std::string minisig(const Key& key, const std::string& list, bool prehashed = true,
                    const std::string& comment = "test share/release/files.sha256") {
    std::vector<unsigned char> message(list.begin(), list.end());
    if (prehashed) {
        // The hash is read from `list` and not from `message`, so the vector can be brought to the
        // hash's 64 bytes first and then take the result.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(),
                           reinterpret_cast<const unsigned char*>(list.data()), list.size(),
                           nullptr, 0);
    }
    const std::vector<unsigned char> signature = sign(key, message);
    // The second letter tells which message was signed, so it has to go with the branch above. The
    // line holds 2 + 8 + 64 = 74 bytes before base64.
    std::vector<unsigned char> line = {'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key.id.begin(), key.id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    // The second signature covers the 64 bytes of the first and then the trusted comment without
    // its label or line end, which ties the comment to this one signature. The untrusted comment
    // is covered by neither.
    std::vector<unsigned char> global = signature;
    global.insert(global.end(), comment.begin(), comment.end());
    return "untrusted comment: a test\n" + base64(line) + "\ntrusted comment: " + comment + "\n" +
           base64(sign(key, global)) + "\n";
}

std::string sha256_hex(const std::string& content) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size());
    // Two digits for each of the 32 bytes and one place for the NUL, 65 in all; the NUL is what
    // ends the returned string.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Public: the table's cases set the tree up through it.
class ReleaseSignatureTest : public ::testing::Test {
  public:
    void SetUp() override {
        // sodium_init gives 0 the first time and 1 when the library is already set up, as it is
        // for later tests in the same process. Only -1 is a failure.
        ASSERT_GE(sodium_init(), 0);
        char tmpl[] = "/tmp/release-signature.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        top_ = tmpl;
        key_ = make_key(0x01);
        write("bin/install", "program");
        write("installer/pm.sh", "#!/bin/sh\n");
        write("Manifest", "release 1\n");
        // The list has to be in byte order of its paths, and a capital 'M' (0x4D) comes before 'b'
        // (0x62).
        list_ = line("Manifest") + line("bin/install") + line("installer/pm.sh");
    }
    // Works on the current top_, so it has to run before SetUp names a new directory, or the old
    // one stays behind. rm -rf removes a link and not its target, which the case that plants a
    // link to /etc relies on.
    void TearDown() override { (void)system(("rm -rf '" + top_ + "'").c_str()); }

    void write(const std::string& rel, const std::string& content) {
        const std::string path = top_ + "/" + rel;
        (void)system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    // Hashes what is on disk at the time of the call, so the same name gives another line after a
    // write. A file that cannot be opened reads as empty and gets the hash of nothing.
    std::string line(const std::string& rel) const {
        std::ifstream in(top_ + "/" + rel, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        return sha256_hex(content) + "  ./" + rel + "\n";
    }
    // The list and its signature as given, then the check with the trusted key.
    ReleaseSignature check(const std::string& list, const std::string& signature,
                           const std::vector<std::string>& own = {}) {
        // Neither of these two files is in list_ or in `own`, yet the tree is expected to pass
        // with them there.
        write(kReleaseFileList, list);
        write(kReleaseFileListSignature, signature);
        return verify_release_signature(top_, public_line(key_), own);
    }

    // Full path of the scratch tree, with no slash at its end.
    std::string top_;
    // The key the checks trust. Each SetUp makes a new pair, but the id stays the same.
    Key key_;
    // The right list for the tree as SetUp left it; write does not bring it up to date.
    std::string list_;
};

TEST_F(ReleaseSignatureTest, ATreeAsSignedPassesInBothFormats) {
    for (bool prehashed : {true, false}) {
        const ReleaseSignature verdict = check(list_, minisig(key_, list_, prehashed));
        EXPECT_EQ(ReleaseSignature::kSigned, verdict.status) << verdict.reason;
        EXPECT_EQ("1111111111111101", verdict.key_id);
        EXPECT_EQ(3u, verdict.files);
    }
}

// Without a signature a tree is unsigned only to an installer that trusts no key: to one that
// trusts a key, taking the signature away is one more way of not being signed by it.
TEST_F(ReleaseSignatureTest, NoSignatureIsUnsignedOnlyWhenNoKeyIsTrusted) {
    // The empty string stands for no list file at all and has to come first, since nothing removes
    // the list a later round writes. The verdicts are the same in all three rounds: without a
    // signature the list does not matter.
    for (const std::string& list : {std::string(), std::string("garbage\n"), list_}) {
        if (!list.empty()) {
            write(kReleaseFileList, list);
        }
        EXPECT_EQ(ReleaseSignature::kUnsigned, verify_release_signature(top_, "").status);
        const ReleaseSignature verdict = verify_release_signature(top_, public_line(key_));
        EXPECT_EQ(ReleaseSignature::kRefused, verdict.status);
        EXPECT_EQ(
            "share/release/files.sha256.minisig is missing: this installer trusts only a list of "
            "files signed by 1111111111111101",
            verdict.reason);
    }
}

TEST_F(ReleaseSignatureTest, EachFaultHasItsReason) {
    const Key other = make_key(0x02);
    struct Case {
        const char* name;
        std::function<std::string(ReleaseSignatureTest&)> reason;  // sets the tree up
    };
    const std::vector<Case> cases = {
        {"ChangedFile",
         [](ReleaseSignatureTest& t) {
             // The list is still the one from SetUp, so its signature verifies and the hash of
             // this one file is what fails.
             t.write("installer/pm.sh", "#!/bin/sh\nrm -rf /\n");
             return t.check(t.list_, minisig(t.key_, t.list_)).reason;
         }},
        {"FileBecameADirectory",
         [](ReleaseSignatureTest& t) {
             (void)unlink((t.top_ + "/Manifest").c_str());
             // The unlink has to come first: mkdir -p cannot make a folder where the file still
             // stands.
             t.write("Manifest/x", "");
             return t.check(t.list_, minisig(t.key_, t.list_)).reason;
         }},
        {"FileBecameALink",
         [](ReleaseSignatureTest& t) {
             (void)unlink((t.top_ + "/Manifest").c_str());
             (void)symlink("bin/install", (t.top_ + "/Manifest").c_str());
             return t.check(t.list_, minisig(t.key_, t.list_)).reason;
         }},
        {"AddedLink",
         [](ReleaseSignatureTest& t) {
             (void)symlink("/etc", (t.top_ + "/installer/etc").c_str());
             return t.check(t.list_, minisig(t.key_, t.list_)).reason;
         }},
        {"EditedList",
         [](ReleaseSignatureTest& t) {
             // Signed before the change. The list handed over below is made anew and agrees with
             // the changed tree, so only the signature can give the edit away.
             const std::string signature = minisig(t.key_, t.list_);
             t.write("installer/pm.sh", "changed\n");
             return t
                 .check(t.line("Manifest") + t.line("bin/install") + t.line("installer/pm.sh"),
                        signature)
                 .reason;
         }},
        {"EditedTrustedComment",
         [](ReleaseSignatureTest& t) {
             std::string signature = minisig(t.key_, t.list_);
             // 21 is the length of "trusted comment: test". The file's first line has "comment: a
             // test" and does not match, so the signed comment is the one replaced. The list's own
             // signature still fits; the second one does not.
             signature.replace(signature.find("trusted comment: test"), 21,
                               "trusted comment: TEST");
             return t.check(t.list_, signature).reason;
         }},
        {"AnotherKey",
         [&other](ReleaseSignatureTest& t) {
             return t.check(t.list_, minisig(other, t.list_)).reason;
         }},
        {"AnotherKeyWithTheTrustedId",
         [&other](ReleaseSignatureTest& t) {
             Key forged = other;
             // Only the id is taken over, the secret key stays the other one. The ids now agree,
             // so the case gets past the comparison that stops AnotherKey and has to fail on the
             // signature itself.
             forged.id = t.key_.id;
             return t.check(t.list_, minisig(forged, t.list_)).reason;
         }},
        {"NotASignature",
         [](ReleaseSignatureTest& t) { return t.check(t.list_, "untrusted comment: x\n").reason; }},
        {"ListMissing",
         [](ReleaseSignatureTest& t) {
             t.write(kReleaseFileListSignature, minisig(t.key_, t.list_));
             (void)unlink((t.top_ + "/" + kReleaseFileList).c_str());
             return verify_release_signature(t.top_, public_line(t.key_)).reason;
         }},
        // The reasons that carry the system's word for what kept a file from being read.
        {"SignatureTooBig",
         [](ReleaseSignatureTest& t) { return t.check(t.list_, std::string(4097, 'x')).reason; }},
        {"SignatureIsALink",
         [](ReleaseSignatureTest& t) {
             // The target holds a right signature, so its content cannot be the reason for the
             // refusal.
             t.write("elsewhere.minisig", minisig(t.key_, t.list_));
             // Writing the list also makes share/release, which has to be there before the link
             // can be. The link's target climbs two levels from that folder to top_.
             t.write(kReleaseFileList, t.list_);
             (void)symlink("../../elsewhere.minisig",
                           (t.top_ + "/" + kReleaseFileListSignature).c_str());
             return verify_release_signature(t.top_, public_line(t.key_)).reason;
         }},
        {"ListIsADirectory",
         [](ReleaseSignatureTest& t) {
             t.write(kReleaseFileListSignature, minisig(t.key_, t.list_));
             // Writing a file below the list's name makes that name a directory.
             t.write(std::string(kReleaseFileList) + "/x", "");
             return verify_release_signature(t.top_, public_line(t.key_)).reason;
         }},
        {"ListedFileMissing",
         [](ReleaseSignatureTest& t) {
             (void)unlink((t.top_ + "/bin/install").c_str());
             return t.check(t.list_, minisig(t.key_, t.list_)).reason;
         }},
    };
    // Matched with the cases by position: the names here are not compared, only the number of rows
    // is. A new case has to go to the same place in both tables.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ChangedFile", "installer/pm.sh differs from the signed list"},
        {"FileBecameADirectory", "Manifest differs from the signed list"},
        {"FileBecameALink", "Manifest differs from the signed list"},
        {"AddedLink", "installer/etc is not in the signed list"},
        {"EditedList", "the signature of share/release/files.sha256 does not verify"},
        {"EditedTrustedComment", "the signature of share/release/files.sha256 does not verify"},
        {"AnotherKey",
         "the list of files is signed by another key (1111111111111102), not by 1111111111111101"},
        {"AnotherKeyWithTheTrustedId",
         "the signature of share/release/files.sha256 does not verify"},
        {"NotASignature", "share/release/files.sha256.minisig is not a minisign signature"},
        {"ListMissing", "share/release/files.sha256 of the signed list is missing"},
        {"SignatureTooBig", "share/release/files.sha256.minisig cannot be read: File too large"},
        {"SignatureIsALink", "share/release/files.sha256.minisig cannot be read: Invalid argument"},
        {"ListIsADirectory", "share/release/files.sha256 cannot be read: Invalid argument"},
        {"ListedFileMissing", "bin/install of the signed list is missing"},
    };
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each case gets a fresh tree, so none sees what another changed; the first TearDown
        // removes the tree that gtest's own SetUp made, and the last tree is left to gtest's
        // TearDown.
        TearDown();
        SetUp();
        EXPECT_EQ(expected[i].second, cases[i].reason(*this));
    }
}

TEST_F(ReleaseSignatureTest, AListThatIsNotPlainOrSortedIsRefusedEvenWhenSigned) {
    // 64 digits in the right form, so that in the rows using them whole only the path or the mark
    // before it is wrong.
    const std::string hash = sha256_hex("");
    for (const std::string& bad :
         {line("bin/install") + line("Manifest"),  // unsorted
          line("Manifest") + line("Manifest"),     // twice
          hash + "  ./../outside\n", hash + "  ./a//b\n", hash + "  /etc/passwd\n",
          hash + " *./Manifest\n", hash.substr(1) + "  ./Manifest\n",
          line("Manifest").substr(0, 70)}) {  // no line end
        SCOPED_TRACE(bad);
        // The signature is made over the bad list itself, so it verifies and the form of the list
        // is what is refused. The row cut at 70 characters keeps the 64 digits, two spaces and
        // "./Ma".
        const ReleaseSignature verdict = check(bad, minisig(key_, bad));
        EXPECT_EQ(ReleaseSignature::kRefused, verdict.status);
        EXPECT_NE(std::string::npos,
                  verdict.reason.find("of the signed list " + std::string(kReleaseFileList) +
                                      " is not \"SHA-256  ./PATH\""))
            << verdict.reason;
    }
}

TEST_F(ReleaseSignatureTest, TheRunsOwnFilesAreNoStrangersButOthersAre) {
    write("check.log", "a log\n");
    const std::string signature = minisig(key_, list_);
    // The run's own files are given by full path, and one that does not exist does no harm. The
    // check after this one has the same tree and signature but names no own files.
    EXPECT_EQ(ReleaseSignature::kSigned,
              check(list_, signature, {top_ + "/check.log", top_ + "/no-result-yet.json"}).status);
    EXPECT_EQ("check.log is not in the signed list", check(list_, signature).reason);
}

TEST_F(ReleaseSignatureTest, AnInstallerThatTrustsNoKeyRefusesASignedTree) {
    // check would hand over the trusted key, so the files are placed directly here. With no key
    // given, the id in the message can only come from the signature file.
    write(kReleaseFileList, list_);
    write(kReleaseFileListSignature, minisig(key_, list_));
    EXPECT_EQ(
        "the list of files is signed by 1111111111111101, a key this installer does not "
        "trust (it trusts none)",
        verify_release_signature(top_, "").reason);
}

}  // namespace
