// The secure channel's message chunks, apart from any socket: the security policies the library
// speaks, the keys a channel derives from its two nonces, and the sealing (sign, pad, encrypt) and
// opening (decrypt, verify, strip) of one chunk.
//
//  - OpenSecureChannel chunks ("OPN") are secured with the two certificates' RSA keys: signed with
//    RSA PKCS#1 v1.5 SHA-256 by the sender, encrypted with RSA-OAEP (SHA-1) to the receiver,
//    whenever the mode is not None (Sign included).
//  - Every other chunk ("MSG", "CLO") is secured with the keys of the channel's token: HMAC-SHA256
//    in Sign mode, HMAC-SHA256 and AES-CBC in SignAndEncrypt.
//  - A chunk is opened only when all of it checks: its size field, its channel's policy and
//    certificates, its signature (verified before its padding is looked at), then its padding.
//    Anything else throws SecurityError (a DecodeError), and nothing of the chunk is returned.
//  - Nothing here allocates more than the chunk it is given could justify.
#pragma once

#include "ua_codec.h"
#include "ua_crypto.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wtc {

struct SecurityError : DecodeError {
    using DecodeError::DecodeError;
};

enum MessageSecurityMode : uint32_t { ModeInvalid = 0, ModeNone = 1, ModeSign = 2, ModeSignAndEncrypt = 3 };

const char* modeName(uint32_t mode);

struct SecurityPolicy {
    const char* name;
    const char* uri;
    size_t encryptionKeyLength;  // AES key bytes; 0 for None
    size_t signingKeyLength;     // HMAC-SHA256 key bytes; 0 for None
    size_t nonceLength;          // OpenSecureChannel nonces; 0 for None
    size_t minRsaBits;
    size_t maxRsaBits;
    // The policies that can secure a channel rank above None; of the two secure ones, the one with
    // the longer symmetric key ranks first.
    int rank;

    bool secure() const { return encryptionKeyLength > 0; }
};

extern const SecurityPolicy kPolicyNone;
extern const SecurityPolicy kPolicyBasic256Sha256;
extern const SecurityPolicy kPolicyAes128Sha256RsaOaep;

// The policies this library speaks, by URI or by their short name; nullptr for any other.
const SecurityPolicy* policyByUri(std::string_view uri);
const SecurityPolicy* policyByName(std::string_view name);
// Policies deprecated by the OPC Foundation (Basic128Rsa15, Basic256), which are refused by name.
bool deprecatedPolicy(std::string_view nameOrUri);

constexpr char kRsaSha256Uri[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr char kRsaOaepUri[] = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";

// One side's keys of a token: what it signs with, encrypts with, and the initialisation vector.
struct SymmetricKeys {
    std::string signing;
    std::string encrypting;
    std::string iv;
    void wipe();
};

// The keys of one security token, from the client's side: `local` secures what the client sends,
// `remote` opens what the server sends.
struct TokenKeys {
    uint32_t tokenId = 0;
    SymmetricKeys local;
    SymmetricKeys remote;
};

// Derives a token's keys from the OpenSecureChannel nonces (the client's keys from the server's
// nonce as secret and the client's as seed; the server's the other way round).
TokenKeys deriveClientKeys(const SecurityPolicy& policy, std::string_view clientNonce, std::string_view serverNonce);

// A chunk opened: its fields and its body (what follows the sequence header), checked.
struct OpenedChunk {
    std::string type;  // "OPN", "MSG", "CLO"
    char chunkType = 'F';
    uint32_t channelId = 0;
    AsymmetricHeader asymmetric;  // OPN
    uint32_t tokenId = 0;         // MSG, CLO
    uint32_t sequenceNumber = 0;
    uint32_t requestId = 0;
    std::string body;
};

// One side of an OpenSecureChannel exchange: its own key pair and certificate, and the peer's.
// With mode None (or policy None) the chunks travel as they are and the keys are not used.
struct AsymmetricSecurity {
    const SecurityPolicy* policy = &kPolicyNone;
    uint32_t mode = ModeNone;
    const EVP_PKEY* ownKey = nullptr;  // private
    std::string ownCertificate;        // DER
    const EVP_PKEY* peerKey = nullptr;  // public
    std::string peerCertificate;       // DER of the peer's certificate alone (its chain's first)

    bool secured() const { return policy->secure() && mode != ModeNone; }
};

// The chunk of an OpenSecureChannel message whose body (from its type id on) is `body`.
std::string sealAsymmetric(const AsymmetricSecurity& s, uint32_t channelId, uint32_t sequenceNumber,
                           uint32_t requestId, std::string_view body);
// Opens an "OPN" chunk from the peer. The sender's certificate must be the peer's, the thumbprint
// our own certificate's.
OpenedChunk openAsymmetric(const AsymmetricSecurity& s, std::string_view chunk);

struct SymmetricSecurity {
    const SecurityPolicy* policy = &kPolicyNone;
    uint32_t mode = ModeNone;

    bool secured() const { return policy->secure() && mode != ModeNone; }
};

// A "MSG" or "CLO" chunk secured with the sender's keys of the token.
std::string sealSymmetric(const SymmetricSecurity& s, const SymmetricKeys& keys, std::string_view type, char chunkType,
                          uint32_t channelId, uint32_t tokenId, uint32_t sequenceNumber, uint32_t requestId,
                          std::string_view body);
// Opens a "MSG" or "CLO" chunk; keysFor gives the peer's keys of a token, nullptr for a token the
// channel does not know (not used when the channel is not secured).
OpenedChunk openSymmetric(const SymmetricSecurity& s, const std::function<const SymmetricKeys*(uint32_t)>& keysFor,
                          std::string_view chunk);

// The certificate a DER blob starts with (a chain's first), as bytes; throws SecurityError when
// the blob does not start with a certificate.
std::string leafCertificate(std::string_view blob);

}  // namespace wtc
