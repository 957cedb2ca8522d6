/*
 * Encrypts and decrypts short texts with AES-256-GCM through OpenSSL and keeps the key file behind
 * them. ProtectSecret and UnprotectSecret both call LoadKey, which narrows the folder first, then
 * reads the key file, and creates one only when none exists. The sealed bytes lie in one buffer as
 * nonce, ciphertext and tag, and both directions work out the same offsets, so a change of layout
 * must be made in both. The key is read afresh by each call that needs it and lives only in a
 * SecretKey on the stack.
 */
#include "core/SecretStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/EventLog.h"
#include "core/FolderChain.h"
#include "core/Registry.h"

namespace {

constexpr const char* kKeyFileName = "secret.key";
// Must stay equal to the length of kProtectedSecretPrefix: it limits the comparison in
// IsProtectedSecret and is the number of characters UnprotectSecret skips.
constexpr size_t kPrefixLength = 4;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Key bytes that are wiped when they go out of scope.
struct SecretKey
{
    unsigned char bytes[kKeySize];
    // OPENSSL_cleanse rather than memset, because a compiler may drop a plain write to an object
    // that is about to die.
    ~SecretKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

void LogError(const char* what, const std::string& path)
{
    LogEvent(g_EventLog.load(), kEventError, "Passwords: %s (%s)", what, path.c_str());
}

bool CreatePrivateFolder(const std::string& folder)
{
    if (!CreateFolderChain(folder, 0700))
        return false;
    // The folder that holds the key is ours alone, even when it was made
    // with a wider mode before.
    struct stat info;
    // lstat does not follow a symbolic link, so a link standing in the folder's place fails the
    // directory test.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return false;
    // chmod runs only when group or others have a permission bit: 0755 & 077 leaves 055, so that
    // folder is narrowed to 0700.
    return (info.st_mode & 077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

// Missing is kept apart from Unusable because only Missing lets LoadKey create a key; Unusable
// makes it fail.
enum class KeyRead
{
    Read,
    Missing,
    Unusable,
};

// Reads a key file that must be a regular file of this user, readable by no
// one else, of exactly 32 bytes. A file that fails these tests is left alone:
// it may hold the key of passwords stored earlier.
KeyRead ReadKeyFile(const std::string& path, SecretKey& key)
{
    // O_NOFOLLOW makes open fail on a symbolic link with an errno other than ENOENT, so a link
    // counts as Unusable and not as Missing.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return KeyRead::Missing;
        LogError("the key file cannot be opened", path);
        return KeyRead::Unusable;
    }
    struct stat info;
    // The tests use the open descriptor, so they concern the very file that is read below, even if
    // the name is given to another file meanwhile.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0 &&
              info.st_size == static_cast<off_t>(kKeySize);
    size_t done = 0;
    while (ok && done < kKeySize) {
        ssize_t n = read(fd, key.bytes + done, kKeySize - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 means the file ended before 32 bytes, which is a failure just like a read
        // error.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    close(fd);
    if (!ok) {
        LogError("the key file is not a private 32-byte file of this user", path);
        return KeyRead::Unusable;
    }
    return KeyRead::Read;
}

// Writes a new random key into a temporary file and links it to the key's
// name: link never replaces a file, so when two processes race, one key wins
// and the other process reads it.
bool CreateKeyFile(const std::string& folder, const std::string& path)
{
    SecretKey key;
    if (RAND_bytes(key.bytes, static_cast<int>(kKeySize)) != 1)
        return false;
    std::string temp = folder + "/secret.key.XXXXXX";
    // mkstemp writes the chosen name into temp, which link and unlink then use. The temporary file
    // is in the key's own folder because a hard link cannot cross file systems.
    int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = fchmod(fd, 0600) == 0;
    while (ok && done < kKeySize) {
        ssize_t n = write(fd, key.bytes + done, kKeySize - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The bytes must be on disk before link gives them the final name, otherwise a crash could
    // leave a key file with incomplete content.
    ok = ok && fsync(fd) == 0;
    // close stands first so that it runs even when ok is already false.
    ok = close(fd) == 0 && ok;
    // EEXIST counts as success: a key is already there under that name, and LoadKey will read it.
    bool linked = ok && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    unlink(temp.c_str());
    if (linked) {
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            // Syncs the folder so that the new name survives a crash as well; a failure here does
            // not undo the creation.
            fsync(dir);
            close(dir);
        }
    }
    return linked;
}

bool LoadKey(SecretKey& key)
{
    std::string folder = GetRegistryFolder(RegRoot::CurrentUser);
    std::string path = GetSecretKeyPath();
    if (path.empty()) {
        LogError("no configuration folder for the key file", "HOME not set");
        return false;
    }
    if (!CreatePrivateFolder(folder)) {
        LogError("the key's folder cannot be made private", folder);
        return false;
    }
    KeyRead read = ReadKeyFile(path, key);
    if (read == KeyRead::Missing) {
        if (!CreateKeyFile(folder, path)) {
            LogError("the key file cannot be created", path);
            return false;
        }
        // The file is read back instead of using the generated bytes, since it may hold the key of
        // another process.
        read = ReadKeyFile(path, key);
    }
    return read == KeyRead::Read;
}

bool IsBase64Text(const char* text, size_t length)
{
    // Refusing an empty text here also lets UnprotectSecret look at the last two characters
    // without going out of range.
    if (length == 0 || length % 4 != 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // An equals sign is accepted as the last character, or next to last when the last is one
        // too: "QQ==" passes, "QQ=A" does not.
        bool padding = c == '=' && i >= length - 2 && (i == length - 1 || text[length - 1] == '=');
        if (!letter && !padding)
            return false;
    }
    return true;
}

}  // namespace

bool IsProtectedSecret(const char* text)
{
    return text && std::strncmp(text, kProtectedSecretPrefix, kPrefixLength) == 0;
}

std::string GetSecretKeyPath()
{
    std::string folder = GetRegistryFolder(RegRoot::CurrentUser);
    return folder.empty() ? folder : folder + "/" + kKeyFileName;
}

bool ProtectSecret(const char* plain, std::string* stored)
{
    if (!stored)
        return false;
    stored->clear();
    if (!plain)
        return false;
    if (!*plain)
        return true;
    SecretKey key;
    if (!LoadKey(key))
        return false;

    size_t length = std::strlen(plain);
    // Ten characters of plain text need 12 + 10 + 16 = 38 bytes.
    std::vector<unsigned char> sealed(kNonceSize + length + kTagSize);
    unsigned char* nonce = sealed.data();
    unsigned char* cipherText = nonce + kNonceSize;
    unsigned char* tag = cipherText + length;
    // Each call draws a new nonce, because GCM loses its protection when a nonce repeats under one
    // key. The same password therefore gives a different text each time.
    bool ok = RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    // The order matters: cipher, nonce length, then key and nonce. The tag can be fetched only
    // after the final step.
    ok = ok && context && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
         EVP_EncryptInit_ex(context, nullptr, nullptr, key.bytes, nonce) == 1 &&
         EVP_EncryptUpdate(context, cipherText, &written, reinterpret_cast<const unsigned char*>(plain),
                           static_cast<int>(length)) == 1 &&
         EVP_EncryptFinal_ex(context, cipherText + written, &finalWritten) == 1 &&
         static_cast<size_t>(written + finalWritten) == length &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        LogError("a password could not be protected", "cipher failure");
        return false;
    }
    // 38 sealed bytes give 4 * 13 = 52 characters; the extra one takes the terminating NUL of
    // EVP_EncodeBlock and is cut off by resize.
    std::string text(4 * ((sealed.size() + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), sealed.data(), static_cast<int>(sealed.size()));
    text.resize(static_cast<size_t>(n));
    *stored = kProtectedSecretPrefix + text;
    return true;
}

bool UnprotectSecret(const char* stored, std::string* plain)
{
    if (!plain)
        return false;
    plain->clear();
    if (!stored)
        return false;
    if (!IsProtectedSecret(stored)) {
        *plain = stored;
        return true;
    }
    const char* text = stored + kPrefixLength;
    size_t textLength = std::strlen(text);
    if (!IsBase64Text(text, textLength)) {
        LogError("a protected password is damaged", "not Base64");
        return false;
    }
    std::vector<unsigned char> sealed(textLength / 4 * 3);
    int decoded =
        EVP_DecodeBlock(sealed.data(), reinterpret_cast<const unsigned char*>(text), static_cast<int>(textLength));
    // EVP_DecodeBlock counts padding as zero bytes: 52 characters with one equals sign decode to
    // 39, and taking off 1 gives the real 38.
    size_t padding = (text[textLength - 1] == '=') + (text[textLength - 2] == '=');
    // The padding is added on the right instead of subtracted on the left, so the unsigned
    // arithmetic cannot wrap on a short text.
    if (decoded < 0 || static_cast<size_t>(decoded) < padding + kNonceSize + kTagSize) {
        LogError("a protected password is damaged", "too short");
        return false;
    }
    size_t sealedLength = static_cast<size_t>(decoded) - padding;
    SecretKey key;
    if (!LoadKey(key))
        return false;

    size_t length = sealedLength - kNonceSize - kTagSize;
    const unsigned char* nonce = sealed.data();
    const unsigned char* cipherText = nonce + kNonceSize;
    unsigned char* tag = sealed.data() + kNonceSize + length;
    // The spare byte keeps the buffer non-empty when the ciphertext has length 0.
    std::vector<unsigned char> out(length + 1);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    // The tag must be set before the final step, which checks it. Until that step succeeds the
    // bytes in out are unverified, so they reach plain only when ok is true.
    bool ok = context && EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(context, nullptr, nullptr, key.bytes, nonce) == 1 &&
              EVP_DecryptUpdate(context, out.data(), &written, cipherText, static_cast<int>(length)) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
              EVP_DecryptFinal_ex(context, out.data() + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(context);
    if (ok)
        plain->assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written + finalWritten));
    // Wiped on failure too, since a rejected text may already have been decrypted into the buffer.
    OPENSSL_cleanse(out.data(), out.size());
    if (!ok)
        LogError("a protected password cannot be read (another key, or a damaged text)", GetSecretKeyPath());
    return ok;
}
