/*
 * Wraps OpenSSL for the client's security work: AES-CBC without padding, key expansion over
 * HMAC-SHA256, RSA-OAEP with SHA-1 in key-sized blocks, RSA-SHA256 signatures, and loading,
 * inspecting and generating X.509 certificates and RSA keys. Failures go through raise, which
 * reads and then empties the OpenSSL error queue before throwing CryptoError, so a stale entry
 * never shows up in a later message. OpenSSL objects are held in unique_ptr handles whose deleters
 * call the matching free function, so an exception thrown midway still releases what was built.
 * Some scratch buffers that held secrets are wiped with OPENSSL_cleanse before release.
 */
#include "ua_crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

namespace wtc {

namespace {

// The error queue's oldest entry, then the queue emptied: an error never leaks into a later call.
[[noreturn]] void raise(const char* what)
{
    // Only the oldest queued error is reported; ERR_clear_error then drops any others.
    unsigned long e = ERR_get_error();
    std::string text = what;
    if (e) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += std::string(": ") + buf;
    }
    ERR_clear_error();
    throw CryptoError(text);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One deleter serves several OpenSSL types, with overload resolution picking the free function
// from the pointer type.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
    void operator()(X509_EXTENSION* x) const { X509_EXTENSION_free(x); }
    void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
    void operator()(BIGNUM* b) const { BN_free(b); }
};
template <class T>
using Own = std::unique_ptr<T, CtxFree>;

// The OpenSSL calls used here take non-const pointers; these casts let the public functions accept
// const handles.
EVP_PKEY* mut(const EVP_PKEY* k) { return const_cast<EVP_PKEY*>(k); }
X509* mut(const X509* x) { return const_cast<X509*>(x); }

std::string aesCbc(std::string_view key, std::string_view iv, std::string_view in, bool encrypt)
{
    // The key length picks the cipher: 16 bytes gives AES-128, 32 bytes AES-256, and any other
    // length throws.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : key.size() == 16 ? EVP_aes_128_cbc() : nullptr;
    if (!cipher) throw CryptoError("AES key of " + std::to_string(key.size()) + " bytes");
    if (iv.size() != 16) throw CryptoError("AES-CBC needs a 16-byte initialisation vector");
    if (in.size() % 16 != 0) throw CryptoError("AES-CBC data is not a whole number of blocks");
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        raise("AES-CBC set-up");
    // With padding off, the output is the same length as the input, which must be whole 16-byte
    // blocks as checked above.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The extra block is spare room for OpenSSL. The resize below trims the output to n + tail,
    // which with padding off equals in.size().
    std::string out(in.size() + 16, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, bytes(in), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        raise("AES-CBC");
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

void PkeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void X509Free::operator()(X509* x) const { X509_free(x); }

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    // n = 0 skips RAND_bytes and returns an empty string.
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        raise("random bytes");
    return out;
}

std::string sha1(std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) raise("SHA-1");
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), md, &len))
        raise("HMAC-SHA256");
    return std::string(reinterpret_cast<char*>(md), len);
}

// Each round derives A(i) = HMAC(secret, A(i-1)) and appends HMAC(secret, A(i) + seed), adding 32
// bytes, and the result is cut to length: 80 bytes takes three rounds, 96 bytes trimmed to 80. A
// length of 0 returns empty without hashing.
std::string pSha256(std::string_view secret, std::string_view seed, size_t length)
{
    std::string out;
    std::string a(seed);  // A(0)
    while (out.size() < length) {
        a = hmacSha256(secret, a);  // A(i)
        std::string block = a;
        block.append(seed);
        out += hmacSha256(secret, block);
    }
    out.resize(length);
    return out;
}

std::string aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain)
{
    return aesCbc(key, iv, plain, true);
}

std::string aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher)
{
    return aesCbc(key, iv, cipher, false);
}

size_t rsaSize(const EVP_PKEY* key)
{
    // For RSA this is the modulus in bytes, the size of every ciphertext and signature: 256 for a
    // 2048-bit key.
    int n = EVP_PKEY_get_size(key);
    if (n <= 0) throw CryptoError("key without a size");
    return static_cast<size_t>(n);
}

size_t rsaBits(const EVP_PKEY* key)
{
    // Returns 0 for a non-RSA key instead of throwing, so one check covers both key type and size.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
    int n = EVP_PKEY_get_bits(key);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string rsaOaepEncrypt(const EVP_PKEY* key, std::string_view plain)
{
    // Each piece of at most blockIn plain bytes becomes one ciphertext of exactly blockOut bytes;
    // kOaepSha1Overhead is what OAEP with SHA-1 adds to each piece.
    const size_t blockOut = rsaSize(key);
    if (blockOut <= kOaepSha1Overhead) throw CryptoError("RSA key too small for OAEP");
    const size_t blockIn = blockOut - kOaepSha1Overhead;
    if (plain.empty()) throw CryptoError("nothing to encrypt");
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(mut(key), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1)
        raise("RSA-OAEP set-up");
    std::string out;
    // Reserves ceil(plain / blockIn) full blocks.
    out.reserve((plain.size() + blockIn - 1) / blockIn * blockOut);
    std::string block(blockOut, '\0');
    for (size_t at = 0; at < plain.size(); at += blockIn) {
        size_t len = blockOut;
        std::string_view part = plain.substr(at, blockIn);
        // Any block whose output is not exactly the modulus size is a failure, which keeps the
        // ciphertext whole blocks, as rsaOaepDecrypt requires.
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &len, bytes(part),
                             part.size()) != 1 ||
            len != blockOut)
            raise("RSA-OAEP encryption");
        out += block;
    }
    return out;
}

std::string rsaOaepDecrypt(const EVP_PKEY* key, std::string_view cipher)
{
    const size_t blockIn = rsaSize(key);
    // The ciphertext must be whole modulus-sized blocks, as rsaOaepEncrypt writes them; empty
    // input is rejected.
    if (cipher.empty() || cipher.size() % blockIn != 0)
        throw CryptoError("RSA cipher text is not a whole number of blocks");
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(mut(key), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1)
        raise("RSA-OAEP set-up");
    std::string out;
    std::string block(blockIn, '\0');
    for (size_t at = 0; at < cipher.size(); at += blockIn) {
        size_t len = blockIn;
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &len,
                             bytes(cipher.substr(at, blockIn)), blockIn) != 1)
            raise("RSA-OAEP decryption");
        // Each block yields its own number of plain bytes, appended in order.
        out.append(block, 0, len);
    }
    // Wipes the last plaintext block from the scratch buffer; out still holds the whole plain text
    // for the caller.
    OPENSSL_cleanse(block.data(), block.size());
    return out;
}

std::string rsaSha256Sign(const EVP_PKEY* key, std::string_view data)
{
    Own<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    size_t len = 0;
    // The first EVP_DigestSign, with a null buffer, only reports the largest signature length. The
    // second call signs, and len then holds the actual length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, mut(key)) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, bytes(data), data.size()) != 1)
        raise("RSA-SHA256 signature set-up");
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(data), data.size()) != 1)
        raise("RSA-SHA256 signature");
    sig.resize(len);
    return sig;
}

bool rsaSha256Verify(const EVP_PKEY* key, std::string_view data, std::string_view signature)
{
    Own<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, mut(key)) != 1)
        raise("RSA-SHA256 verification set-up");
    int ok = EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(data), data.size());
    ERR_clear_error();  // a bad signature is an answer, not an error to keep
    // Any result other than 1 counts as not verified, including a malformed signature.
    return ok == 1;
}

Cert certificateFromDer(std::string_view der, size_t* used)
{
    const unsigned char* p = bytes(der);
    Cert c(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!c) raise("certificate does not decode");
    // d2i_X509 advances p past the certificate it read, so used tells a caller where a following
    // certificate in a chain begins.
    if (used) *used = static_cast<size_t>(p - bytes(der));
    return c;
}

Cert certificateFromFile(std::string_view content)
{
    // PEM is recognised by its header anywhere in the content, and only the first certificate is
    // read. Any other content must be exactly one DER certificate with nothing after it.
    if (content.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        Own<BIO> bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        Cert c(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!c) raise("PEM certificate does not decode");
        return c;
    }
    size_t used = 0;
    Cert c = certificateFromDer(content, &used);
    if (used != content.size()) throw CryptoError("bytes after the certificate");
    return c;
}

std::string certificateDer(const X509* cert)
{
    unsigned char* buf = nullptr;
    // With buf null, i2d_X509 allocates the output; it is copied into a string, then freed with
    // OPENSSL_free.
    int n = i2d_X509(cert, &buf);
    if (n <= 0) raise("certificate does not encode");
    std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    return out;
}

Pkey certificateKey(const X509* cert)
{
    // X509_get_pubkey returns a new reference, so the Pkey owns it and frees it independently of
    // the certificate.
    Pkey k(X509_get_pubkey(mut(cert)));
    if (!k) raise("certificate without a public key");
    return k;
}

std::string certificateUri(const X509* cert)
{
    Own<GENERAL_NAMES> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return {};
    // Only the first URI in the subject alternative names is returned. A certificate without that
    // extension, or without a URI in it, gives an empty string.
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
        if (g->type != GEN_URI) continue;
        const ASN1_IA5STRING* s = g->d.uniformResourceIdentifier;
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<size_t>(ASN1_STRING_length(s)));
    }
    return {};
}

std::string certificateCommonName(const X509* cert)
{
    const X509_NAME* name = X509_get_subject_name(cert);
    int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0) return {};
    const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    // The entry may be any ASN.1 string type; the conversion yields UTF-8 in a buffer this
    // function frees. A failed conversion clears the error and gives an empty string.
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) {
        ERR_clear_error();
        return {};
    }
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

std::string certificateNotAfter(const X509* cert)
{
    tm t{};
    // An unreadable time gives '?', and the error is cleared so it does not attach to a later
    // raise.
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t) != 1) {
        ERR_clear_error();
        return "?";
    }
    char buf[32];
    // The formatted text is 23 characters, well within the 32-byte buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &t);
    return buf;
}

Pkey privateKeyFromPem(std::string_view pem)
{
    Own<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey k(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!k) raise("private key does not decode");
    return k;
}

std::string privateKeyPem(const EVP_PKEY* key)
{
    Own<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        raise("private key does not encode");
    char* data = nullptr;
    // The memory BIO still owns data, so the text is copied out and then wiped in the BIO before
    // it is freed. The returned string is not wiped; cleanse can do that later.
    long n = BIO_get_mem_data(bio.get(), &data);
    std::string out(data, static_cast<size_t>(n));
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    return out;
}

NewCertificate makeSelfSignedCertificate(int bits, const std::string& commonName, const std::string& organization,
                                         const std::string& applicationUri, const std::string& hostName, int years)
{
    NewCertificate out;
    // bits is the RSA modulus size.
    out.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!out.key) raise("RSA key generation");
    out.cert.reset(X509_new());
    X509* x = out.cert.get();
    if (!x || X509_set_version(x, X509_VERSION_3) != 1) raise("certificate");

    // A random positive serial number of 16 bytes, as certificate authorities make them.
    std::string serial = randomBytes(16);
    // Clearing the top bit of the first byte keeps the big-endian serial positive.
    serial[0] = static_cast<char>(serial[0] & 0x7F);
    Own<BIGNUM> bn(BN_bin2bn(bytes(serial), static_cast<int>(serial.size()), nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x))) raise("certificate serial number");

    // From a day ago, so that a peer whose clock is a little behind accepts it.
    if (!X509_gmtime_adj(X509_getm_notBefore(x), -86400L) ||
        !X509_time_adj_ex(X509_getm_notAfter(x), 365 * years, 0, nullptr))
        raise("certificate validity");

    // The same name becomes both subject and issuer, making the certificate self-issued. The new
    // public key is set before signing.
    Own<X509_NAME> name(X509_NAME_new());
    if (!name ||
        X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                   bytes(commonName), static_cast<int>(commonName.size()), -1, 0) != 1 ||
        X509_NAME_add_entry_by_NID(name.get(), NID_organizationName, MBSTRING_UTF8,
                                   bytes(organization), static_cast<int>(organization.size()), -1, 0) != 1 ||
        X509_set_subject_name(x, name.get()) != 1 || X509_set_issuer_name(x, name.get()) != 1 ||
        X509_set_pubkey(x, out.key.get()) != 1)
        raise("certificate subject");

    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // Issuer and subject are both x, so extensions that read the issuer take their data from this
    // certificate.
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    const std::string altName = "URI:" + applicationUri + ",DNS:" + hostName;
    // The authority key identifier comes after the subject key identifier, so the key id it copies
    // from the issuer, here the same certificate, is already present.
    const std::pair<int, std::string> extensions[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign"},
        {NID_ext_key_usage, "critical,serverAuth,clientAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
        {NID_subject_alt_name, altName},
    };
    for (const auto& [nid, value] : extensions) {
        // Each value is parsed from OpenSSL configuration syntax; a failure on any one throws
        // before signing.
        Own<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str()));
        if (!ext || X509_add_ext(x, ext.get(), -1) != 1) raise("certificate extension");
    }
    // Signing comes last, since a change to the certificate after it would not be covered by the
    // signature.
    if (X509_sign(x, out.key.get(), EVP_sha256()) <= 0) raise("certificate signature");
    return out;
}

std::string hexUpper(std::string_view b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(b.size() * 2);
    for (unsigned char c : b) {
        // Two uppercase digits per byte, high nibble first: the bytes 0A FF give 0AFF.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

void cleanse(std::string& secret)
{
    // Wipes the bytes, then empties the string; an empty string is only cleared.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace wtc
