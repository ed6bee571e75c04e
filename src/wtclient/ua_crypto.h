// The cryptography the secure channel needs, over OpenSSL 3's libcrypto: digests, HMAC and the
// P_SHA256 key derivation, AES-CBC without padding, RSA-OAEP (SHA-1) encryption in blocks, RSA
// PKCS#1 v1.5 SHA-256 signatures, and X.509 certificates (reading, thumbprints, the application URI,
// and making the station's own self-signed one). Every failure throws CryptoError; nothing here
// touches a socket or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace wtc {

struct CryptoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PkeyFree {
    void operator()(EVP_PKEY* k) const;
};
struct X509Free {
    void operator()(X509* x) const;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

std::string randomBytes(size_t n);
std::string sha1(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
// P_SHA256(secret, seed) of TLS 1.2 (RFC 5246 section 5), the first `length` bytes.
std::string pSha256(std::string_view secret, std::string_view seed, size_t length);

// AES-CBC over whole 16-byte blocks, no padding of its own; the key's size picks AES-128 or AES-256.
std::string aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain);
std::string aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher);

// RSA key size in bytes (the size of one cipher block and of one signature).
size_t rsaSize(const EVP_PKEY* key);
size_t rsaBits(const EVP_PKEY* key);
// RSA-OAEP with SHA-1 leaves this much room in each block for padding.
constexpr size_t kOaepSha1Overhead = 42;
// Encrypts plain block by block with the public key: rsaSize - 42 bytes in each block, the last
// one possibly shorter.
std::string rsaOaepEncrypt(const EVP_PKEY* key, std::string_view plain);
// Decrypts whole blocks of rsaSize with the private key; a block that does not decrypt throws.
std::string rsaOaepDecrypt(const EVP_PKEY* key, std::string_view cipher);
std::string rsaSha256Sign(const EVP_PKEY* key, std::string_view data);
bool rsaSha256Verify(const EVP_PKEY* key, std::string_view data, std::string_view signature);

// The first certificate of a DER blob (a certificate, or a chain of them one after the other), and
// how many bytes it takes.
Cert certificateFromDer(std::string_view der, size_t* used = nullptr);
// A certificate file's content, DER or PEM.
Cert certificateFromFile(std::string_view content);
std::string certificateDer(const X509* cert);
// The certificate's public key; the certificate keeps its own reference.
Pkey certificateKey(const X509* cert);
std::string certificateUri(const X509* cert);          // the subjectAltName URI, "" when none
std::string certificateCommonName(const X509* cert);    // "" when none
std::string certificateNotAfter(const X509* cert);      // "YYYY-MM-DD HH:MM:SS UTC"

Pkey privateKeyFromPem(std::string_view pem);
std::string privateKeyPem(const EVP_PKEY* key);

// A new RSA key pair and a self-signed application certificate for it: SHA-256, valid from a day
// ago for `years`, subject CN=commonName O=organization, subjectAltName URI=applicationUri and
// DNS=hostName, key usage and extended key usage as OPC UA application certificates carry them.
struct NewCertificate {
    Pkey key;
    Cert cert;
};
NewCertificate makeSelfSignedCertificate(int bits, const std::string& commonName, const std::string& organization,
                                         const std::string& applicationUri, const std::string& hostName, int years);

// Hexadecimal, upper case (thumbprints as OPC UA tools show them).
std::string hexUpper(std::string_view bytes);

// Overwrites a secret before its memory is given back.
void cleanse(std::string& secret);

}  // namespace wtc
