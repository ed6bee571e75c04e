/*
 * Implements an OPC UA binary client over plain TCP with the None security policy, from parsing an
 * opc.tcp URL to reading, writing and browsing nodes. connect runs tcpConnect, hello,
 * openSecureChannel, createSession and activateSession in that order, and each step relies on
 * state stored by the one before it: the socket, the send limits, the channel and token ids, the
 * authentication token and the anonymous policy id. Every service goes through serviceCall. It
 * frames one MSG chunk, sends it with sendAll and waits in receiveMessage, which rebuilds messages
 * from the rx_ buffer that receiveSome fills and takeChunk cuts. Errors are thrown as WtError
 * through fail, and those that leave the byte stream in an unknown state also set broken_.
 */
#include "ua_client.h"

#include "wtclient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace wtc {

namespace {

// Binary encoding ids of the services used.
constexpr uint32_t kServiceFault = 397;
constexpr uint32_t kOpenSecureChannelRequest = 446, kOpenSecureChannelResponse = 449;
constexpr uint32_t kCloseSecureChannelRequest = 452;
constexpr uint32_t kCreateSessionRequest = 461, kCreateSessionResponse = 464;
constexpr uint32_t kActivateSessionRequest = 467, kActivateSessionResponse = 470;
constexpr uint32_t kCloseSessionRequest = 473, kCloseSessionResponse = 476;
constexpr uint32_t kBrowseRequest = 527, kBrowseResponse = 530;
constexpr uint32_t kBrowseNextRequest = 533, kBrowseNextResponse = 536;
constexpr uint32_t kReadRequest = 631, kReadResponse = 634;
constexpr uint32_t kWriteRequest = 673, kWriteResponse = 676;
constexpr uint32_t kAnonymousIdentityToken = 321;
constexpr uint32_t kHierarchicalReferences = 33;

// This is the only policy sent in an OPN request and the only one accepted in an OPN answer, so
// messages are neither signed nor encrypted.
constexpr char kPolicyNone[] = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr uint32_t kMessageSecurityModeNone = 1;
// Both values are in milliseconds, and 3600000 ms is one hour. The token lifetime is also used
// when the server answers with a lifetime of 0.
constexpr uint32_t kRequestedTokenLifetime = 3600000;
constexpr double kRequestedSessionTimeout = 3600000.0;
// Upper bound on the BrowseNext rounds of one browse call.
constexpr size_t kMaxBrowseRounds = 1000;

// A status code is Bad when its top bit is set. For example, 0x80000000 and above count as bad,
// while 0x40000000 does not.
bool isBad(uint32_t status) { return (status & 0x80000000u) != 0; }

// For example, 0x80000000 formats as "0x80000000", which is 10 characters plus the terminator and
// fits in 16 bytes.
std::string hexStatus(uint32_t s)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", s);
    return buf;
}

// Decodes a u32 at offset at. The caller must guarantee at least 4 bytes there; takeChunk calls it
// with at 4 only once 8 bytes are buffered.
uint32_t readU32(const std::string& s, size_t at)
{
    Decoder d(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at);
    return d.u32();
}

}  // namespace

bool parseServerUrl(std::string_view text, ServerUrl& out)
{
    out = ServerUrl();
    constexpr std::string_view scheme = "opc.tcp://";
    // The text must be longer than the 10-character scheme. The scheme is compared
    // case-insensitively, and any space or control character anywhere rejects the text.
    if (text.size() <= scheme.size() || text.size() > 4000) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;

    std::string_view rest = text.substr(scheme.size());
    // The part after '#' becomes browseRoot and is cut off before the authority and the endpoint
    // URL are taken.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        out.browseRoot.assign(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (authority.empty()) return false;
    std::string_view port;
    // Handles a bracketed IPv6 host: "[::1]:4840" gives host "::1". Anything after ']' other than
    // ':' is rejected, and "[]" fails on the empty host below.
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        out.host.assign(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else {
        // The last colon splits host from port. An unbracketed "a:b:c" gives port "c", which then
        // fails the digit check.
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            out.host.assign(authority.substr(0, colon));
            port = authority.substr(colon + 1);
        } else {
            out.host.assign(authority);
        }
    }
    if (out.host.empty()) return false;
    // The default is 4840 when no port is given, and also for "plc:", whose port text is empty.
    unsigned portNumber = 4840;
    if (!port.empty()) {
        auto r = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        // The whole port text must be digits. Overflow, trailing characters, 0 and values above
        // 65535 are all rejected.
        if (r.ec != std::errc() || r.ptr != port.data() + port.size() || portNumber == 0 || portNumber > 65535)
            return false;
    }
    out.port = std::to_string(portNumber);
    // The endpoint URL keeps the text as written, scheme case and path included, minus the
    // fragment.
    out.endpointUrl.assign(text.substr(0, scheme.size() + rest.size()));
    return true;
}

UaClient::UaClient(int timeoutMs) : timeout_(timeoutMs) {}

UaClient::~UaClient()
{
    // Only closes the socket; close() is what ends the session and channel with the server first.
    if (fd_ >= 0) ::close(fd_);
}

// Always throws. breakConnection sets broken_ for errors after which the stream position or
// channel state can no longer be trusted.
void UaClient::fail(int code, const std::string& what, bool breakConnection)
{
    if (breakConnection) broken_ = true;
    throw WtError{code, what};
}

// ---------------------------------------------------------------- transport

void UaClient::tcpConnect(const ServerUrl& url)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG limits the results to address families configured on this host.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list); rc != 0)
        fail(WT_E_CONNECTION, std::string("cannot resolve ") + url.host + ": " + gai_strerror(rc), true);

    // Keeps the reason of the last failed address, so the thrown error names why the final attempt
    // failed.
    int lastCode = WT_E_CONNECTION;
    std::string lastWhat = "no address for " + url.host;
    // One deadline covers all addresses. A first address that hangs can use the whole timeout, and
    // later ones then get no wait and count as timed out.
    auto until = deadline();
    for (addrinfo* a = list; a; a = a->ai_next) {
        // A non-blocking socket lets poll bound the connect by the deadline.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            int pr = left > 0 ? ::poll(&p, 1, left) : 0;
            while (pr < 0 && errno == EINTR) pr = ::poll(&p, 1, 1);
            if (pr <= 0) {
                ::close(fd);
                lastCode = WT_E_TIMEOUT;
                lastWhat = "connect timed out";
                continue;
            }
            // Once the socket is writable, SO_ERROR holds the connect outcome. It is copied into
            // errno so the strerror below reports it.
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err ? -1 : 0;
            errno = err;
        }
        if (rc != 0) {
            lastCode = WT_E_CONNECTION;
            lastWhat = std::string("connect: ") + std::strerror(errno);
            ::close(fd);
            continue;
        }
        // TCP_NODELAY sends small requests at once instead of holding them back.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The first address that connects is kept; fd_ stays negative if none does.
        fd_ = fd;
        break;
    }
    freeaddrinfo(list);
    if (fd_ < 0) fail(lastCode, lastWhat, true);
}

// Loops until every byte is sent or fail throws. MSG_NOSIGNAL makes a closed peer show up as an
// error rather than a SIGPIPE.
void UaClient::sendAll(const std::string& data, Clock::time_point until)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // When the socket buffer is full, this waits for writability until the deadline. A timeout
        // before any byte left keeps the connection usable.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            pollfd p{fd_, POLLOUT, 0};
            int pr = left > 0 ? ::poll(&p, 1, left) : 0;
            if (pr < 0 && errno == EINTR) continue;
            // A request sent in part leaves the stream unusable.
            if (pr == 0) fail(WT_E_TIMEOUT, "send timed out", done > 0);
            continue;
        }
        fail(WT_E_CONNECTION, std::string("send: ") + std::strerror(errno), true);
    }
}

// Appends the bytes of one successful recv to rx_, or throws. A timeout does not break the
// connection, because later answers are told apart by request id in receiveMessage.
void UaClient::receiveSome(Clock::time_point until)
{
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0) fail(WT_E_TIMEOUT, "no answer from the server in time", false);
        pollfd p{fd_, POLLIN, 0};
        int pr = ::poll(&p, 1, left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) fail(WT_E_CONNECTION, std::string("poll: ") + std::strerror(errno), true);
        if (pr == 0) continue;  // the deadline check above ends the wait
        // At most 16 KiB per call; the callers loop until a whole chunk is buffered.
        char buf[16384];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            rx_.append(buf, static_cast<size_t>(n));
            return;
        }
        if (n == 0) fail(WT_E_CONNECTION, "connection closed by the server", true);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        fail(WT_E_CONNECTION, std::string("recv: ") + std::strerror(errno), true);
    }
}

// Takes one whole chunk (header included) out of the receive buffer, when one is there.
bool UaClient::takeChunk(std::string& chunk)
{
    // A chunk header is a 3-byte kind, 1 chunk-type byte and a 4-byte total size that includes the
    // header. Example: with 100 bytes buffered and a size of 60, 60 bytes are taken and 40 stay in
    // rx_.
    if (rx_.size() < 8) return false;
    uint32_t size = readU32(rx_, 4);
    if (size < 8 || size > kReceiveBufferSize) fail(WT_E_PROTOCOL, "chunk size " + std::to_string(size), true);
    if (rx_.size() < size) return false;
    chunk.assign(rx_, 0, size);
    rx_.erase(0, size);
    return true;
}

// Loops over chunks until a final chunk completes the message with the wanted request id. Messages
// for other ids are dropped, and chunk bodies are collected in partial_.
UaClient::Message UaClient::receiveMessage(uint32_t requestId, const char* type, Clock::time_point until)
{
    for (;;) {
        std::string chunk;
        while (!takeChunk(chunk)) receiveSome(until);
        // The deadline is checked even when the chunk was already buffered, so a stream of
        // unrelated chunks cannot keep the wait going.
        if (Clock::now() > until) fail(WT_E_TIMEOUT, "no answer to the request in time", false);

        std::string kind = chunk.substr(0, 3);
        char chunkType = chunk[3];
        Decoder d(chunk);
        d.skip(8);
        // Code and reason are decoded as far as the chunk allows; a cut ERR leaves code 0 and an
        // empty reason. An ERR chunk always breaks the connection.
        if (kind == "ERR") {
            uint32_t code = 0;
            std::string reason;
            try {
                code = d.u32();
                reason = d.string(4096);
            } catch (const DecodeError&) {
            }
            fail(WT_E_CONNECTION, "server error " + hexStatus(code) + " " + utf8ToLatin1(reason), true);
        }
        if (kind != "MSG" && kind != "OPN" && kind != "CLO")
            fail(WT_E_PROTOCOL, "unexpected message type '" + utf8ToLatin1(kind) + "'", true);
        if (chunkType != 'F' && chunkType != 'C' && chunkType != 'A')
            fail(WT_E_PROTOCOL, "bad chunk type", true);

        // After the 8 header bytes come the channel id, then either the OPN security header
        // (policy, certificate, thumbprint) or a token id, then the sequence number and request
        // id.
        uint32_t requestIdOfChunk = 0;
        try {
            uint32_t channel = d.u32();
            // channelId_ is 0 until the first OPN answer, so before that any channel id is
            // accepted.
            if (channelId_ != 0 && channel != channelId_) fail(WT_E_PROTOCOL, "message for another channel", true);
            if (kind == "OPN") {
                std::string policy = d.string(256);
                d.byteString(65536);
                d.byteString(256);
                if (policy != kPolicyNone) fail(WT_E_PROTOCOL, "server answered with another security policy", true);
            } else {
                d.u32();  // token id: without signing there is nothing to check it against
            }
            d.u32();  // sequence number
            requestIdOfChunk = d.u32();
        } catch (const DecodeError& e) {
            fail(WT_E_PROTOCOL, std::string("chunk header: ") + e.what(), true);
        }
        // The body is everything after the sequence header, as a view into chunk that is copied
        // into partial_ below.
        std::string_view body(chunk.data() + d.position(), d.remaining());

        // An abort chunk drops the collected part for its request id. It fails only when it
        // belongs to the awaited request; otherwise waiting goes on.
        if (chunkType == 'A') {
            if (partialRequestId_ == requestIdOfChunk) partial_.clear(), partialChunks_ = 0;
            if (requestIdOfChunk == requestId) fail(WT_E_STATUS, "the server aborted its answer", false);
            continue;
        }
        // A chunk of another request id starts a new message, so the unfinished one is dropped.
        if (partialChunks_ > 0 && partialRequestId_ != requestIdOfChunk) {
            partial_.clear();  // what is left of an answer nobody waits for any more
            partialChunks_ = 0;
        }
        partialRequestId_ = requestIdOfChunk;
        partial_.append(body);
        ++partialChunks_;
        // Limits are checked after each append, so an oversize answer fails at the chunk that
        // crosses them.
        if (partial_.size() > kMaxMessageSize || partialChunks_ > kMaxChunkCount)
            fail(WT_E_PROTOCOL, "answer larger than the agreed limits", true);
        if (chunkType == 'C') continue;

        Message m;
        m.type = kind;
        m.requestId = requestIdOfChunk;
        // The body is moved out by swap, leaving partial_ empty for the next message.
        m.body.swap(partial_);
        partial_.clear();
        partialChunks_ = 0;
        if (m.requestId != requestId) continue;  // a late answer to a request that timed out
        if (m.type != type) fail(WT_E_PROTOCOL, "answer of the wrong kind", true);
        return m;
    }
}

// ---------------------------------------------------------------- connection set-up

void UaClient::hello(const std::string& endpointUrl)
{
    // Builds the Hello as "HEL" plus 'F'. The size at offset 4 is written as 0 and patched once
    // the length is known.
    Encoder e;
    e.buf = "HELF";
    e.u32(0);
    e.u32(0);  // protocol version
    e.u32(kReceiveBufferSize);
    e.u32(kReceiveBufferSize);  // send buffer size
    e.u32(kMaxMessageSize);
    e.u32(kMaxChunkCount);
    e.string(endpointUrl);
    e.patchU32(4, static_cast<uint32_t>(e.buf.size()));
    auto until = deadline();
    sendAll(e.buf, until);

    std::string chunk;
    while (!takeChunk(chunk)) receiveSome(until);
    Decoder d(chunk);
    std::string kind = chunk.substr(0, 3);
    d.skip(8);
    try {
        if (kind == "ERR") {
            uint32_t code = d.u32();
            fail(WT_E_CONNECTION, "server refused the hello: " + hexStatus(code) + " " +
                                      utf8ToLatin1(d.string(4096)), true);
        }
        if (kind != "ACK" || chunk[3] != 'F') fail(WT_E_PROTOCOL, "no acknowledge to the hello", true);
        d.u32();  // protocol version
        uint32_t serverReceive = d.u32();
        d.u32();  // what the server sends is bounded by our own receive buffer size
        serverMaxMessage_ = d.u32();
        d.u32();  // max chunk count
        // The server must accept at least 8192 bytes. sendLimit_, the smaller of its receive
        // buffer and ours, is what serviceCall checks each request against.
        if (serverReceive < 8192) fail(WT_E_PROTOCOL, "server receive buffer below 8192", true);
        sendLimit_ = std::min(serverReceive, kReceiveBufferSize);
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("acknowledge: ") + e.what(), true);
    }
}

// Writes the common request header: authToken_ as stored by createSession, the current time, the
// handle and timeout_ in milliseconds as the timeout hint.
void UaClient::requestHeader(Encoder& e, uint32_t handle)
{
    e.nodeId(authToken_);
    e.i64(uaNow());
    e.u32(handle);
    e.u32(0);           // return diagnostics: none
    e.nullString();     // audit entry
    e.u32(static_cast<uint32_t>(timeout_.count()));
    e.nullExtensionObject();
}

// Called with renew false by connect, while channelId_ is 0, and with true by serviceCall once the
// token ages.
void UaClient::openSecureChannel(bool renew)
{
    Encoder e;
    e.buf = "OPNF";
    e.u32(0);
    e.u32(channelId_);
    e.string(kPolicyNone);
    e.i32(-1);  // sender certificate
    e.i32(-1);  // receiver thumbprint
    // Sequence numbers, request ids and request handles are counters shared by all messages, each
    // raised before use.
    e.u32(++sequenceNumber_);
    uint32_t reqId = ++requestId_;
    e.u32(reqId);
    e.typeId(kOpenSecureChannelRequest);
    uint32_t handle = ++requestHandle_;
    requestHeader(e, handle);
    e.u32(0);  // client protocol version
    e.u32(renew ? 1 : 0);
    e.u32(kMessageSecurityModeNone);
    e.i32(-1);  // client nonce
    e.u32(kRequestedTokenLifetime);
    e.patchU32(4, static_cast<uint32_t>(e.buf.size()));
    auto until = deadline();
    sendAll(e.buf, until);

    Message m = receiveMessage(reqId, "OPN", until);
    try {
        Decoder d(m.body);
        NodeId type = d.nodeId();
        uint32_t gotHandle = 0, result = 0;
        // For a fault, only the response header is decoded, to report its result code.
        if (type == NodeId::numeric(0, kServiceFault)) {
            d.responseHeader(gotHandle, result);
            fail(WT_E_STATUS, "secure channel refused: " + hexStatus(result), true);
        }
        if (!(type == NodeId::numeric(0, kOpenSecureChannelResponse)))
            fail(WT_E_PROTOCOL, "unexpected answer to OpenSecureChannel", true);
        d.responseHeader(gotHandle, result);
        if (isBad(result)) fail(WT_E_STATUS, "secure channel refused: " + hexStatus(result), true);
        if (gotHandle != handle) fail(WT_E_PROTOCOL, "answer carries another request handle", true);
        d.u32();  // server protocol version
        uint32_t channel = d.u32();
        uint32_t token = d.u32();
        d.i64();  // created at
        uint32_t lifetime = d.u32();
        d.byteString(1024);
        // The channel id must be nonzero and, when renewing, unchanged.
        if (channel == 0 || (channelId_ != 0 && channel != channelId_))
            fail(WT_E_PROTOCOL, "bad secure channel id", true);
        channelId_ = channel;
        tokenId_ = token;
        // A lifetime of 0 falls back to the requested one. tokenCreated_ starts the clock for the
        // renewal check in serviceCall.
        tokenLifetimeMs_ = lifetime ? lifetime : kRequestedTokenLifetime;
        tokenCreated_ = Clock::now();
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("OpenSecureChannel answer: ") + e.what(), true);
    }
}

// Returns the whole response body and sets bodyStart to where the service-specific fields begin,
// after the type id and response header. fill writes the request fields after the request header.
std::string UaClient::serviceCall(uint32_t requestType, uint32_t responseType,
                                  const std::function<void(Encoder&)>& fill, size_t& bodyStart)
{
    if (!usable()) fail(WT_E_CONNECTION, "connection is not usable", false);
    // Renew the channel's token at three quarters of its life, as the server expects.
    if (Clock::now() - tokenCreated_ > std::chrono::milliseconds(tokenLifetimeMs_) * 3 / 4)
        openSecureChannel(true);

    Encoder e;
    e.buf = "MSGF";
    e.u32(0);
    e.u32(channelId_);
    e.u32(tokenId_);
    e.u32(++sequenceNumber_);
    uint32_t reqId = ++requestId_;
    e.u32(reqId);
    e.typeId(requestType);
    uint32_t handle = ++requestHandle_;
    requestHeader(e, handle);
    fill(e);
    // The 24 bytes are the message header (8), channel id, token id, sequence number and request
    // id, so only the body is compared with serverMaxMessage_, where 0 means no limit. Nothing has
    // been sent yet, so the connection stays usable.
    if (e.buf.size() > sendLimit_ || (serverMaxMessage_ && e.buf.size() - 24 > serverMaxMessage_))
        fail(WT_E_TOO_BIG, "request larger than the server accepts", false);
    e.patchU32(4, static_cast<uint32_t>(e.buf.size()));
    auto until = deadline();
    sendAll(e.buf, until);

    Message m = receiveMessage(reqId, "MSG", until);
    try {
        Decoder d(m.body);
        NodeId type = d.nodeId();
        uint32_t gotHandle = 0, result = 0;
        if (type == NodeId::numeric(0, kServiceFault)) {
            d.responseHeader(gotHandle, result);
            // Service-level errors do not break the connection, because the whole answer has been
            // consumed and the stream is in step.
            fail(WT_E_STATUS, "service fault " + hexStatus(result), false);
        }
        if (!(type == NodeId::numeric(0, responseType))) fail(WT_E_PROTOCOL, "answer of another service", false);
        d.responseHeader(gotHandle, result);
        if (gotHandle != handle) fail(WT_E_PROTOCOL, "answer carries another request handle", false);
        if (isBad(result)) fail(WT_E_STATUS, "service result " + hexStatus(result), false);
        bodyStart = d.position();
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("response header: ") + e.what(), false);
    }
    return std::move(m.body);
}

void UaClient::createSession(const ServerUrl& url)
{
    // Builds a 32-byte client nonce, one random_device value per byte, each truncated to char.
    std::string nonce(32, '\0');
    std::random_device rd;
    for (auto& c : nonce) c = static_cast<char>(rd());

    size_t at = 0;
    std::string body = serviceCall(kCreateSessionRequest, kCreateSessionResponse, [&](Encoder& e) {
        e.string("urn:prodauto:wtclient");  // application uri
        e.string("urn:prodauto:wtclient");  // product uri
        e.u8(0x02);
        e.string("prodauto wtclient");      // application name
        e.u32(1);                           // client
        e.nullString();                     // gateway server uri
        e.nullString();                     // discovery profile uri
        e.i32(-1);                          // discovery urls
        e.nullString();                     // server uri
        e.string(url.endpointUrl);
        e.string("prodauto station");
        e.byteString(nonce);
        e.i32(-1);                          // client certificate
        e.f64(kRequestedSessionTimeout);
        e.u32(kMaxMessageSize);
    }, at);

    try {
        Decoder d(body);
        d.skip(at);
        d.nodeId();  // session id
        // The authentication token goes into every later request header through requestHeader.
        authToken_ = d.nodeId();
        d.f64();
        d.byteString(1024);   // server nonce
        d.byteString(65536);  // server certificate
        std::string anyAnonymous;
        bool found = false;
        // Walks the endpoint descriptions to pick an anonymous user token policy id, decoding
        // every field to keep the decoder aligned.
        for (size_t i = 0, n = d.arrayLength(40); i < n; ++i) {
            d.string(4096);  // endpoint url
            d.string(4096);  // application uri
            d.string(4096);  // product uri
            d.localizedText();
            d.u32();
            d.string(4096);
            d.string(4096);
            d.skipStringArray();
            d.byteString(65536);
            uint32_t mode = d.u32();
            d.string(4096);
            for (size_t k = 0, m = d.arrayLength(20); k < m; ++k) {
                std::string policyId = d.string(4096);
                uint32_t tokenType = d.u32();
                d.string(4096);
                d.string(4096);
                d.string(4096);
                // Only token type 0, the type taken as anonymous here, is considered. A policy
                // from an endpoint with security mode None is preferred; otherwise the first such
                // policy from any endpoint is used, or an empty one if there is none.
                if (tokenType != 0) continue;
                if (mode == kMessageSecurityModeNone && !found) {
                    anonymousPolicyId_ = policyId;
                    found = true;
                }
                if (anyAnonymous.empty()) anyAnonymous = policyId;
            }
            d.string(4096);  // transport profile
            d.u8();          // security level
        }
        if (!found) anonymousPolicyId_ = anyAnonymous;
        // Software certificates, the server's signature and its request size limit are not needed
        // without security; they are decoded only to tell a well-formed answer from a cut one.
        for (size_t i = 0, n = d.arrayLength(8); i < n; ++i) {
            d.byteString(65536);
            d.byteString(65536);
        }
        d.string(4096);
        d.byteString(65536);
        uint32_t maxRequest = d.u32();
        // Keeps the smaller nonzero limit, from the acknowledge or this answer.
        if (maxRequest && (!serverMaxMessage_ || maxRequest < serverMaxMessage_)) serverMaxMessage_ = maxRequest;
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("CreateSession answer: ") + e.what(), true);
    }
}

// Sends the anonymous identity token as an extension object: type id, an encoding byte and a body
// length patched once the body is written. Example: policy id "anon" is a 4-byte length plus 4
// bytes, so the patched length is 8.
void UaClient::activateSession()
{
    size_t at = 0;
    serviceCall(kActivateSessionRequest, kActivateSessionResponse, [&](Encoder& e) {
        e.nullString();  // client signature: algorithm
        e.i32(-1);       //                   signature
        e.i32(-1);       // client software certificates
        e.i32(-1);       // locale ids
        e.typeId(kAnonymousIdentityToken);
        e.u8(0x01);
        size_t lengthAt = e.buf.size();
        e.u32(0);
        e.string(anonymousPolicyId_);
        e.patchU32(lengthAt, static_cast<uint32_t>(e.buf.size() - lengthAt - 4));
        e.nullString();  // user token signature: algorithm
        e.i32(-1);       //                       signature
    }, at);
    // sessionOpen_ is set only when the call returned, because serviceCall throws on any failure.
    // close() relies on it to decide whether to send CloseSession.
    sessionOpen_ = true;
}

void UaClient::connect(const ServerUrl& url)
{
    // The order is fixed: each step needs what the previous one stored. Failures in the first
    // three steps already set broken_ through fail.
    tcpConnect(url);
    hello(url.endpointUrl);
    openSecureChannel(false);
    try {
        createSession(url);
        activateSession();
    } catch (const WtError&) {
        broken_ = true;  // a half-made session is of no use; the caller drops the connection
        throw;
    }
}

// Returns true only when the server confirmed CloseSession. Every error is swallowed, the CLO
// message is sent without waiting for an answer, and the socket is always closed.
bool UaClient::close()
{
    bool confirmed = false;
    if (usable() && sessionOpen_) {
        try {
            size_t at = 0;
            serviceCall(kCloseSessionRequest, kCloseSessionResponse, [](Encoder& e) { e.boolean(true); }, at);
            confirmed = true;
        } catch (const WtError&) {
        }
    }
    sessionOpen_ = false;
    if (usable() && channelId_) {
        try {
            Encoder e;
            e.buf = "CLOF";
            e.u32(0);
            e.u32(channelId_);
            e.u32(tokenId_);
            e.u32(++sequenceNumber_);
            e.u32(++requestId_);
            e.typeId(kCloseSecureChannelRequest);
            requestHeader(e, ++requestHandle_);
            e.patchU32(4, static_cast<uint32_t>(e.buf.size()));
            sendAll(e.buf, deadline());
        } catch (const WtError&) {
        }
    }
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    return confirmed;
}

// ---------------------------------------------------------------- services

std::vector<DataValue> UaClient::read(const std::vector<std::pair<NodeId, uint32_t>>& nodes)
{
    // Sends one entry per node and attribute id pair. The results come back in request order, and
    // their count must match the request.
    size_t at = 0;
    std::string body = serviceCall(kReadRequest, kReadResponse, [&](Encoder& e) {
        e.f64(0);  // max age: always from the device
        e.u32(2);  // timestamps: both
        e.i32(static_cast<int32_t>(nodes.size()));
        for (const auto& [node, attribute] : nodes) {
            e.nodeId(node);
            e.u32(attribute);
            e.nullString();  // index range
            e.u16(0);        // data encoding: default
            e.nullString();
        }
    }, at);
    try {
        Decoder d(body);
        d.skip(at);
        size_t n = d.arrayLength(1);
        if (n != nodes.size()) fail(WT_E_PROTOCOL, "read answer with another number of results", false);
        std::vector<DataValue> values;
        values.reserve(n);
        for (size_t i = 0; i < n; ++i) values.push_back(d.dataValue());
        d.skipDiagnosticInfoArray();
        return values;
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("read answer: ") + e.what(), false);
    }
}

// Writes the Value attribute of one node. It returns the per-node status code instead of throwing
// on a bad one, so the caller decides with it.
uint32_t UaClient::writeValue(const NodeId& node, const Value& value)
{
    size_t at = 0;
    std::string body = serviceCall(kWriteRequest, kWriteResponse, [&](Encoder& e) {
        e.i32(1);
        e.nodeId(node);
        e.u32(13);       // Value
        e.nullString();  // index range
        e.u8(0x01);      // DataValue with a value only
        e.scalarVariant(value);
    }, at);
    try {
        Decoder d(body);
        d.skip(at);
        if (d.arrayLength(4) != 1) fail(WT_E_PROTOCOL, "write answer with another number of results", false);
        uint32_t status = d.u32();
        d.skipDiagnosticInfoArray();
        return status;
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("write answer: ") + e.what(), false);
    }
}

// Collects the forward hierarchical references of node, then follows continuation points with
// BrowseNext until none is returned or kMaxBrowseRounds is reached. maxReferences is counted over
// all rounds together.
std::vector<ReferenceDescription> UaClient::browse(const NodeId& node, size_t maxReferences)
{
    std::vector<ReferenceDescription> refs;
    std::string continuation;
    // One BrowseResult: its references are appended, its continuation point kept.
    auto decodeResults = [&](const std::string& body, size_t at) {
        Decoder d(body);
        d.skip(at);
        if (d.arrayLength(8) != 1) fail(WT_E_PROTOCOL, "browse answer with another number of results", false);
        uint32_t status = d.u32();
        continuation = d.byteString(4096);
        for (size_t i = 0, n = d.arrayLength(20); i < n; ++i) {
            refs.push_back(d.referenceDescription());
            // The count is checked after each append, so exceeding maxReferences fails at the
            // first reference over the limit.
            if (refs.size() > maxReferences) fail(WT_E_TOO_BIG, "too many references", false);
        }
        d.skipDiagnosticInfoArray();
        // The status is checked only after the whole result is decoded, so the error is raised
        // with the decoder at a known end.
        if (isBad(status)) fail(WT_E_STATUS, "browse of " + formatNodeId(node) + ": " + hexStatus(status), false);
    };
    try {
        size_t at = 0;
        std::string body = serviceCall(kBrowseRequest, kBrowseResponse, [&](Encoder& e) {
            e.u8(0); e.u8(0);  // view: none
            e.i64(0);
            e.u32(0);
            e.u32(1000);       // references per answer
            e.i32(1);
            e.nodeId(node);
            e.u32(0);          // forward
            e.typeId(kHierarchicalReferences);
            e.boolean(true);
            e.u32(1 | 2);      // objects and variables
            e.u32(0x3F);
        }, at);
        decodeResults(body, at);
        for (size_t round = 0; !continuation.empty(); ++round) {
            if (round >= kMaxBrowseRounds) fail(WT_E_TOO_BIG, "browse does not end", false);
            // point holds the continuation being sent, while decodeResults replaces continuation
            // with the next one.
            std::string point = continuation;
            body = serviceCall(kBrowseNextRequest, kBrowseNextResponse, [&](Encoder& e) {
                e.boolean(false);
                e.i32(1);
                e.byteString(point);
            }, at);
            decodeResults(body, at);
        }
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("browse answer: ") + e.what(), false);
    }
    return refs;
}

}  // namespace wtc
