/*
 * Turns one OPC UA secure-channel chunk into bytes and back, with no socket involved. OPN chunks
 * carry an asymmetric header, then the sequence header and body, padding and an RSA signature, and
 * once secured everything after the header is RSA-OAEP encrypted. MSG and CLO chunks carry a token
 * id, are signed with HMAC-SHA256 and, in SignAndEncrypt, AES-CBC encrypted. Each open function
 * parses the shared 12-byte header with head(), checks the chunk's type, and verifies the
 * signature over header and plain text before it strips padding and splits off the sequence
 * header. The only shared state is the constant policy table that the lookup functions search.
 */
#include "ua_secure.h"

#include <openssl/crypto.h>

namespace wtc {

// Fields follow SecurityPolicy's order: name, URI, AES key, HMAC key and nonce bytes, RSA bit
// limits, rank. The zero key lengths make secure() false for None.
const SecurityPolicy kPolicyNone = {"None", "http://opcfoundation.org/UA/SecurityPolicy#None", 0, 0, 0, 0, 0, 0};
const SecurityPolicy kPolicyBasic256Sha256 = {
    "Basic256Sha256", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", 32, 32, 32, 2048, 4096, 2};
const SecurityPolicy kPolicyAes128Sha256RsaOaep = {
    "Aes128_Sha256_RsaOaep", "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", 16, 32, 32, 2048,
    4096, 1};

namespace {

// The order searched by policyByUri and policyByName; a policy not listed here is found by
// neither.
const SecurityPolicy* const kPolicies[] = {&kPolicyNone, &kPolicyBasic256Sha256, &kPolicyAes128Sha256RsaOaep};

// Sequence number and request id, two UInt32.
constexpr size_t kSequenceHeader = 8;
// Type, chunk type, size, channel id and token id: four 4-byte fields.
constexpr size_t kSymmetricHeader = 16;  // message header and token id
constexpr size_t kHmacSize = 32;
// Also the length of the IV cut from the derived key material.
constexpr size_t kAesBlock = 16;

struct ChunkHead {
    std::string type;
    char chunkType = 'F';
    uint32_t channelId = 0;
};

// Reads the 12-byte message header through d, which must stand at the chunk's first byte. The type
// bytes are taken from the chunk directly and skipped in d, and d is left after the channel id for
// the caller's next field.
ChunkHead head(Decoder& d, std::string_view chunk)
{
    if (chunk.size() < 12) throw SecurityError("chunk shorter than its header");
    ChunkHead h;
    h.type.assign(chunk.substr(0, 3));
    h.chunkType = chunk[3];
    d.skip(4);
    // The size field must equal the whole given chunk, so a truncated buffer or two chunks passed
    // together are refused.
    if (d.u32() != chunk.size()) throw SecurityError("chunk size field does not match the chunk");
    if (h.chunkType != 'F' && h.chunkType != 'C' && h.chunkType != 'A') throw SecurityError("bad chunk type");
    h.channelId = d.u32();
    return h;
}

// Callers check that content holds at least the 8-byte sequence header. The body is copied out, so
// the source buffer may be cleansed afterwards.
void sequenceAndBody(std::string_view content, OpenedChunk& c)
{
    Decoder d(content);
    c.sequenceNumber = d.u32();
    c.requestId = d.u32();
    c.body.assign(content.substr(kSequenceHeader));
}

// The content of a chunk without its padding: `data` ends with PaddingSize, the padding bytes and,
// when `extra`, ExtraPaddingSize. Every padding byte holds PaddingSize's value.
std::string_view stripPadding(std::string_view data, bool extra)
{
    // The count takes one byte, or two when extra, with the high byte last.
    const size_t sizeBytes = extra ? 2 : 1;
    if (data.size() < sizeBytes) throw SecurityError("chunk too short for its padding");
    const auto at = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    const size_t low = at(data.size() - sizeBytes);
    const size_t count = low + (extra ? static_cast<size_t>(at(data.size() - 1)) << 8 : 0);
    // Refuses a count that would put PaddingSize before the data's start, so start below cannot
    // wrap.
    if (count + sizeBytes > data.size()) throw SecurityError("padding longer than the chunk");
    // Example without extra: 20 bytes ending 03 03 03 03 give count 3 and start 16; bytes 16 to 19
    // are checked and the first 16 returned.
    const size_t start = data.size() - sizeBytes - count;  // where PaddingSize stands
    // Checks count + 1 bytes, PaddingSize and the padding itself; with extra only the low byte is
    // repeated in them.
    for (size_t i = start; i <= start + count; ++i)
        if (at(i) != low) throw SecurityError("malformed padding");
    return data.substr(0, start);
}

// Writes the PaddingSize byte and count padding bytes, all holding the count's low byte, then the
// high byte when extra. A count of 0 still appends one byte, which stripPadding reads back as
// empty padding.
void appendPadding(std::string& plain, size_t count, bool extra)
{
    const char low = static_cast<char>(count & 0xFF);
    plain.append(count + 1, low);
    if (extra) plain.push_back(static_cast<char>(count >> 8));
}

// The plain text of any chunk before padding: sequence number, request id, then the body.
std::string sequenceHeader(uint32_t sequenceNumber, uint32_t requestId, std::string_view body)
{
    Encoder e;
    e.buf.reserve(kSequenceHeader + body.size());
    e.u32(sequenceNumber);
    e.u32(requestId);
    e.buf.append(body);
    return std::move(e.buf);
}

}  // namespace

// Used for trace text; any value outside the enum gives "?".
const char* modeName(uint32_t mode)
{
    switch (mode) {
    case ModeNone: return "None";
    case ModeSign: return "Sign";
    case ModeSignAndEncrypt: return "SignAndEncrypt";
    default: return "?";
    }
}

const SecurityPolicy* policyByUri(std::string_view uri)
{
    for (const SecurityPolicy* p : kPolicies)
        if (uri == p->uri) return p;
    return nullptr;
}

const SecurityPolicy* policyByName(std::string_view name)
{
    for (const SecurityPolicy* p : kPolicies)
        if (name == p->name) return p;
    return nullptr;
}

// Accepts a short name or a full URI by comparing only what follows the last '#':
// "...SecurityPolicy#Basic256" matches, while "Basic256Sha256" does not, since the comparison is
// exact.
bool deprecatedPolicy(std::string_view s)
{
    size_t hash = s.rfind('#');
    std::string_view name = hash == std::string_view::npos ? s : s.substr(hash + 1);
    return name == "Basic128Rsa15" || name == "Basic256";
}

void SymmetricKeys::wipe()
{
    cleanse(signing);
    cleanse(encrypting);
    cleanse(iv);
}

// One pSha256 call per side yields signing key, encryption key and IV in that order: 32 + 32 + 16
// = 80 bytes for Basic256Sha256, 32 + 16 + 16 = 64 for Aes128_Sha256_RsaOaep. tokenId stays 0 for
// the caller to set.
TokenKeys deriveClientKeys(const SecurityPolicy& p, std::string_view clientNonce, std::string_view serverNonce)
{
    const size_t sig = p.signingKeyLength, enc = p.encryptionKeyLength, total = sig + enc + kAesBlock;
    // Takes the material by value and cleanses that copy once the three keys are cut from it.
    auto split = [&](std::string material) {
        SymmetricKeys k{material.substr(0, sig), material.substr(sig, enc), material.substr(sig + enc, kAesBlock)};
        cleanse(material);
        return k;
    };
    TokenKeys t;
    t.local = split(pSha256(serverNonce, clientNonce, total));
    t.remote = split(pSha256(clientNonce, serverNonce, total));
    return t;
}

// certificateFromDer reports how many bytes the first certificate used; only that prefix is kept,
// dropping any chain that follows. Its CryptoError is rethrown as SecurityError, so callers see a
// single error kind.
std::string leafCertificate(std::string_view blob)
{
    try {
        size_t used = 0;
        certificateFromDer(blob, &used);
        return std::string(blob.substr(0, used));
    } catch (const CryptoError& e) {
        throw SecurityError(std::string("certificate: ") + e.what());
    }
}

// ---------------------------------------------------------------- OpenSecureChannel chunks

std::string sealAsymmetric(const AsymmetricSecurity& s, uint32_t channelId, uint32_t sequenceNumber,
                           uint32_t requestId, std::string_view body)
{
    Encoder e;
    // The chunk is always final ('F'); its size field is written as 0 and patched at byte 4 once
    // the length is known.
    e.buf = "OPNF";
    e.u32(0);
    e.u32(channelId);
    e.string(s.policy->uri);
    if (!s.secured()) {
        // A length of -1 marks each of these ByteStrings as null.
        e.i32(-1);  // sender certificate
        e.i32(-1);  // receiver thumbprint
        e.buf += sequenceHeader(sequenceNumber, requestId, body);
        e.patchU32(4, static_cast<uint32_t>(e.buf.size()));
        return std::move(e.buf);
    }
    e.byteString(s.ownCertificate);
    e.byteString(sha1(s.peerCertificate));
    // Everything up to here is signed but sent unencrypted.
    const size_t headerSize = e.buf.size();

    // The signature is as long as the station's RSA modulus and each cipher block as long as the
    // server's; OAEP leaves plainBlock bytes of each block for plain text.
    const size_t signatureSize = rsaSize(s.ownKey);
    const size_t cipherBlock = rsaSize(s.peerKey);
    if (cipherBlock <= kOaepSha1Overhead) throw CryptoError("the server's key is too small");
    const size_t plainBlock = cipherBlock - kOaepSha1Overhead;
    const bool extra = cipherBlock > 256;  // a key above 2048 bits needs a second padding size byte

    std::string plain = sequenceHeader(sequenceNumber, requestId, body);
    const size_t unpadded = plain.size() + (extra ? 2 : 1) + signatureSize;
    // Pads so that plain text, size bytes and signature fill whole OAEP blocks: with a plainBlock
    // of 200 and unpadded 450, 450 % 200 = 50 gives 150 padding bytes and 600 bytes, three blocks.
    // An exact fit pads 0.
    const size_t padding = (plainBlock - unpadded % plainBlock) % plainBlock;
    appendPadding(plain, padding, extra);
    // Divides exactly, since appendPadding adds the padding plus the size bytes that unpadded
    // already counted.
    const size_t blocks = (plain.size() + signatureSize) / plainBlock;
    // The size must be final before signing, because the signature covers the header. Each plain
    // block becomes one cipherBlock of ciphertext.
    e.patchU32(4, static_cast<uint32_t>(headerSize + blocks * cipherBlock));

    // The signature covers the headers as sent and the plain text with its padding.
    std::string signedPart = e.buf;
    signedPart += plain;
    // The signature is appended to the plain text and encrypted with it, so the receiver must
    // decrypt before it can verify.
    plain += rsaSha256Sign(s.ownKey, signedPart);
    e.buf += rsaOaepEncrypt(s.peerKey, plain);
    cleanse(plain);
    return std::move(e.buf);
}

OpenedChunk openAsymmetric(const AsymmetricSecurity& s, std::string_view chunk)
{
    // Mirrors sealAsymmetric; every failed check throws SecurityError before anything of the chunk
    // is returned.
    Decoder d(chunk);
    ChunkHead h = head(d, chunk);
    if (h.type != "OPN") throw SecurityError("not an OpenSecureChannel chunk");
    OpenedChunk c;
    c.type = h.type;
    c.chunkType = h.chunkType;
    c.channelId = h.channelId;
    c.asymmetric = d.asymmetricHeader();
    // An answer under another policy than the channel's is refused, even on an unsecured channel.
    if (c.asymmetric.policyUri != s.policy->uri) throw SecurityError("answer under another security policy");
    // headerSize ends at the asymmetric header: what precedes it travels in clear and is signed,
    // the rest is encrypted.
    const size_t headerSize = d.position();
    if (!s.secured()) {
        if (d.remaining() < kSequenceHeader) throw SecurityError("chunk ends before its sequence header");
        sequenceAndBody(chunk.substr(headerSize), c);
        return c;
    }

    // Only the leaf is compared, so a server that sends its chain still matches the single
    // certificate stored for it.
    if (leafCertificate(c.asymmetric.senderCertificate) != s.peerCertificate)
        throw SecurityError("answer signed with another certificate than the server's");
    if (c.asymmetric.receiverThumbprint != sha1(s.ownCertificate))
        throw SecurityError("answer encrypted for another certificate than the station's");

    std::string plain;
    try {
        plain = rsaOaepDecrypt(s.ownKey, chunk.substr(headerSize));
    } catch (const CryptoError& e) {
        throw SecurityError(std::string("answer does not decrypt: ") + e.what());
    }
    // The server signs with its own key, so the signature is as long as its modulus. At least the
    // sequence header and one PaddingSize byte must remain.
    const size_t signatureSize = rsaSize(s.peerKey);
    if (plain.size() < signatureSize + kSequenceHeader + 1) throw SecurityError("answer too short for its signature");
    // The signature covers the header bytes as received and the decrypted text up to the
    // signature, padding included.
    std::string signedPart(chunk.substr(0, headerSize));
    signedPart.append(plain, 0, plain.size() - signatureSize);
    if (!rsaSha256Verify(s.peerKey, signedPart, std::string_view(plain).substr(plain.size() - signatureSize)))
        throw SecurityError("the answer's signature does not verify");

    std::string_view content = std::string_view(plain).substr(0, plain.size() - signatureSize);
    // The station's key set the block size the server encrypted to, so it also decides whether
    // ExtraPaddingSize is present.
    content = stripPadding(content, rsaSize(s.ownKey) > 256);
    if (content.size() < kSequenceHeader) throw SecurityError("chunk ends before its sequence header");
    sequenceAndBody(content, c);
    cleanse(plain);
    return c;
}

// ---------------------------------------------------------------- chunks of a token

std::string sealSymmetric(const SymmetricSecurity& s, const SymmetricKeys& keys, std::string_view type, char chunkType,
                          uint32_t channelId, uint32_t tokenId, uint32_t sequenceNumber, uint32_t requestId,
                          std::string_view body)
{
    // The 16 header bytes are type, chunk type, a size placeholder patched at byte 4, channel id
    // and token id.
    Encoder e;
    e.buf.assign(type);
    e.buf.push_back(chunkType);
    e.u32(0);
    e.u32(channelId);
    e.u32(tokenId);
    std::string plain = sequenceHeader(sequenceNumber, requestId, body);
    if (!s.secured()) {
        e.buf += plain;
        e.patchU32(4, static_cast<uint32_t>(e.buf.size()));
        return std::move(e.buf);
    }
    // Sign mode adds only the HMAC; padding exists only to fill AES blocks.
    const bool encrypt = s.mode == ModeSignAndEncrypt;
    if (encrypt) {
        // For example, a 100-byte body gives plain 108 and unpadded 108 + 1 + 32 = 141. Since 141
        // % 16 = 13, 3 padding bytes plus PaddingSize make plain 112, and plain plus HMAC is 144,
        // nine blocks.
        const size_t unpadded = plain.size() + 1 + kHmacSize;
        appendPadding(plain, (kAesBlock - unpadded % kAesBlock) % kAesBlock, false);
    }
    // The size counts the ciphertext as exactly as long as plain text plus HMAC, and it must be
    // set before the header is signed.
    e.patchU32(4, static_cast<uint32_t>(kSymmetricHeader + plain.size() + kHmacSize));
    std::string signedPart = e.buf;
    signedPart += plain;
    plain += hmacSha256(keys.signing, signedPart);
    e.buf += encrypt ? aesCbcEncrypt(keys.encrypting, keys.iv, plain) : plain;
    cleanse(plain);
    return std::move(e.buf);
}

OpenedChunk openSymmetric(const SymmetricSecurity& s, const std::function<const SymmetricKeys*(uint32_t)>& keysFor,
                          std::string_view chunk)
{
    // keysFor is asked only on secured channels, with the token id read from the chunk, and must
    // give the server's keys of that token.
    Decoder d(chunk);
    ChunkHead h = head(d, chunk);
    if (h.type != "MSG" && h.type != "CLO") throw SecurityError("not a message chunk");
    OpenedChunk c;
    c.type = h.type;
    c.chunkType = h.chunkType;
    c.channelId = h.channelId;
    c.tokenId = d.u32();
    if (!s.secured()) {
        if (d.remaining() < kSequenceHeader) throw SecurityError("chunk ends before its sequence header");
        // The sequence header directly follows the 16 header bytes.
        sequenceAndBody(chunk.substr(kSymmetricHeader), c);
        return c;
    }
    const SymmetricKeys* keys = keysFor(c.tokenId);
    if (!keys) throw SecurityError("chunk secured with a token the channel does not know");

    const bool encrypt = s.mode == ModeSignAndEncrypt;
    std::string_view rest = chunk.substr(kSymmetricHeader);
    std::string plain;
    if (encrypt) {
        // An empty or partial block cannot be AES-CBC ciphertext, so it is refused before any
        // decryption.
        if (rest.empty() || rest.size() % kAesBlock != 0) throw SecurityError("encrypted chunk of a partial block");
        plain = aesCbcDecrypt(keys->encrypting, keys->iv, rest);
    } else {
        plain.assign(rest);
    }
    if (plain.size() < kHmacSize + kSequenceHeader) throw SecurityError("chunk too short for its signature");
    std::string signedPart(chunk.substr(0, kSymmetricHeader));
    signedPart.append(plain, 0, plain.size() - kHmacSize);
    const std::string expected = hmacSha256(keys->signing, signedPart);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the comparison reveals
    // nothing about how much of a wrong HMAC matched.
    if (CRYPTO_memcmp(expected.data(), plain.data() + plain.size() - kHmacSize, kHmacSize) != 0)
        throw SecurityError("the chunk's signature does not verify");

    std::string_view content = std::string_view(plain).substr(0, plain.size() - kHmacSize);
    // Only encrypted chunks carry padding; a signed-only chunk's content ends at its HMAC.
    if (encrypt) content = stripPadding(content, false);
    if (content.size() < kSequenceHeader) throw SecurityError("chunk ends before its sequence header");
    sequenceAndBody(content, c);
    cleanse(plain);
    return c;
}

}  // namespace wtc
