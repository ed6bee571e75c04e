// OPC UA binary encoding of the builtin types the client needs. Every decode is bounds-checked and
// throws DecodeError on a short, oversized or malformed field; nothing here allocates more than the
// message being decoded could justify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wtc {

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builtin type ids of the Variant encoding.
enum BuiltinType : uint8_t {
    BT_Null = 0, BT_Boolean = 1, BT_SByte = 2, BT_Byte = 3, BT_Int16 = 4, BT_UInt16 = 5, BT_Int32 = 6,
    BT_UInt32 = 7, BT_Int64 = 8, BT_UInt64 = 9, BT_Float = 10, BT_Double = 11, BT_String = 12,
    BT_DateTime = 13, BT_Guid = 14, BT_ByteString = 15, BT_XmlElement = 16, BT_NodeId = 17,
    BT_ExpandedNodeId = 18, BT_StatusCode = 19, BT_QualifiedName = 20, BT_LocalizedText = 21,
    BT_ExtensionObject = 22, BT_DataValue = 23, BT_Variant = 24, BT_DiagnosticInfo = 25,
};

struct NodeId {
    enum Kind : uint8_t { Numeric, String, Guid, Opaque };
    uint16_t ns = 0;
    Kind kind = Numeric;
    uint32_t num = 0;
    std::string bytes;  // String: UTF-8 text; Guid: 16 bytes in wire order; Opaque: raw bytes

    static NodeId numeric(uint16_t ns, uint32_t n) { NodeId id; id.ns = ns; id.num = n; return id; }
    bool isNull() const { return ns == 0 && kind == Numeric && num == 0; }
    bool operator==(const NodeId& o) const = default;
};

struct ExpandedNodeId {
    NodeId id;
    std::string namespaceUri;  // empty when absent
    uint32_t serverIndex = 0;
    bool local() const { return namespaceUri.empty() && serverIndex == 0; }
};

// A decoded scalar value; arrays and types without a mapping keep only their type.
struct Value {
    uint8_t type = BT_Null;
    bool isArray = false;
    bool boolean = false;
    int64_t i = 0;    // signed integers, Byte/UInt16/UInt32/StatusCode
    uint64_t u = 0;   // UInt64
    double d = 0;     // Float, Double
    int64_t dateTime = 0;
    std::string text; // String, LocalizedText text, QualifiedName name (UTF-8)
    NodeId node;      // NodeId
};

struct DataValue {
    bool hasValue = false;
    Value value;
    uint32_t status = 0;
    int64_t sourceTimestamp = 0;
    int64_t serverTimestamp = 0;
};

struct ReferenceDescription {
    ExpandedNodeId nodeId;
    std::string browseName;
    uint32_t nodeClass = 0;
};

// What an OpenSecureChannel chunk says of its security, before its (possibly encrypted) rest.
struct AsymmetricHeader {
    std::string policyUri;
    std::string senderCertificate;   // DER, possibly a chain; empty when absent
    std::string receiverThumbprint;  // SHA-1 of the receiver's certificate; empty when absent
};

// UserTokenType values.
enum UserTokenType : uint32_t { TokenAnonymous = 0, TokenUserName = 1, TokenCertificate = 2, TokenIssued = 3 };

struct UserTokenPolicy {
    std::string policyId;
    uint32_t tokenType = TokenAnonymous;
    std::string securityPolicyUri;  // empty: the endpoint's own
};

struct EndpointDescription {
    std::string endpointUrl;
    std::string applicationUri;
    std::string serverCertificate;  // DER, possibly a chain
    uint32_t securityMode = 0;      // 1 None, 2 Sign, 3 SignAndEncrypt
    std::string securityPolicyUri;
    std::vector<UserTokenPolicy> userTokens;
    std::string transportProfileUri;
    uint8_t securityLevel = 0;
};

class Encoder {
public:
    std::string buf;

    void u8(uint8_t v) { buf.push_back(static_cast<char>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void f32(float v);
    void f64(double v);
    void string(std::string_view s);  // UTF-8 as given
    void nullString() { i32(-1); }
    void byteString(std::string_view s) { string(s); }
    void nodeId(const NodeId& id);
    void nullExtensionObject() { u8(0); u8(0); u8(0); }  // two-byte null NodeId, no body
    void typeId(uint32_t id) { nodeId(NodeId::numeric(0, id)); }
    void scalarVariant(const Value& v);  // the Value's type and scalar field
    void patchU32(size_t at, uint32_t v);
};

class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    explicit Decoder(std::string_view s) : Decoder(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

    size_t remaining() const { return n_ - pos_; }
    size_t position() const { return pos_; }
    void skip(size_t n);

    uint8_t u8();
    bool boolean() { return u8() != 0; }
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    int64_t i64() { return static_cast<int64_t>(u64()); }
    float f32();
    double f64();
    std::string string(size_t maxLen = kMaxString);  // null -> empty
    std::string byteString(size_t maxLen = kMaxString) { return string(maxLen); }
    NodeId nodeId();
    ExpandedNodeId expandedNodeId();
    std::string qualifiedName();  // the name part
    std::string localizedText();  // the text part
    void skipDiagnosticInfo(int depth = 0);
    void skipExtensionObject();
    // Array length: -1 (null) gives 0; a count the remaining bytes cannot hold is an error.
    size_t arrayLength(size_t minElementSize);
    void skipDiagnosticInfoArray();
    void skipStringArray();
    Value variant(int depth = 0);
    DataValue dataValue(int depth = 0);
    void responseHeader(uint32_t& requestHandle, uint32_t& serviceResult);
    ReferenceDescription referenceDescription();
    AsymmetricHeader asymmetricHeader();
    EndpointDescription endpointDescription();
    // An array of EndpointDescription, as GetEndpoints and CreateSession answer it.
    std::vector<EndpointDescription> endpointDescriptions();

    // Bounds of what a certificate, a thumbprint or a URI may take in a message.
    static constexpr size_t kMaxCertificate = 32768;
    static constexpr size_t kMaxUri = 4096;

    static constexpr size_t kMaxString = 1u << 20;
    static constexpr int kMaxDepth = 8;

private:
    void need(size_t n) const;
    NodeId nodeIdBody(uint8_t encoding);
    void skipScalar(uint8_t type, int depth);
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Text forms of node ids, as item names: "ns=2;s=Name", "i=85", "ns=1;g=...", "ns=1;b=...".
bool parseNodeId(std::string_view text, NodeId& out);
std::string formatNodeId(const NodeId& id);

// ISO-8859-1 <-> UTF-8. Code points above 0xFF (and malformed UTF-8) become '?'.
std::string latin1ToUtf8(std::string_view s);
std::string utf8ToLatin1(std::string_view s);

// OPC UA DateTime (100 ns since 1601-01-01 UTC) of now.
int64_t uaNow();

}  // namespace wtc
