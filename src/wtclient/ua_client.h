// One OPC UA client connection: TCP transport, a secure channel (None, or signed and encrypted with
// the policies of ua_secure.h), a session with the settings' login, and the few services the
// station's calls need. Blocking calls, each wait bounded by the time-out.
#pragma once

#include "ua_codec.h"
#include "ua_crypto.h"
#include "ua_endpoints.h"
#include "ua_errors.h"
#include "ua_secure.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wtc {

struct ServerUrl {
    std::string host;
    std::string port;
    std::string endpointUrl;  // what Hello and CreateSession carry (no fragment)
    std::string browseRoot;   // the text after '#', empty when absent
};

// Splits "opc.tcp://host[:port][/path][#root]"; false when it is not such a URL.
bool parseServerUrl(std::string_view text, ServerUrl& out);

constexpr char kDefaultPkiDir[] = "/var/lib/prodauto/pki";

class UaClient {
public:
    UaClient(int timeoutMs, SecuritySettings settings);
    ~UaClient();
    UaClient(const UaClient&) = delete;
    UaClient& operator=(const UaClient&) = delete;

    // Without security: TCP, Hello, OpenSecureChannel, CreateSession, ActivateSession. With it, the
    // server's endpoints first (GetEndpoints over a channel of its own), the endpoint and login
    // chosen, the server's certificate checked against the trust list, then the same on a secured
    // channel. Throws WtError with its cause set.
    void connect(const ServerUrl& url);
    // CloseSession and CloseSecureChannel, best effort; the socket is closed in any case.
    // False when the server did not confirm the session's close.
    bool close();

    // Reads (node, attribute) pairs; one DataValue per pair, in order.
    std::vector<DataValue> read(const std::vector<std::pair<NodeId, uint32_t>>& nodes);
    // Writes the Value attribute; returns the operation's status code.
    uint32_t writeValue(const NodeId& node, const Value& value);
    // Forward hierarchical references of a node to objects and variables, all continuation points followed.
    std::vector<ReferenceDescription> browse(const NodeId& node, size_t maxReferences);

    bool usable() const { return fd_ >= 0 && !broken_; }
    // What the connection is secured with.
    const SecurityPolicy& policy() const { return *sym_.policy; }
    uint32_t mode() const { return sym_.mode; }

    static constexpr uint32_t kReceiveBufferSize = 65536;
    static constexpr uint32_t kMaxMessageSize = 4u << 20;
    static constexpr uint32_t kMaxChunkCount = 64;

private:
    using Clock = std::chrono::steady_clock;

    struct Message {
        std::string type;  // "MSG", "OPN"
        uint32_t requestId = 0;
        std::string body;
    };

    Clock::time_point deadline() const { return Clock::now() + timeout_; }
    [[noreturn]] void fail(int code, const std::string& what, bool breakConnection, uint32_t status = 0);
    void tcpConnect(const ServerUrl& url);
    void closeSocket();
    void sendAll(const std::string& data, Clock::time_point until);
    void receiveSome(Clock::time_point until);
    bool takeChunk(std::string& chunk);
    OpenedChunk openChunk(const std::string& chunk);
    Message receiveMessage(uint32_t requestId, const char* type, Clock::time_point until);
    // Seals one request (`seal` gives its chunk), sends it and returns its answer; `what` names the
    // request in failures.
    Message exchange(uint32_t requestId, const char* type, const std::function<std::string()>& seal,
                     const std::string& what, bool breakOnTooBig);
    // How a failed answer is told: before the status of a service fault, before a bad result, and an
    // answer of another kind.
    struct AnswerTexts {
        const char* fault;
        const char* badResult;
        const char* otherKind;
    };
    // Reads an answer's type and response header: a service fault, an answer of another kind, another
    // request's handle or a bad result fails.
    void answerHeader(Decoder& d, uint32_t responseType, uint32_t handle, const AnswerTexts& texts,
                      bool breakConnection);
    void hello(const std::string& endpointUrl);
    // TCP, Hello and OpenSecureChannel with the security in asym_ and sym_.
    void openChannel(const ServerUrl& url);
    void openSecureChannel(bool renew);
    void closeChannel();
    void requestHeader(Encoder& e, uint32_t handle);
    // Sends one service request and returns a decoder positioned after the response header.
    std::string serviceCall(uint32_t requestType, uint32_t responseType,
                            const std::function<void(Encoder&)>& fill, size_t& bodyStart);
    std::vector<EndpointDescription> discover(const ServerUrl& url);
    void prepareSecurity();
    void createSession(const ServerUrl& url);
    void activateSession();
    void encodeIdentity(Encoder& e);
    // The server's certificate (the first of blob) as the channel's peer: key size checked against
    // the policy and, before anything secret is sent to it, against the trust list.
    void takeServerCertificate(const std::string& blob, const SecurityPolicy& policy);
    void resetChannel();

    std::chrono::milliseconds timeout_;
    SecuritySettings settings_;
    int fd_ = -1;
    bool broken_ = false;
    std::string rx_;
    std::string partial_;
    uint32_t partialRequestId_ = 0;
    uint32_t partialChunks_ = 0;

    uint32_t sendLimit_ = 8192;
    uint32_t serverMaxMessage_ = 0;
    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    Clock::time_point tokenCreated_;
    uint32_t tokenLifetimeMs_ = 0;
    uint32_t sequenceNumber_ = 0;
    uint32_t requestId_ = 0;
    uint32_t requestHandle_ = 0;
    bool serverSequenceStarted_ = false;
    uint32_t serverSequence_ = 0;

    // Security of the channel and the session.
    AsymmetricSecurity asym_;
    SymmetricSecurity sym_;
    TokenKeys current_;
    TokenKeys previous_;  // the token before the last renewal, while the server may still use it
    bool hasPrevious_ = false;
    Pkey ownKey_;
    Pkey serverKey_;
    std::string ownUri_;
    std::vector<EndpointDescription> endpoints_;  // what discovery found
    EndpointChoice choice_;
    std::string serverCertificateBlob_;  // as CreateSession answered it
    std::string serverLeaf_;
    std::string sessionClientNonce_;
    std::string sessionServerNonce_;

    NodeId authToken_;
    bool sessionOpen_ = false;
};

}  // namespace wtc
