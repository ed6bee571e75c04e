// One OPC UA client connection: TCP transport, secure channel with policy None, anonymous session,
// and the few services the station's calls need. Blocking calls, each wait bounded by the time-out.
#pragma once

#include "ua_codec.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wtc {

// A failed operation: code is one of the WT_E_* results of wtclient.h.
struct WtError {
    int code;
    std::string what;
};

struct ServerUrl {
    std::string host;
    std::string port;
    std::string endpointUrl;  // what Hello and CreateSession carry (no fragment)
    std::string browseRoot;   // the text after '#', empty when absent
};

// Splits "opc.tcp://host[:port][/path][#root]"; false when it is not such a URL.
bool parseServerUrl(std::string_view text, ServerUrl& out);

class UaClient {
public:
    explicit UaClient(int timeoutMs);
    ~UaClient();
    UaClient(const UaClient&) = delete;
    UaClient& operator=(const UaClient&) = delete;

    // TCP, Hello, OpenSecureChannel, CreateSession, ActivateSession. Throws WtError.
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
    [[noreturn]] void fail(int code, const std::string& what, bool breakConnection);
    void tcpConnect(const ServerUrl& url);
    void sendAll(const std::string& data, Clock::time_point until);
    void receiveSome(Clock::time_point until);
    bool takeChunk(std::string& chunk);
    Message receiveMessage(uint32_t requestId, const char* type, Clock::time_point until);
    void hello(const std::string& endpointUrl);
    void openSecureChannel(bool renew);
    void requestHeader(Encoder& e, uint32_t handle);
    // Sends one service request and returns a decoder positioned after the response header.
    std::string serviceCall(uint32_t requestType, uint32_t responseType,
                            const std::function<void(Encoder&)>& fill, size_t& bodyStart);
    void createSession(const ServerUrl& url);
    void activateSession();

    std::chrono::milliseconds timeout_;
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
    NodeId authToken_;
    std::string anonymousPolicyId_;
    bool sessionOpen_ = false;
};

}  // namespace wtc
