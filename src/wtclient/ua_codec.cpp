/*
 * Writes and reads the OPC UA binary encoding of the builtin types, plus text forms of node ids,
 * Latin-1/UTF-8 conversion and the current DateTime. Encoder appends little-endian fields to its
 * public buf string. Decoder walks a byte range it does not own, so the bytes must outlive it;
 * every read calls need before touching memory, so a short or malformed message throws DecodeError
 * instead of reading past the end. Composite readers such as variant, dataValue, responseHeader
 * and endpointDescription chain primitive reads in wire order. They keep the fields that have a
 * home and consume the rest only to move the cursor. Recursive readers pass a depth that is
 * checked against kMaxDepth.
 */
#include "ua_codec.h"

#include <charconv>
#include <chrono>
#include <cstring>

namespace wtc {

// ---------------------------------------------------------------- Encoder

void Encoder::u16(uint16_t v)
{
    // Little-endian: the low byte goes first, so 0x1234 is written as 34 12.
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
}

void Encoder::u32(uint32_t v)
{
    // Shifts by 0, 8, 16 and 24, so bytes come out least significant first: 0x01020304 is written
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void Encoder::u64(uint64_t v)
{
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void Encoder::f32(float v)
{
    uint32_t bits;
    // memcpy moves the IEEE bit pattern into an integer without numeric conversion, so the float
    // is written bit for bit through the little-endian integer path.
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
}

void Encoder::f64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

void Encoder::string(std::string_view s)
{
    // A length prefix, then the raw bytes with no terminator; an empty view writes length 0, not
    // the -1 that nullString writes. The size is cast to int32, so strings must stay below 2^31
    // bytes.
    i32(static_cast<int32_t>(s.size()));
    buf.append(s);
}

void Encoder::nodeId(const NodeId& id)
{
    // Numeric ids take the smallest form that fits: ns 0 with num 85 gives 00 55; ns 2 with num
    // 1000 gives 01 02 E8 03; an ns above 255 or a num above 65535 takes the seven-byte 02 form.
    switch (id.kind) {
    case NodeId::Numeric:
        if (id.ns == 0 && id.num <= 0xFF) {
            u8(0x00);
            u8(static_cast<uint8_t>(id.num));
        } else if (id.ns <= 0xFF && id.num <= 0xFFFF) {
            u8(0x01);
            u8(static_cast<uint8_t>(id.ns));
            u16(static_cast<uint16_t>(id.num));
        } else {
            u8(0x02);
            u16(id.ns);
            u32(id.num);
        }
        break;
    case NodeId::String:
        u8(0x03);
        u16(id.ns);
        string(id.bytes);
        break;
    case NodeId::Guid:
        u8(0x04);
        u16(id.ns);
        // No length prefix is written; bytes must already hold the 16 wire-order bytes that
        // parseNodeId produces.
        buf.append(id.bytes.data(), 16);
        break;
    case NodeId::Opaque:
        u8(0x05);
        u16(id.ns);
        byteString(id.bytes);
        break;
    }
}

void Encoder::scalarVariant(const Value& v)
{
    // The builtin type id is written as the Variant encoding byte with no array or dimension
    // flags, so only scalars leave here. Signed and unsigned types of one width share a branch
    // because the cast keeps the same low two's-complement bytes: SByte -1 is written as FF.
    u8(v.type);
    switch (v.type) {
    case BT_Null: break;
    case BT_Boolean: boolean(v.boolean); break;
    case BT_SByte: case BT_Byte: u8(static_cast<uint8_t>(v.i)); break;
    case BT_Int16: case BT_UInt16: u16(static_cast<uint16_t>(v.i)); break;
    case BT_Int32: case BT_UInt32: case BT_StatusCode: u32(static_cast<uint32_t>(v.i)); break;
    case BT_Int64: i64(v.i); break;
    case BT_UInt64: u64(v.u); break;
    case BT_Float: f32(static_cast<float>(v.d)); break;
    case BT_Double: f64(v.d); break;
    case BT_String: string(v.text); break;
    case BT_DateTime: i64(v.dateTime); break;
    // 0x02 is the LocalizedText mask with only the text present, so no locale is written.
    case BT_LocalizedText: u8(0x02); string(v.text); break;
    // Types without a branch here throw, and the type byte written above is already in buf when
    // they do.
    default: throw DecodeError("value type cannot be written");
    }
}

void Encoder::patchU32(size_t at, uint32_t v)
{
    // Overwrites four bytes already in buf instead of appending, so at + 4 must not exceed
    // buf.size(). A count or length can be filled in after the bytes it measures have been
    // written.
    for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
}

// ---------------------------------------------------------------- Decoder

void Decoder::need(size_t n) const
{
    // Written as n against the remaining bytes rather than pos_ + n against n_, so a huge n cannot
    // wrap the sum. pos_ never passes n_, so the subtraction cannot underflow.
    if (n > n_ - pos_) throw DecodeError("message ends inside a field");
}

void Decoder::skip(size_t n)
{
    need(n);
    pos_ += n;
}

uint8_t Decoder::u8()
{
    need(1);
    return p_[pos_++];
}

uint16_t Decoder::u16()
{
    need(2);
    // p_ is uint8_t, so each byte is promoted without sign extension before the shift and the OR.
    uint16_t v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

uint32_t Decoder::u32()
{
    need(4);
    uint32_t v = 0;
    // Walks from the highest byte down so the byte at pos_ ends up least significant: the bytes 04
    // 03 02 01 read as 0x01020304.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p_[pos_ + i];
    pos_ += 4;
    return v;
}

uint64_t Decoder::u64()
{
    need(8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p_[pos_ + i];
    pos_ += 8;
    return v;
}

float Decoder::f32()
{
    uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double Decoder::f64()
{
    uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string Decoder::string(size_t maxLen)
{
    int32_t len = i32();
    // -1 is the null string and comes back empty, the same as a zero-length string, so callers
    // cannot tell the two apart.
    if (len == -1) return {};
    if (len < 0) throw DecodeError("negative string length");
    // The limit is checked before need, so an oversized length fails with its own message even
    // when the bytes are present. Nothing is allocated until both checks pass.
    if (static_cast<size_t>(len) > maxLen) throw DecodeError("string too long");
    need(static_cast<size_t>(len));
    std::string s(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return s;
}

NodeId Decoder::nodeIdBody(uint8_t enc)
{
    NodeId id;
    // Only the low nibble picks the form; nodeId rejects the high bits, and expandedNodeId handles
    // them after the body. Forms 00 to 02 all leave kind Numeric, so a four-byte id with small
    // values compares equal to its two-byte form.
    switch (enc & 0x0F) {
    case 0x00: id.num = u8(); break;
    case 0x01: id.ns = u8(); id.num = u16(); break;
    case 0x02: id.ns = u16(); id.num = u32(); break;
    // 4096 caps string and opaque identifiers, the same bound parseNodeId puts on text ones.
    case 0x03: id.ns = u16(); id.kind = NodeId::String; id.bytes = string(4096); break;
    case 0x04:
        id.ns = u16();
        id.kind = NodeId::Guid;
        need(16);
        id.bytes.assign(reinterpret_cast<const char*>(p_ + pos_), 16);
        pos_ += 16;
        break;
    case 0x05: id.ns = u16(); id.kind = NodeId::Opaque; id.bytes = byteString(4096); break;
    default: throw DecodeError("unknown NodeId encoding");
    }
    return id;
}

NodeId Decoder::nodeId()
{
    uint8_t enc = u8();
    // A plain NodeId may not carry the ExpandedNodeId flags, so any high bit is rejected rather
    // than leaving a namespace URI or server index unread in the stream.
    if (enc & 0xF0) throw DecodeError("expanded flags in a NodeId");
    return nodeIdBody(enc);
}

ExpandedNodeId Decoder::expandedNodeId()
{
    uint8_t enc = u8();
    // 0x80 marks a namespace URI and 0x40 a server index; 0x30 has no meaning and is refused. The
    // URI follows the id body and comes before the index, which is the order of the reads below.
    if (enc & 0x30) throw DecodeError("bad ExpandedNodeId flags");
    ExpandedNodeId e;
    e.id = nodeIdBody(enc);
    if (enc & 0x80) e.namespaceUri = string(4096);
    if (enc & 0x40) e.serverIndex = u32();
    return e;
}

std::string Decoder::qualifiedName()
{
    // The namespace index is read and dropped; only the name is returned.
    u16();
    return string(4096);
}

std::string Decoder::localizedText()
{
    uint8_t mask = u8();
    // Bit 0x01 is the locale, read and discarded under a 4096 cap. Bit 0x02 is the text, returned
    // under kMaxString. A mask of zero gives an empty string.
    if (mask & ~0x03) throw DecodeError("bad LocalizedText mask");
    if (mask & 0x01) string(4096);
    return (mask & 0x02) ? string() : std::string();
}

void Decoder::skipDiagnosticInfo(int depth)
{
    // Depth rises by one for each inner DiagnosticInfo, so a chain deeper than kMaxDepth throws
    // instead of recursing without bound.
    if (depth > kMaxDepth) throw DecodeError("DiagnosticInfo nested too deep");
    uint8_t mask = u8();
    if (mask & 0x80) throw DecodeError("bad DiagnosticInfo mask");
    // The bits are tested in wire order, which puts the locale (0x08) before the localized text
    // (0x04). Each of these four fields is an int32 index into a string table.
    if (mask & 0x01) skip(4);  // symbolic id
    if (mask & 0x02) skip(4);  // namespace uri
    if (mask & 0x08) skip(4);  // locale
    if (mask & 0x04) skip(4);  // localized text
    if (mask & 0x10) string(); // additional info
    if (mask & 0x20) skip(4);  // inner status code
    if (mask & 0x40) skipDiagnosticInfo(depth + 1);
}

void Decoder::skipExtensionObject()
{
    nodeId();
    uint8_t enc = u8();
    // 0 means no body. 1 and 2 both carry an int32 length followed by that many bytes, which are
    // skipped without being read.
    if (enc == 0) return;
    if (enc != 1 && enc != 2) throw DecodeError("bad ExtensionObject encoding");
    int32_t len = i32();
    if (len < 0) throw DecodeError("bad ExtensionObject length");
    skip(static_cast<size_t>(len));
}

size_t Decoder::arrayLength(size_t minElementSize)
{
    int32_t len = i32();
    if (len == -1) return 0;
    if (len < 0) throw DecodeError("negative array length");
    // Rejects a count whose smallest possible encoding exceeds the remaining bytes, so callers'
    // loops and reserves are bounded by the message: 10 elements of at least 4 bytes with 30 bytes
    // left fail, since 30 / 4 = 7. A zero minElementSize is treated as 1.
    if (static_cast<size_t>(len) > remaining() / (minElementSize ? minElementSize : 1))
        throw DecodeError("array longer than the message");
    return static_cast<size_t>(len);
}

void Decoder::skipDiagnosticInfoArray()
{
    // One byte, its mask, is the smallest DiagnosticInfo.
    for (size_t i = 0, n = arrayLength(1); i < n; ++i) skipDiagnosticInfo();
}

void Decoder::skipStringArray()
{
    // Four bytes, the length prefix, is the smallest string.
    for (size_t i = 0, n = arrayLength(4); i < n; ++i) string();
}

void Decoder::skipScalar(uint8_t type, int depth)
{
    // depth is shared with variant and dataValue, so nesting through any mix of Variant, DataValue
    // and DiagnosticInfo counts against kMaxDepth.
    if (depth > kMaxDepth) throw DecodeError("value nested too deep");
    switch (type) {
    case BT_Boolean: case BT_SByte: case BT_Byte: skip(1); break;
    case BT_Int16: case BT_UInt16: skip(2); break;
    case BT_Int32: case BT_UInt32: case BT_Float: case BT_StatusCode: skip(4); break;
    case BT_Int64: case BT_UInt64: case BT_Double: case BT_DateTime: skip(8); break;
    case BT_Guid: skip(16); break;
    // ByteString and XmlElement share the length-prefixed layout of String, so string() skips them
    // under the kMaxString bound.
    case BT_String: case BT_ByteString: case BT_XmlElement: string(); break;
    case BT_NodeId: nodeId(); break;
    case BT_ExpandedNodeId: expandedNodeId(); break;
    case BT_QualifiedName: qualifiedName(); break;
    case BT_LocalizedText: localizedText(); break;
    case BT_ExtensionObject: skipExtensionObject(); break;
    case BT_DataValue: dataValue(depth + 1); break;
    case BT_Variant: variant(depth + 1); break;
    case BT_DiagnosticInfo: skipDiagnosticInfo(depth + 1); break;
    default: throw DecodeError("unknown builtin type");
    }
}

Value Decoder::variant(int depth)
{
    if (depth > kMaxDepth) throw DecodeError("value nested too deep");
    uint8_t mask = u8();
    Value v;
    // The low six bits are the type. 0x80 flags an array, and 0x40 a dimensions array that follows
    // it.
    v.type = mask & 0x3F;
    if (v.type > BT_DiagnosticInfo) throw DecodeError("unknown Variant type");
    bool isArray = (mask & 0x80) != 0;
    if (mask & 0x40 && !isArray) throw DecodeError("array dimensions without an array");
    if (isArray) {
        v.isArray = true;
        // Array elements are skipped, not kept: the returned Value has only type and isArray set.
        size_t n = arrayLength(1);
        for (size_t i = 0; i < n; ++i) skipScalar(v.type, depth);
        if (mask & 0x40) {
            size_t dims = arrayLength(4);
            // arrayLength(4) bounds dims by remaining() / 4, so dims * 4 cannot overflow, and skip
            // checks the bytes again.
            skip(dims * 4);
        }
        return v;
    }
    // Unsigned types up to 32 bits fit in the signed i; only UInt64 needs u.
    switch (v.type) {
    case BT_Null: break;
    case BT_Boolean: v.boolean = u8() != 0; break;
    case BT_SByte: v.i = static_cast<int8_t>(u8()); break;
    case BT_Byte: v.i = u8(); break;
    case BT_Int16: v.i = static_cast<int16_t>(u16()); break;
    case BT_UInt16: v.i = u16(); break;
    case BT_Int32: v.i = i32(); break;
    case BT_UInt32: case BT_StatusCode: v.i = u32(); break;
    case BT_Int64: v.i = i64(); break;
    case BT_UInt64: v.u = u64(); break;
    case BT_Float: v.d = f32(); break;
    case BT_Double: v.d = f64(); break;
    case BT_String: v.text = string(); break;
    case BT_DateTime: v.dateTime = i64(); break;
    case BT_QualifiedName: v.text = qualifiedName(); break;
    case BT_LocalizedText: v.text = localizedText(); break;
    case BT_NodeId: v.node = nodeId(); break;
    // Types without a Value field are consumed by skipScalar so the cursor stays aligned, leaving
    // only type set.
    default: skipScalar(v.type, depth); break;
    }
    return v;
}

DataValue Decoder::dataValue(int depth)
{
    uint8_t mask = u8();
    // 0x40 and 0x80 are undefined in the DataValue mask.
    if (mask & 0xC0) throw DecodeError("bad DataValue mask");
    DataValue dv;
    if (mask & 0x01) {
        dv.hasValue = true;
        // dataValue makes no depth check of its own; the increment here and the check in variant
        // bound nesting through DataValues.
        dv.value = variant(depth + 1);
    }
    if (mask & 0x02) dv.status = u32();
    // Reads follow the wire order: source timestamp, its picoseconds (0x10), server timestamp,
    // then its picoseconds (0x20). The picosecond fields are read and dropped.
    if (mask & 0x04) dv.sourceTimestamp = i64();
    if (mask & 0x10) u16();
    if (mask & 0x08) dv.serverTimestamp = i64();
    if (mask & 0x20) u16();
    return dv;
}

void Decoder::responseHeader(uint32_t& requestHandle, uint32_t& serviceResult)
{
    // Every field is consumed in header order even when it is discarded, since each read moves the
    // cursor.
    i64();  // timestamp
    requestHandle = u32();
    serviceResult = u32();
    skipDiagnosticInfo();
    skipStringArray();
    skipExtensionObject();
}

ReferenceDescription Decoder::referenceDescription()
{
    ReferenceDescription r;
    // The reference type, direction, display name and type definition are read only to move past
    // them.
    nodeId();     // reference type
    boolean();    // is forward
    r.nodeId = expandedNodeId();
    r.browseName = qualifiedName();
    localizedText();
    r.nodeClass = u32();
    expandedNodeId();  // type definition
    return r;
}

AsymmetricHeader Decoder::asymmetricHeader()
{
    AsymmetricHeader h;
    // Each field has its own cap: a certificate may take kMaxCertificate bytes and a thumbprint
    // 64.
    h.policyUri = string(kMaxUri);
    h.senderCertificate = byteString(kMaxCertificate);
    h.receiverThumbprint = byteString(64);
    return h;
}

EndpointDescription Decoder::endpointDescription()
{
    EndpointDescription e;
    e.endpointUrl = string(kMaxUri);
    e.applicationUri = string(kMaxUri);  // server: application uri
    string(kMaxUri);                      //         product uri
    localizedText();                      //         application name
    u32();                                //         application type
    string(kMaxUri);                      //         gateway server uri
    string(kMaxUri);                      //         discovery profile uri
    for (size_t i = 0, n = arrayLength(4); i < n; ++i) string(kMaxUri);  // discovery urls
    e.serverCertificate = byteString(kMaxCertificate);
    e.securityMode = u32();
    e.securityPolicyUri = string(kMaxUri);
    // 20 bytes is the least a UserTokenPolicy takes: four null strings and the token type.
    size_t tokens = arrayLength(20);
    // arrayLength bounded the count by the remaining bytes, so this reserve cannot exceed what the
    // message could hold.
    e.userTokens.reserve(tokens);
    for (size_t i = 0; i < tokens; ++i) {
        UserTokenPolicy t;
        t.policyId = string(kMaxUri);
        t.tokenType = u32();
        string(kMaxUri);  // issued token type
        string(kMaxUri);  // issuer endpoint url
        t.securityPolicyUri = string(kMaxUri);
        e.userTokens.push_back(std::move(t));
    }
    e.transportProfileUri = string(kMaxUri);
    e.securityLevel = u8();
    return e;
}

std::vector<EndpointDescription> Decoder::endpointDescriptions()
{
    // The smallest endpoint: seven null strings, two null arrays, a null certificate, an empty
    // localized text, two enumerations and the security level.
    size_t n = arrayLength(4 * 7 + 4 * 2 + 4 + 1 + 4 * 2 + 1);
    std::vector<EndpointDescription> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(endpointDescription());
    return out;
}

// ---------------------------------------------------------------- node id text forms

namespace {

// from_chars accepts only digits, with no sign, space or prefix. The end check refuses trailing
// text such as 12x, and a value above 32 bits sets ec, so 4294967296 fails.
bool parseU32(std::string_view s, uint32_t& out)
{
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character's index in this table is its six-bit value.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool base64Decode(std::string_view s, std::string& out)
{
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (char c : s) {
        // Padding is only counted; any data character after an '=' makes the text invalid.
        if (c == '=') {
            ++pad;
            continue;
        }
        if (pad) return false;
        const char* p = std::strchr(kB64, c);
        // strchr finds the table's terminator when searching for a NUL character, so NUL needs its
        // own test.
        if (!p || !c) return false;
        acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
        bits += 6;
        // acc holds at most 13 meaningful bits at this point, so no pending bits are lost to the
        // shift; each full byte is taken from the top of them.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Unpadded text of any length passes. Padded text must be whole four-character groups with at
    // most two '='.
    return pad <= 2 && (s.size() % 4 == 0 || pad == 0);
}

std::string base64Encode(std::string_view s)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : s) {
        // Each input byte adds 8 bits and each output character takes 6; high bits that wrap out
        // of acc were already emitted. For example, M (0x4D) gives T from its top six bits, Q from
        // the last two shifted left by four, then == to fill the group.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kB64[(acc >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(kB64[(acc << (6 - bits)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

}  // namespace

bool parseNodeId(std::string_view text, NodeId& out)
{
    // out is reset first, so after a false return it holds partly parsed fields, not the caller's
    // old value.
    out = NodeId();
    if (text.substr(0, 3) == "ns=") {
        size_t semi = text.find(';');
        if (semi == std::string_view::npos) return false;
        uint32_t ns;
        // The namespace must be a number from 0 to 65535; an empty or signed value fails.
        if (!parseU32(text.substr(3, semi - 3), ns) || ns > 0xFFFF) return false;
        out.ns = static_cast<uint16_t>(ns);
        text.remove_prefix(semi + 1);
    }
    // After the optional prefix the text must be one letter and '='. Text such as i= reaches
    // parseU32 with an empty id and fails.
    if (text.size() < 2 || text[1] != '=') return false;
    std::string_view id = text.substr(2);
    switch (text[0]) {
    case 'i':
        out.kind = NodeId::Numeric;
        return parseU32(id, out.num);
    case 's':
        // 4096 bytes matches the limit Decoder::nodeIdBody puts on string identifiers.
        if (id.empty() || id.size() > 4096) return false;
        out.kind = NodeId::String;
        out.bytes.assign(id);
        return true;
    case 'g': {
        // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx; the first three groups are little-endian on the wire.
        if (id.size() != 36 || id[8] != '-' || id[13] != '-' || id[18] != '-' || id[23] != '-') return false;
        std::string hex;
        for (char c : id)
            if (c != '-') hex.push_back(c);
        uint8_t b[16];
        for (int i = 0; i < 16; ++i) {
            int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) return false;
            b[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        // Reverses the bytes within each of the first three groups:
        // 00112233-4455-6677-8899-aabbccddeeff becomes 33 22 11 00 55 44 77 66 88 99 aa bb cc dd
        // ee ff. The last eight bytes keep their order.
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        out.kind = NodeId::Guid;
        out.bytes.resize(16);
        for (int i = 0; i < 16; ++i) out.bytes[i] = static_cast<char>(b[order[i]]);
        return true;
    }
    case 'b':
        out.kind = NodeId::Opaque;
        // 8192 characters caps the text before decoding, and the decoded bytes must still fit the
        // 4096-byte identifier limit.
        return !id.empty() && id.size() <= 8192 && base64Decode(id, out.bytes) && out.bytes.size() <= 4096;
    default:
        return false;
    }
}

std::string formatNodeId(const NodeId& id)
{
    std::string s;
    // Namespace 0 is left out, so parsing ns=0;i=85 and formatting the result gives i=85.
    if (id.ns != 0) s = "ns=" + std::to_string(id.ns) + ";";
    switch (id.kind) {
    case NodeId::Numeric: s += "i=" + std::to_string(id.num); break;
    case NodeId::String: s += "s=" + id.bytes; break;
    case NodeId::Guid: {
        static const char hex[] = "0123456789abcdef";
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        s += "g=";
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
            // The permutation is its own inverse, so formatting the parsed example above gives the
            // same text back. A bytes field of any size other than 16 prints as all zeros.
            uint8_t b = static_cast<uint8_t>(id.bytes.size() == 16 ? id.bytes[order[i]] : 0);
            s += hex[b >> 4];
            s += hex[b & 0xF];
        }
        break;
    }
    case NodeId::Opaque: s += "b=" + base64Encode(id.bytes); break;
    }
    return s;
}

std::string latin1ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Each byte from 0x80 to 0xFF becomes two bytes, with the top two bits in the lead
            // byte and the low six in the continuation: 0xE9 gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf8ToLatin1(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes: 0xC0 to 0xDF one, 0xE0 to 0xEF
        // two, 0xF0 to 0xF7 three. A continuation byte in lead position gets -1.
        int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        // A bad lead byte, or too few bytes left for its continuations, yields '?' and advances by
        // one byte only.
        if (extra < 0 || s.size() - i <= static_cast<size_t>(extra)) {
            out.push_back('?');
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // continuations.
        uint32_t cp = c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        // A well-formed sequence is consumed whole. Its code point is kept only if it lies in 0x80
        // to 0xFF, so C3 A9 gives 0xE9, while any three-byte character gives a single '?'.
        out.push_back(cp <= 0xFF && cp >= 0x80 ? static_cast<char>(cp) : '?');
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

int64_t uaNow()
{
    using namespace std::chrono;
    // Whole nanoseconds since the system clock's epoch are cut to 100 ns units, and the constant
    // then moves the count from the Unix epoch to the DateTime epoch.
    int64_t unix100ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return unix100ns + 116444736000000000LL;
}

}  // namespace wtc
