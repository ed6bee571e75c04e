/*
 * Keeps the station's certificate store under one root folder: own/ holds its certificate and
 * private key, trusted/certs the servers it accepts, rejected/certs the servers it has refused.
 * own() makes the folders, takes a lock, and either loads and cross-checks the key pair or makes a
 * new self-signed pair and writes it. trusted() compares a server's DER byte for byte with each
 * trusted file, and reject() files an unknown one; list, move and addTrusted serve the
 * administrator's tool. Every write goes through a temporary name and a rename, and when root runs
 * this, new files and folders are given to the owner of the folder they belong to. Failures throw
 * PkiError.
 */
#include "ua_pki.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wtc {

namespace {

constexpr char kOwnName[] = "prodauto";
// The limit for every certificate and key file read here: 64 KiB.
constexpr size_t kMaxCertificateFile = 64 * 1024;
constexpr int kOwnKeyBits = 2048;
constexpr int kOwnYears = 10;

// Must run straight after the failing call, before anything else can change errno; readFile builds
// the text before close for this reason.
std::string errnoText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// A file's content, at most `limit` bytes; throws when it cannot be read or is larger.
std::string readFile(const std::string& path, size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PkiError(errnoText("cannot read", path));
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string e = errnoText("cannot read", path);
            ::close(fd);
            throw PkiError(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Checked after each chunk, so a file of exactly `limit` bytes passes and a larger one is
        // refused without being read to its end.
        if (out.size() > limit) {
            ::close(fd);
            throw PkiError(path + " is larger than a certificate file can be");
        }
    }
    ::close(fd);
    return out;
}

// When root runs this (the administrator's tool) inside a folder that belongs to the station's
// user, what it makes must stay the station's: it reads and writes these folders itself.
void sameOwnerAs(const std::string& path, const struct stat& folder)
{
    // Acts only when the effective user is root and the folder is not root's; a failing lchown is
    // ignored, and lchown changes a link itself, not what it points to.
    if (::geteuid() == 0 && (folder.st_uid != 0 || folder.st_gid != 0))
        (void)!::lchown(path.c_str(), folder.st_uid, folder.st_gid);
}

// Writes a file whole under a temporary name and renames it into place, so that a reader never
// sees half of it; `mode` is the file's, whatever the umask.
void writeFile(const std::string& path, std::string_view content, mode_t mode)
{
    // A stale temporary file is removed first because O_EXCL refuses any existing file or link at
    // that name.
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw PkiError(errnoText("cannot write", tmp));
    // open's mode is cut by the umask; fchmod sets `mode` exactly.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The content is forced to disk before the rename, so the final name never points at an
    // unwritten file; the rename replaces an existing file at `path` in one step.
    ok = ok && ::fsync(fd) == 0;
    std::string e = ok ? std::string() : errnoText("cannot write", tmp);
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errnoText("cannot rename into", path);
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        throw PkiError(e);
    }
    struct stat parent{};
    // If the parent cannot be stat'ed the file keeps the current user as owner, without an error.
    if (::stat(fs::path(path).parent_path().c_str(), &parent) == 0) sameOwnerAs(path, parent);
}

std::string hostName()
{
    char buf[256] = {};
    // The last byte stays zero, so a truncated name is still terminated; a failure or an empty
    // name gives "localhost".
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
    std::string h;
    // Anything but letters, digits, '-' and '.' becomes '-', e.g. "my host_1" gives "my-host-1".
    for (char c : std::string(buf))
        h.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '-');
    return h;
}

bool hexDigits(std::string_view s)
{
    // An empty string does not count as hexadecimal.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// An exclusive lock on the own/ folder while the certificate is read or made, so that two stations
// starting together on one computer make one certificate, not two.
class OwnLock {
public:
    // The lock file is made if missing; flock waits as long as another holder keeps it and is
    // retried after a signal. Closing the descriptor in the destructor releases the lock.
    explicit OwnLock(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw PkiError(errnoText("cannot open", path));
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw PkiError(errnoText("cannot lock", path));
    }
    ~OwnLock() { ::close(fd_); }
    OwnLock(const OwnLock&) = delete;
    OwnLock& operator=(const OwnLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

// Trailing slashes are dropped so folder() joins with one slash, e.g. "pki//" becomes "pki"; a
// lone "/" stays.
Pki::Pki(std::string root) : root_(std::move(root))
{
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string Pki::folder(std::string_view which) const { return root_ + "/" + std::string(which); }

// Safe to call each time: folders that already exist are accepted as they are, and only folders
// made here are given the root's owner.
void Pki::makeFolders() const
{
    struct stat rootStat{};
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec || ::stat(root_.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        throw PkiError("cannot make the PKI folder " + root_ + (ec ? ": " + ec.message() : std::string()));
    for (const char* sub : {"own", "own/certs", "own/private", "trusted", "trusted/certs", "rejected", "rejected/certs"}) {
        const std::string p = folder(sub);
        // Permissions asked of mkdir are cut by the umask, hence the chmod of the private folder
        // afterwards.
        if (::mkdir(p.c_str(), std::strcmp(sub, "own/private") == 0 ? 0700 : 0755) == 0)
            sameOwnerAs(p, rootStat);
        else if (errno != EEXIST)
            throw PkiError(errnoText("cannot make", p));
    }
    // The private key's folder is the station's alone, whoever made it.
    ::chmod(folder("own/private").c_str(), 0700);
}

Pki::Own Pki::own() const
{
    // Folders first, since the lock file lives in own/; the lock is then held until own() returns,
    // over the whole read or make.
    makeFolders();
    const std::string lockPath = folder("own/.lock");
    OwnLock lock(lockPath);
    struct stat ownStat{};
    if (::stat(folder("own").c_str(), &ownStat) == 0) sameOwnerAs(lockPath, ownStat);
    const std::string certPath = folder("own/certs") + "/" + kOwnName + ".der";
    const std::string keyPath = folder("own/private") + "/" + kOwnName + ".pem";
    const bool haveCert = ::access(certPath.c_str(), F_OK) == 0;
    const bool haveKey = ::access(keyPath.c_str(), F_OK) == 0;

    Own o;
    o.certificatePath = certPath;
    // A key without a certificate is not an error: the else branch overwrites it with a new pair.
    if (haveCert && !haveKey)
        throw PkiError("the station's certificate " + certPath + " has no private key in " + folder("own/private") +
                       "; remove the certificate to have a new one made (and give it to the servers again)");
    if (haveCert) {
        ::chmod(keyPath.c_str(), 0600);
        std::string pem = readFile(keyPath, kMaxCertificateFile);
        try {
            o.key = privateKeyFromPem(pem);
            o.cert = certificateFromFile(readFile(certPath, kMaxCertificateFile));
        } catch (const CryptoError& e) {
            // The key's text is wiped on both the failing and the succeeding path.
            cleanse(pem);
            throw PkiError("the station's certificate or key in " + root_ + " cannot be read: " + e.what());
        }
        cleanse(pem);
        Pkey certKey = certificateKey(o.cert.get());
        // EVP_PKEY_eq gives 1 only for the same public key; any other result, errors included, is
        // refused.
        if (EVP_PKEY_eq(certKey.get(), o.key.get()) != 1)
            throw PkiError("the station's private key does not belong to its certificate " + certPath);
    } else {
        // No certificate yet (a key alone was never given to anyone): a new pair.
        const std::string host = hostName();
        // E.g. host "plc-1" gives CN "prodauto@plc-1" and application URI "urn:plc-1:prodauto".
        NewCertificate n = makeSelfSignedCertificate(kOwnKeyBits, std::string(kOwnName) + "@" + host, kOwnName,
                                                     "urn:" + host + ":" + kOwnName, host, kOwnYears);
        std::string pem = privateKeyPem(n.key.get());
        // Key before certificate: if the certificate write fails, the next call finds a key alone
        // and makes a new pair, whereas the other order could leave a certificate without a key,
        // which own() refuses.
        writeFile(keyPath, pem, 0600);
        cleanse(pem);
        writeFile(certPath, certificateDer(n.cert.get()), 0644);
        o.key = std::move(n.key);
        o.cert = std::move(n.cert);
    }
    // Taken from the parsed certificate, so a PEM file on disk still yields DER here.
    o.der = certificateDer(o.cert.get());
    o.applicationUri = certificateUri(o.cert.get());
    // Applies to a loaded certificate as much as to a new one.
    if (o.applicationUri.empty())
        throw PkiError("the station's certificate " + certPath + " has no application URI in its subjectAltName");
    return o;
}

bool Pki::trusted(std::string_view der) const
{
    std::error_code ec;
    // The error_code form means a missing folder gives no entries and the answer false, not an
    // exception.
    for (const auto& f : fs::directory_iterator(folder("trusted/certs"), ec)) {
        if (!f.is_regular_file(ec)) continue;
        try {
            Cert c = certificateFromFile(readFile(f.path().string(), kMaxCertificateFile));
            if (certificateDer(c.get()) == der) return true;
        } catch (const std::exception&) {
            // A file that is no certificate trusts nobody; `prodauto-opc list` shows it.
        }
    }
    return false;
}

// The same certificate always gets the same name: its common name with other characters as '_', at
// most 64 of them, then the SHA-1 of der, e.g. "My Server [<40 hex digits>].der".
std::string Pki::fileName(const X509* cert, std::string_view der)
{
    std::string name;
    for (char c : certificateCommonName(cert)) {
        if (name.size() >= 64) break;
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '@' || c == '-'
                           ? c : '_');
    }
    if (name.empty()) name = "certificate";
    // A leading '.' or '-' is replaced so the file is neither hidden nor read as a command option.
    if (name.front() == '.' || name.front() == '-') name.front() = '_';
    return name + " [" + hexUpper(sha1(der)) + "].der";
}

std::string Pki::reject(std::string_view der) const
{
    makeFolders();
    // A blob that does not parse throws CryptoError from here; der itself is written unchanged.
    Cert c = certificateFromDer(der);
    const std::string name = fileName(c.get(), der);
    const std::string path = folder("rejected/certs") + "/" + name;
    // A server rejected again makes no second copy, since the same der gives the same name.
    if (::access(path.c_str(), F_OK) != 0) writeFile(path, der, 0644);
    return name;
}

// Folders come in the order own, trusted, rejected, each sorted by file name; a file that cannot
// be read is still listed, with its error in problem.
std::vector<Pki::Entry> Pki::list() const
{
    std::vector<Entry> out;
    for (const char* which : {"own", "trusted", "rejected"}) {
        std::vector<Entry> here;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(folder(std::string(which) + "/certs"), ec)) {
            if (!f.is_regular_file(ec)) continue;
            const std::string name = f.path().filename().string();
            // Temporary files of a write in progress are left out.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp") continue;
            Entry e;
            e.folder = which;
            e.name = name;
            try {
                Cert c = certificateFromFile(readFile(f.path().string(), kMaxCertificateFile));
                const std::string der = certificateDer(c.get());
                e.commonName = certificateCommonName(c.get());
                e.applicationUri = certificateUri(c.get());
                e.notAfter = certificateNotAfter(c.get());
                e.thumbprint = hexUpper(sha1(der));
            } catch (const std::exception& x) {
                e.problem = x.what();
            }
            here.push_back(std::move(e));
        }
        std::sort(here.begin(), here.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        out.insert(out.end(), here.begin(), here.end());
    }
    return out;
}

std::string Pki::move(std::string_view name, std::string_view from, std::string_view to) const
{
    makeFolders();
    if (name.empty()) throw PkiError("no certificate named");
    std::vector<Entry> candidates;
    for (Entry& e : list()) {
        if (e.folder != from) continue;
        // A name matches exactly or without its ".der" or ".pem"; a thumbprint matches by a prefix
        // of at least 8 hex digits in any case. An entry with a problem has no thumbprint and
        // matches only by name.
        const bool byName = e.name == name || e.name == std::string(name) + ".der" || e.name == std::string(name) + ".pem";
        const bool byThumbprint = name.size() >= 8 && hexDigits(name) && startsWithNoCase(e.thumbprint, name);
        if (byName || byThumbprint) candidates.push_back(std::move(e));
    }
    const std::string source = folder(std::string(from) + "/certs");
    if (candidates.empty()) throw PkiError("no certificate " + std::string(name) + " in " + source);
    // A prefix matching several files is refused rather than moving one at random.
    if (candidates.size() > 1)
        throw PkiError(std::string(name) + " names " + std::to_string(candidates.size()) + " certificates in " + source +
                       "; give the whole file name");
    const std::string src = source + "/" + candidates[0].name;
    const std::string dst = folder(std::string(to) + "/certs") + "/" + candidates[0].name;
    // The file keeps its name in the target folder, and a file of that name already there is
    // replaced.
    if (::rename(src.c_str(), dst.c_str()) != 0) throw PkiError(errnoText("cannot move " + src + " to", dst));
    return dst;
}

std::string Pki::addTrusted(std::string_view content) const
{
    makeFolders();
    Cert c;
    try {
        // DER or PEM is accepted and stored as DER under fileName's name, replacing a file of that
        // name; only a parse failure is turned into "not a certificate", while write errors pass
        // through as they are.
        c = certificateFromFile(content);
    } catch (const CryptoError& e) {
        throw PkiError(std::string("not a certificate: ") + e.what());
    }
    const std::string der = certificateDer(c.get());
    const std::string path = folder("trusted/certs") + "/" + fileName(c.get(), der);
    writeFile(path, der, 0644);
    return path;
}

}  // namespace wtc
