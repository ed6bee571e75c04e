/*
 * A client for the OPC UA binary TCP protocol written over plain sockets. It connects a
 * non-blocking socket, trades hello and acknowledge, opens a secure channel, then creates and
 * activates a session that carries Read, Write and Browse requests. Every service goes through
 * serviceCall, which renews the channel token when due, seals the request with the current keys
 * and waits in receiveMessage for the matching answer. receiveMessage reassembles chunks, checks
 * each one's channel and sequence through openChunk, and drops late answers. Failures are thrown
 * as WtError through fail, which can mark the connection broken and turn known status codes into a
 * cause.
 */
#include "ua_client.h"

#include "ua_pki.h"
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
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace wtc {

namespace {

// Binary encoding ids of the services used.
constexpr uint32_t kServiceFault = 397;
constexpr uint32_t kGetEndpointsRequest = 428, kGetEndpointsResponse = 431;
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
constexpr uint32_t kUserNameIdentityToken = 324;
constexpr uint32_t kHierarchicalReferences = 33;

// Both values are one hour in milliseconds. The server may answer with another token lifetime,
// which openSecureChannel then keeps.
constexpr uint32_t kRequestedTokenLifetime = 3600000;
constexpr double kRequestedSessionTimeout = 3600000.0;
// Caps the BrowseNext rounds in browse, so a server that keeps returning continuation points
// cannot hold a browse open forever.
constexpr size_t kMaxBrowseRounds = 1000;
// The length of the client's session nonce. It is also the shortest session nonce accepted from
// the server in createSession.
constexpr size_t kSessionNonceLength = 32;
constexpr char kProductUri[] = "urn:prodauto:wtclient";

// Only the top bit is tested, so Good and Uncertain codes both count as not bad.
bool isBad(uint32_t status) { return (status & 0x80000000u) != 0; }

// The status codes a connection's set-up meets, by name, so that the log says more than a number.
struct StatusName {
    uint32_t code;
    const char* name;
    int cause;
};
// Codes are matched on their top 16 bits only, so a status carrying extra information in its low
// half still finds its name and cause.
constexpr StatusName kStatusNames[] = {
    {0x80120000, "BadCertificateInvalid", WT_CAUSE_CERT_REFUSED},
    {0x80130000, "BadSecurityChecksFailed", WT_CAUSE_CERT_REFUSED},
    {0x80140000, "BadCertificateTimeInvalid", WT_CAUSE_CERT_REFUSED},
    {0x80170000, "BadCertificateUriInvalid", WT_CAUSE_CERT_REFUSED},
    {0x80180000, "BadCertificateUseNotAllowed", WT_CAUSE_CERT_REFUSED},
    {0x801A0000, "BadCertificateUntrusted", WT_CAUSE_CERT_REFUSED},
    {0x801B0000, "BadCertificateRevocationUnknown", WT_CAUSE_CERT_REFUSED},
    {0x801D0000, "BadCertificateRevoked", WT_CAUSE_CERT_REFUSED},
    {0x801F0000, "BadUserAccessDenied", WT_CAUSE_LOGIN},
    {0x80200000, "BadIdentityTokenInvalid", WT_CAUSE_LOGIN},
    {0x80210000, "BadIdentityTokenRejected", WT_CAUSE_LOGIN},
    {0x80240000, "BadNonceInvalid", WT_CAUSE_PROTOCOL},
    {0x80540000, "BadSecurityModeRejected", WT_CAUSE_NOT_OFFERED},
    {0x80550000, "BadSecurityPolicyRejected", WT_CAUSE_NOT_OFFERED},
    {0x80560000, "BadTooManySessions", WT_CAUSE_PROTOCOL},
    {0x80570000, "BadUserSignatureInvalid", WT_CAUSE_LOGIN},
    {0x80580000, "BadApplicationSignatureInvalid", WT_CAUSE_CERT_REFUSED},
};

const StatusName* statusName(uint32_t s)
{
    for (const StatusName& n : kStatusNames)
        if (n.code == (s & 0xFFFF0000u)) return &n;
    return nullptr;
}

// Example: 0x801F0000 prints as "0x801F0000 BadUserAccessDenied", and a code missing from
// kStatusNames prints as hex only.
std::string hexStatus(uint32_t s)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", s);
    const StatusName* n = statusName(s);
    return n ? std::string(buf) + " " + n->name : std::string(buf);
}

// Reads the 32-bit field at offset at the same way Decoder reads message bodies. takeChunk uses it
// to get a chunk's size from its header.
uint32_t readU32(const std::string& s, size_t at)
{
    Decoder d(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at);
    return d.u32();
}

}  // namespace

bool parseServerUrl(std::string_view text, ServerUrl& out)
{
    // Starts from an empty result, so nothing from an earlier parse survives. On a false return,
    // some fields may already be filled.
    out = ServerUrl();
    constexpr std::string_view scheme = "opc.tcp://";
    if (text.size() <= scheme.size() || text.size() > 4000) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;

    std::string_view rest = text.substr(scheme.size());
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        out.browseRoot.assign(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (authority.empty()) return false;
    std::string_view port;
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
        // Without brackets, the last colon separates the host from the port.
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            out.host.assign(authority.substr(0, colon));
            port = authority.substr(colon + 1);
        } else {
            out.host.assign(authority);
        }
    }
    if (out.host.empty()) return false;
    unsigned portNumber = 4840;
    if (!port.empty()) {
        auto r = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        // from_chars must consume the whole port text, and 0 or any value above 65535 is refused.
        if (r.ec != std::errc() || r.ptr != port.data() + port.size() || portNumber == 0 || portNumber > 65535)
            return false;
    }
    out.port = std::to_string(portNumber);
    out.endpointUrl.assign(text.substr(0, scheme.size() + rest.size()));
    return true;
}

UaClient::UaClient(int timeoutMs, SecuritySettings settings) : timeout_(timeoutMs), settings_(std::move(settings)) {}

// Closes the socket without a shutdown, then wipes the password and both generations of channel
// keys.
UaClient::~UaClient()
{
    if (fd_ >= 0) ::close(fd_);
    cleanse(settings_.password);
    current_.local.wipe();
    current_.remote.wipe();
    previous_.local.wipe();
    previous_.remote.wipe();
}

// Always throws. The cause is filled in only for a non-zero status listed in kStatusNames.
// breakConnection sets broken_, which stays set until resetChannel clears it.
void UaClient::fail(int code, const std::string& what, bool breakConnection, uint32_t status)
{
    if (breakConnection) broken_ = true;
    WtError e{code, what};
    if (status)
        if (const StatusName* n = statusName(status)) e.cause = n->cause;
    throw e;
}

// ---------------------------------------------------------------- transport

void UaClient::tcpConnect(const ServerUrl& url)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out address families the host has no configured address for.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list); rc != 0)
        fail(WT_E_CONNECTION, std::string("cannot resolve ") + url.host + ": " + gai_strerror(rc), true);

    int lastCode = WT_E_CONNECTION;
    std::string lastWhat = "no address for " + url.host;
    // One deadline covers every address together, so a slow first address leaves less time for the
    // ones after it.
    auto until = deadline();
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect reports EINPROGRESS, and writability then signals that the
        // attempt has finished, whether it succeeded or failed.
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
            int err = 0;
            socklen_t len = sizeof err;
            // The attempt's outcome is read from SO_ERROR and copied into errno, so the shared
            // failure branch below can describe it with strerror.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err ? -1 : 0;
            errno = err;
        }
        // Any failure closes this socket and moves on to the next address. The last reason is kept
        // for the final message.
        if (rc != 0) {
            lastCode = WT_E_CONNECTION;
            lastWhat = std::string("connect: ") + std::strerror(errno);
            ::close(fd);
            continue;
        }
        int one = 1;
        // Turns off Nagle's algorithm so small requests go out at once instead of waiting to be
        // batched.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        break;
    }
    freeaddrinfo(list);
    // fd_ is still negative only when every address failed or the list held none, and the error
    // reports the last reason with host and port.
    if (fd_ < 0) fail(lastCode, lastWhat + " (" + url.host + ":" + url.port + ")", true);
}

void UaClient::closeSocket()
{
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

// Sends until every byte is out or the deadline passes. MSG_NOSIGNAL turns a closed peer into an
// EPIPE error instead of a SIGPIPE signal.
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

// Appends at most one recv's worth, up to 16 KiB, to rx_ and returns. Poll timeouts, EINTR and
// EAGAIN loop back to the deadline check, which is the only way the wait ends without data.
void UaClient::receiveSome(Clock::time_point until)
{
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        // A timeout here leaves the connection usable, because a late answer is later recognised
        // by its request id and dropped.
        if (left <= 0) fail(WT_E_TIMEOUT, "no answer from the server in time", false);
        pollfd p{fd_, POLLIN, 0};
        int pr = ::poll(&p, 1, left);
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) fail(WT_E_CONNECTION, std::string("poll: ") + std::strerror(errno), true);
        if (pr == 0) continue;  // the deadline check above ends the wait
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
    // The 8-byte header holds the message type at offset 0 and the size at offset 4. A size below
    // 8 or above the agreed buffer breaks the connection, because the stream can no longer be
    // split into chunks.
    if (rx_.size() < 8) return false;
    uint32_t size = readU32(rx_, 4);
    if (size < 8 || size > kReceiveBufferSize) fail(WT_E_PROTOCOL, "chunk size " + std::to_string(size), true);
    if (rx_.size() < size) return false;
    chunk.assign(rx_, 0, size);
    rx_.erase(0, size);
    return true;
}

// A chunk of the channel opened with its security. On a secured channel every chunk must also come
// next in the server's sequence: one removed, repeated or replayed breaks the channel.
OpenedChunk UaClient::openChunk(const std::string& chunk)
{
    OpenedChunk c;
    // OPN chunks use the asymmetric keys. MSG and CLO chunks use the keys of the token the chunk
    // names: the current token or, after a renewal, the previous one while hasPrevious_ is set.
    const std::string kind = chunk.substr(0, 3);
    try {
        if (kind == "OPN") {
            c = openAsymmetric(asym_, chunk);
        } else if (kind == "MSG" || kind == "CLO") {
            c = openSymmetric(sym_, [this](uint32_t token) -> const SymmetricKeys* {
                if (token == current_.tokenId) return &current_.remote;
                if (hasPrevious_ && token == previous_.tokenId) return &previous_.remote;
                return nullptr;
            }, chunk);
        } else {
            fail(WT_E_PROTOCOL, "unexpected message type '" + utf8ToLatin1(kind) + "'", true);
        }
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("chunk: ") + e.what(), true);
    } catch (const CryptoError& e) {
        fail(WT_E_PROTOCOL, std::string("chunk: ") + e.what(), true);
    }
    // A channelId_ of 0 means no channel exists yet, as during the first OPN, so any id is
    // accepted then.
    if (channelId_ != 0 && c.channelId != channelId_) fail(WT_E_PROTOCOL, "message for another channel", true);
    if (sym_.secured()) {
        // Allows for the counter wrapping. After a server sequence above 2^32 − 1025, a number
        // below 1024 is accepted in place of the next one. Example: after 4294967290, the number 5
        // passes.
        const bool wrapped = serverSequence_ > 0xFFFFFFFFu - 1024 && c.sequenceNumber < 1024;
        if (serverSequenceStarted_ && c.sequenceNumber != serverSequence_ + 1 && !wrapped)
            fail(WT_E_PROTOCOL, "chunk out of the server's sequence", true);
        serverSequenceStarted_ = true;
        serverSequence_ = c.sequenceNumber;
    }
    return c;
}

// Loops until the message answering requestId is complete. 'C' chunks accumulate, 'F' ends a
// message and 'A' aborts one. Messages for other request ids are assembled and then discarded.
UaClient::Message UaClient::receiveMessage(uint32_t requestId, const char* type, Clock::time_point until)
{
    for (;;) {
        std::string chunk;
        while (!takeChunk(chunk)) receiveSome(until);
        // Checked once a whole chunk is in, so even a chunk already waiting in rx_ fails once the
        // deadline has passed.
        if (Clock::now() > until) fail(WT_E_TIMEOUT, "no answer to the request in time", false);

        // An ERR message ends the connection. Its code and reason are read as far as they decode,
        // and a truncated one is reported with code 0.
        if (chunk.compare(0, 3, "ERR") == 0) {
            Decoder d(chunk);
            d.skip(8);
            uint32_t code = 0;
            std::string reason;
            try {
                code = d.u32();
                reason = d.string(4096);
            } catch (const DecodeError&) {
            }
            fail(WT_E_CONNECTION, "server error " + hexStatus(code) + " " + utf8ToLatin1(reason), true, code);
        }
        OpenedChunk c = openChunk(chunk);
        const std::string_view body = c.body;

        if (c.chunkType == 'A') {
            // An abort discards the partial answer it belongs to. It is an error only when it
            // aborts the awaited request.
            if (partialRequestId_ == c.requestId) partial_.clear(), partialChunks_ = 0;
            if (c.requestId == requestId) fail(WT_E_STATUS, "the server aborted its answer", false);
            continue;
        }
        if (partialChunks_ > 0 && partialRequestId_ != c.requestId) {
            partial_.clear();  // what is left of an answer nobody waits for any more
            partialChunks_ = 0;
        }
        partialRequestId_ = c.requestId;
        partial_.append(body);
        ++partialChunks_;
        // The sum of all chunk bodies and the chunk count are both held to the limits offered in
        // hello.
        if (partial_.size() > kMaxMessageSize || partialChunks_ > kMaxChunkCount)
            fail(WT_E_PROTOCOL, "answer larger than the agreed limits", true);
        if (c.chunkType == 'C') continue;

        Message m;
        m.type = c.type;
        m.requestId = c.requestId;
        m.body.swap(partial_);
        partial_.clear();
        partialChunks_ = 0;
        if (m.requestId != requestId) continue;  // a late answer to a request that timed out
        if (m.type != type) fail(WT_E_PROTOCOL, "answer of the wrong kind", true);
        return m;
    }
}

// ---------------------------------------------------------------- channel

void UaClient::hello(const std::string& endpointUrl)
{
    // The hello is a single final chunk whose size is patched in at offset 4 after encoding. The
    // answer must be ACK or ERR. A server receive buffer below 8192 is refused, and sendLimit_
    // becomes the smaller of the server's buffer and our own.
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
            fail(WT_E_CONNECTION, "server refused the hello: " + hexStatus(code) + " " + utf8ToLatin1(d.string(4096)),
                 true);
        }
        if (kind != "ACK" || chunk[3] != 'F') fail(WT_E_PROTOCOL, "no acknowledge to the hello", true);
        d.u32();  // protocol version
        uint32_t serverReceive = d.u32();
        d.u32();  // what the server sends is bounded by our own receive buffer size
        serverMaxMessage_ = d.u32();
        d.u32();  // max chunk count
        if (serverReceive < 8192) fail(WT_E_PROTOCOL, "server receive buffer below 8192", true);
        sendLimit_ = std::min(serverReceive, kReceiveBufferSize);
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("acknowledge: ") + e.what(), true);
    }
}

void UaClient::requestHeader(Encoder& e, uint32_t handle)
{
    // Carries the session's authentication token, which is a default NodeId until a session exists
    // because resetChannel resets it. The timeout hint is the client's own timeout in
    // milliseconds.
    e.nodeId(authToken_);
    e.i64(uaNow());
    e.u32(handle);
    e.u32(0);           // return diagnostics: none
    e.nullString();     // audit entry
    e.u32(static_cast<uint32_t>(timeout_.count()));
    e.nullExtensionObject();
}

// Returns the client to its just-built channel state, so discover's unsecured channel leaves
// nothing behind for the secured one. requestHandle_ and requestId_ are left untouched and keep
// counting.
void UaClient::resetChannel()
{
    closeSocket();
    broken_ = false;
    rx_.clear();
    partial_.clear();
    partialChunks_ = 0;
    channelId_ = tokenId_ = 0;
    tokenLifetimeMs_ = 0;
    sequenceNumber_ = 0;
    serverSequenceStarted_ = false;
    serverSequence_ = 0;
    current_.local.wipe();
    current_.remote.wipe();
    current_.tokenId = 0;
    previous_.local.wipe();
    previous_.remote.wipe();
    hasPrevious_ = false;
    authToken_ = NodeId();
}

void UaClient::openChannel(const ServerUrl& url)
{
    tcpConnect(url);
    hello(url.endpointUrl);
    openSecureChannel(false);
}

// Seals the request first, then checks its size against the server's buffer limit, and only then
// takes a sequence number. A refused request therefore uses none. The seal lambdas pass
// sequenceNumber_ + 1, which the increment below makes the current number.
UaClient::Message UaClient::exchange(uint32_t requestId, const char* type, const std::function<std::string()>& seal,
                                     const std::string& what, bool breakOnTooBig)
{
    std::string chunk;
    try {
        chunk = seal();
    } catch (const CryptoError& x) {
        fail(WT_E_PROTOCOL, what + ": " + x.what(), true);
    }
    // Only an oversized OpenSecureChannel breaks the connection. An oversized service request
    // fails alone and leaves the channel usable.
    if (chunk.size() > sendLimit_) fail(WT_E_TOO_BIG, what + " larger than the server accepts", breakOnTooBig);
    ++sequenceNumber_;
    auto until = deadline();
    sendAll(chunk, until);
    return receiveMessage(requestId, type, until);
}

// A ServiceFault is reported with its status under texts.fault, and any other unexpected type
// under texts.otherKind. The handle must echo the request's handle, and a Bad result fails under
// texts.badResult. Every status goes through fail, so a listed code also sets the cause.
void UaClient::answerHeader(Decoder& d, uint32_t responseType, uint32_t handle, const AnswerTexts& texts,
                            bool breakConnection)
{
    NodeId type = d.nodeId();
    uint32_t gotHandle = 0, result = 0;
    if (type == NodeId::numeric(0, kServiceFault)) {
        d.responseHeader(gotHandle, result);
        fail(WT_E_STATUS, texts.fault + hexStatus(result), breakConnection, result);
    }
    if (!(type == NodeId::numeric(0, responseType))) fail(WT_E_PROTOCOL, texts.otherKind, breakConnection);
    d.responseHeader(gotHandle, result);
    if (gotHandle != handle) fail(WT_E_PROTOCOL, "answer carries another request handle", breakConnection);
    if (isBad(result)) fail(WT_E_STATUS, texts.badResult + hexStatus(result), breakConnection, result);
}

void UaClient::openSecureChannel(bool renew)
{
    // An unsecured channel sends no nonce, and the -1 below encodes it as a null byte string.
    std::string clientNonce = asym_.secured() ? randomBytes(asym_.policy->nonceLength) : std::string();
    Encoder e;
    e.typeId(kOpenSecureChannelRequest);
    uint32_t handle = ++requestHandle_;
    requestHeader(e, handle);
    e.u32(0);  // client protocol version
    // Request type 1 renews the token and 0 issues the first one.
    e.u32(renew ? 1 : 0);
    e.u32(sym_.mode);
    if (clientNonce.empty()) e.i32(-1);
    else e.byteString(clientNonce);
    e.u32(kRequestedTokenLifetime);
    uint32_t reqId = ++requestId_;
    Message m = exchange(reqId, "OPN", [&] {
        return sealAsymmetric(asym_, channelId_, sequenceNumber_ + 1, reqId, e.buf);
    }, "OpenSecureChannel", true);
    try {
        Decoder d(m.body);
        answerHeader(d, kOpenSecureChannelResponse, handle,
                     {"secure channel refused: ", "secure channel refused: ", "unexpected answer to OpenSecureChannel"},
                     true);
        d.u32();  // server protocol version
        uint32_t channel = d.u32();
        uint32_t token = d.u32();
        d.i64();  // created at
        uint32_t lifetime = d.u32();
        std::string serverNonce = d.byteString(1024);
        // The server must not change the channel's id on a renewal, and id 0 is never accepted.
        if (channel == 0 || (channelId_ != 0 && channel != channelId_))
            fail(WT_E_PROTOCOL, "bad secure channel id", true);
        if (asym_.secured()) {
            if (serverNonce.size() != asym_.policy->nonceLength)
                fail(WT_E_PROTOCOL, "the server's nonce has " + std::to_string(serverNonce.size()) + " bytes", true);
            // Keys are derived from both nonces. On renewal, the old keys move to previous_ so
            // chunks still sealed under the old token keep opening. Both nonces are wiped once
            // they are used.
            TokenKeys keys = deriveClientKeys(*asym_.policy, clientNonce, serverNonce);
            keys.tokenId = token;
            if (renew) {
                previous_ = std::move(current_);
                hasPrevious_ = true;
            }
            current_ = std::move(keys);
            cleanse(clientNonce);
            cleanse(serverNonce);
        } else {
            current_.tokenId = token;
        }
        channelId_ = channel;
        tokenId_ = token;
        // A lifetime of 0 in the answer falls back to the one hour requested.
        tokenLifetimeMs_ = lifetime ? lifetime : kRequestedTokenLifetime;
        tokenCreated_ = Clock::now();
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("OpenSecureChannel answer: ") + e.what(), true);
    }
}

// Best effort only. The CLO is sealed under the current keys and sent without waiting for an
// answer, every failure is ignored, and the socket is closed either way.
void UaClient::closeChannel()
{
    if (usable() && channelId_) {
        try {
            Encoder e;
            e.typeId(kCloseSecureChannelRequest);
            requestHeader(e, ++requestHandle_);
            std::string chunk = sealSymmetric(sym_, current_.local, "CLO", 'F', channelId_, tokenId_,
                                              ++sequenceNumber_, ++requestId_, e.buf);
            sendAll(chunk, deadline());
        } catch (const std::exception&) {
        } catch (const WtError&) {
        }
    }
    closeSocket();
}

// Returns the whole answer body and sets bodyStart to the offset just after the response header,
// which callers skip before decoding their own fields. An unusable connection fails at once
// without sending anything.
std::string UaClient::serviceCall(uint32_t requestType, uint32_t responseType,
                                  const std::function<void(Encoder&)>& fill, size_t& bodyStart)
{
    if (!usable()) fail(WT_E_CONNECTION, "connection is not usable", false);
    // Renew the channel's token at three quarters of its life, as the server expects.
    if (Clock::now() - tokenCreated_ > std::chrono::milliseconds(tokenLifetimeMs_) * 3 / 4)
        openSecureChannel(true);

    Encoder e;
    e.typeId(requestType);
    uint32_t handle = ++requestHandle_;
    requestHeader(e, handle);
    fill(e);
    // A serverMaxMessage_ of 0 means no limit is known, so no check is made.
    if (serverMaxMessage_ && e.buf.size() > serverMaxMessage_)
        fail(WT_E_TOO_BIG, "request larger than the server accepts", false);
    uint32_t reqId = ++requestId_;
    Message m = exchange(reqId, "MSG", [&] {
        return sealSymmetric(sym_, current_.local, "MSG", 'F', channelId_, tokenId_, sequenceNumber_ + 1, reqId, e.buf);
    }, "request", false);
    try {
        Decoder d(m.body);
        answerHeader(d, responseType, handle, {"service fault ", "service result ", "answer of another service"}, false);
        bodyStart = d.position();
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("response header: ") + e.what(), false);
    }
    return std::move(m.body);
}

// ---------------------------------------------------------------- connection set-up

std::vector<EndpointDescription> UaClient::discover(const ServerUrl& url)
{
    // Discovery always runs over an unsecured channel. Security is reset first, and on success the
    // channel is closed and reset, so connect can open the chosen endpoint from scratch.
    asym_ = AsymmetricSecurity();
    sym_ = SymmetricSecurity();
    openChannel(url);
    size_t at = 0;
    std::string body = serviceCall(kGetEndpointsRequest, kGetEndpointsResponse, [&](Encoder& e) {
        e.string(url.endpointUrl);
        e.i32(-1);  // locale ids
        e.i32(-1);  // profile uris
    }, at);
    std::vector<EndpointDescription> endpoints;
    try {
        Decoder d(body);
        d.skip(at);
        endpoints = d.endpointDescriptions();
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("GetEndpoints answer: ") + e.what(), true);
    }
    closeChannel();
    resetChannel();
    return endpoints;
}

// Keeps the leaf of the server's certificate blob and its key, requires an RSA size within the
// policy's bounds (0 bits means no RSA key), then consults the trust store. An untrusted
// certificate is copied into rejected/certs and reported with cause WT_CAUSE_UNTRUSTED and the
// command that trusts it. Trust-store errors count as settings problems.
void UaClient::takeServerCertificate(const std::string& blob, const SecurityPolicy& policy)
{
    try {
        serverLeaf_ = leafCertificate(blob);
        Cert cert = certificateFromDer(serverLeaf_);
        serverKey_ = certificateKey(cert.get());
    } catch (const std::exception& e) {
        fail(WT_E_PROTOCOL, std::string("the server's certificate: ") + e.what(), true);
    }
    const size_t bits = rsaBits(serverKey_.get());
    if (bits < policy.minRsaBits || bits > policy.maxRsaBits)
        fail(WT_E_PROTOCOL,
             "the server's certificate has " + (bits ? std::to_string(bits) + "-bit RSA key" : std::string("no RSA key")) +
                 ", which " + policy.name + " does not allow",
             true);

    Pki pki(settings_.pkiDir.empty() ? kDefaultPkiDir : settings_.pkiDir);
    try {
        if (pki.trusted(serverLeaf_)) return;
        const std::string name = pki.reject(serverLeaf_);
        throw WtError{WT_E_STATUS,
                      "the server's certificate is not trusted; it was kept as " + pki.folder("rejected/certs") + "/" +
                          name + ": move it to trusted/certs (prodauto-opc trust \"" + name + "\") to trust it",
                      WT_CAUSE_UNTRUSTED};
    } catch (const PkiError& e) {
        throw WtError{WT_E_ARG, e.what(), WT_CAUSE_SETTINGS};
    } catch (const CryptoError& e) {
        fail(WT_E_PROTOCOL, std::string("the server's certificate: ") + e.what(), true);
    }
}

// Needs choice_ from chooseEndpoint. Both security structures get the same policy and mode. asym_
// holds raw pointers into ownKey_ and serverKey_, so those members must stay alive and unchanged
// for as long as asym_ is used.
void UaClient::prepareSecurity()
{
    takeServerCertificate(choice_.endpoint->serverCertificate, *choice_.policy);
    Pki pki(settings_.pkiDir.empty() ? kDefaultPkiDir : settings_.pkiDir);
    Pki::Own own;
    try {
        own = pki.own();
    } catch (const PkiError& e) {
        throw WtError{WT_E_ARG, e.what(), WT_CAUSE_SETTINGS};
    } catch (const CryptoError& e) {
        throw WtError{WT_E_ARG, std::string("the station's certificate: ") + e.what(), WT_CAUSE_SETTINGS};
    }
    ownKey_ = std::move(own.key);
    ownUri_ = own.applicationUri;
    asym_.policy = choice_.policy;
    asym_.mode = choice_.mode;
    asym_.ownKey = ownKey_.get();
    asym_.ownCertificate = own.der;
    asym_.peerKey = serverKey_.get();
    asym_.peerCertificate = serverLeaf_;
    sym_.policy = choice_.policy;
    sym_.mode = choice_.mode;
}

// Sends a fresh 32-byte nonce. Secured: the session's server certificate must equal the
// endpoint's, its RSA-SHA256 signature over our certificate plus our nonce must verify, and its
// nonce must be at least 32 bytes. Unsecured: the None endpoint of the session's own list supplies
// the login token.
void UaClient::createSession(const ServerUrl& url)
{
    sessionClientNonce_ = randomBytes(kSessionNonceLength);
    const bool secured = asym_.secured();
    size_t at = 0;
    std::string body = serviceCall(kCreateSessionRequest, kCreateSessionResponse, [&](Encoder& e) {
        // A secured session's application URI must be the one in the station's certificate.
        e.string(secured ? ownUri_ : kProductUri);  // application uri
        e.string(kProductUri);                        // product uri
        e.u8(0x02);
        e.string("prodauto station");                 // application name
        e.u32(1);                                     // client
        e.nullString();                               // gateway server uri
        e.nullString();                               // discovery profile uri
        e.i32(-1);                                    // discovery urls
        e.nullString();                               // server uri
        e.string(url.endpointUrl);
        e.string("prodauto station");
        e.byteString(sessionClientNonce_);
        if (secured) e.byteString(asym_.ownCertificate);
        else e.i32(-1);
        e.f64(kRequestedSessionTimeout);
        e.u32(kMaxMessageSize);
    }, at);

    std::vector<EndpointDescription> sessionEndpoints;
    std::string signatureAlgorithm, signature;
    try {
        Decoder d(body);
        d.skip(at);
        d.nodeId();  // session id
        authToken_ = d.nodeId();
        d.f64();
        sessionServerNonce_ = d.byteString(1024);
        serverCertificateBlob_ = d.byteString(Decoder::kMaxCertificate);
        sessionEndpoints = d.endpointDescriptions();
        // Software certificates are read only to step past them, two byte strings each.
        for (size_t i = 0, n = d.arrayLength(8); i < n; ++i) {  // software certificates
            d.byteString(65536);
            d.byteString(65536);
        }
        signatureAlgorithm = d.string(4096);
        signature = d.byteString(65536);
        uint32_t maxRequest = d.u32();
        // A non-zero maximum request size only lowers the current limit, or sets it when none is
        // known yet.
        if (maxRequest && (!serverMaxMessage_ || maxRequest < serverMaxMessage_)) serverMaxMessage_ = maxRequest;
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("CreateSession answer: ") + e.what(), true);
    }

    if (secured) {
        std::string leaf;
        try {
            leaf = leafCertificate(serverCertificateBlob_);
        } catch (const DecodeError& e) {
            fail(WT_E_PROTOCOL, std::string("the session's server certificate: ") + e.what(), true);
        }
        if (leaf != serverLeaf_) fail(WT_E_PROTOCOL, "the session's server certificate is not the endpoint's", true);
        if (signatureAlgorithm != kRsaSha256Uri ||
            !rsaSha256Verify(serverKey_.get(), asym_.ownCertificate + sessionClientNonce_, signature))
            fail(WT_E_PROTOCOL, "the server's session signature does not verify", true);
        if (sessionServerNonce_.size() < kSessionNonceLength) fail(WT_E_PROTOCOL, "the server's session nonce is short", true);
        // What GetEndpoints said travelled unsigned: the signed list must not hold security that it
        // left out, or someone took the stronger choices away on the way.
        std::set<std::pair<std::string, uint32_t>> discovered;
        for (const EndpointDescription& e : endpoints_) discovered.emplace(e.securityPolicyUri, e.securityMode);
        for (const EndpointDescription& e : sessionEndpoints)
            if (!discovered.count({e.securityPolicyUri, e.securityMode}))
                fail(WT_E_PROTOCOL, "the server's endpoints differ from those it gave before the secure channel", true);
        return;
    }

    // Unsecured: the login's token comes from the session's own list of endpoints.
    endpoints_ = std::move(sessionEndpoints);
    choice_ = EndpointChoice();
    for (const EndpointDescription& e : endpoints_)
        if (e.securityMode == ModeNone && e.securityPolicyUri == kPolicyNone.uri) {
            choice_.endpoint = &e;
            break;
        }
    if (!choice_.endpoint) {
        // A server that lists no endpoint here takes an anonymous login under its default policy.
        if (!settings_.userName.empty())
            throw WtError{WT_E_STATUS, "the server lists no endpoint with security None to log in on", WT_CAUSE_LOGIN};
        return;
    }
    chooseToken(choice_, settings_);
    // A token policy that encrypts needs the server's key. Here it comes from the session answer,
    // since no discovery ran for an unsecured connection.
    if (choice_.tokenPolicy->secure()) takeServerCertificate(serverCertificateBlob_, *choice_.tokenPolicy);
}

// The user identity of ActivateSession: anonymous, or the user with the password encrypted to the
// server's key (length, password, the server's last nonce) as the token's policy says.
void UaClient::encodeIdentity(Encoder& e)
{
    const UserTokenPolicy* token = choice_.token;
    const bool user = token && token->tokenType == TokenUserName;
    e.typeId(user ? kUserNameIdentityToken : kAnonymousIdentityToken);
    e.u8(0x01);
    size_t lengthAt = e.buf.size();
    e.u32(0);
    // Without a chosen token, the policy id is sent empty.
    e.string(token ? token->policyId : std::string());
    if (user) {
        e.string(settings_.userName);
        if (choice_.tokenPolicy->secure()) {
            std::string secret;
            Encoder length;
            length.u32(static_cast<uint32_t>(settings_.password.size() + sessionServerNonce_.size()));
            secret = length.buf + settings_.password + sessionServerNonce_;
            std::string encrypted;
            try {
                encrypted = rsaOaepEncrypt(serverKey_.get(), secret);
            } catch (const CryptoError& x) {
                // The plain secret is wiped on both the failure and the success path before the
                // request goes on.
                cleanse(secret);
                fail(WT_E_PROTOCOL, std::string("the password cannot be encrypted: ") + x.what(), true);
            }
            cleanse(secret);
            e.byteString(encrypted);
            e.string(kRsaOaepUri);
        } else {
            // Only inside a channel that encrypts (chooseToken allows nothing else).
            e.byteString(settings_.password);
            e.nullString();
        }
    }
    e.patchU32(lengthAt, static_cast<uint32_t>(e.buf.size() - lengthAt - 4));
}

// A secured session signs the server's certificate blob plus its session nonce. A refusal with
// cause WT_CAUSE_LOGIN is rethrown with the user's name, or as an anonymous refusal. The answer's
// fresh server nonce replaces the old one, and sessionOpen_ is set only after it decodes.
void UaClient::activateSession()
{
    size_t at = 0;
    std::string body;
    try {
        body = serviceCall(kActivateSessionRequest, kActivateSessionResponse, [&](Encoder& e) {
            if (asym_.secured()) {
                e.string(kRsaSha256Uri);
                e.byteString(rsaSha256Sign(ownKey_.get(), serverCertificateBlob_ + sessionServerNonce_));
            } else {
                e.nullString();  // client signature: algorithm
                e.i32(-1);       //                   signature
            }
            e.i32(-1);  // client software certificates
            e.i32(-1);  // locale ids
            encodeIdentity(e);
            e.nullString();  // user token signature: algorithm
            e.i32(-1);       //                       signature
        }, at);
    } catch (WtError& e) {
        if (e.cause == WT_CAUSE_LOGIN) {
            e.what = (choice_.token && choice_.token->tokenType == TokenUserName
                          ? "the server refused the login of user '" + utf8ToLatin1(settings_.userName) + "' (" + e.what + ")"
                          : "the server refused the anonymous login (" + e.what + ")");
        }
        throw;
    } catch (const CryptoError& x) {
        fail(WT_E_PROTOCOL, std::string("ActivateSession: ") + x.what(), true);
    }
    try {
        Decoder d(body);
        d.skip(at);
        sessionServerNonce_ = d.byteString(1024);
    } catch (const DecodeError& e) {
        fail(WT_E_PROTOCOL, std::string("ActivateSession answer: ") + e.what(), true);
    }
    sessionOpen_ = true;
}

// A settings problem fails before any network traffic. Any WtError marks the client broken and
// gets a cause from its code when none was set: unreachable for connection and timeout errors,
// protocol otherwise. A certificate refusal also gets a hint about exporting the station's
// certificate.
void UaClient::connect(const ServerUrl& url)
{
    try {
        if (!settings_.problem.empty()) throw WtError{WT_E_ARG, settings_.problem, WT_CAUSE_SETTINGS};
        if (settings_.noneAsked()) {
            asym_ = AsymmetricSecurity();
            sym_ = SymmetricSecurity();
        } else {
            endpoints_ = discover(url);
            choice_ = chooseEndpoint(endpoints_, settings_);
            prepareSecurity();
        }
        openChannel(url);
        createSession(url);
        activateSession();
    } catch (WtError& e) {
        broken_ = true;  // a half-made session is of no use; the caller drops the connection
        if (!e.cause)
            e.cause = e.code == WT_E_CONNECTION || e.code == WT_E_TIMEOUT ? WT_CAUSE_UNREACHABLE : WT_CAUSE_PROTOCOL;
        if (e.cause == WT_CAUSE_CERT_REFUSED)
            e.what += "; the server may not trust the station's certificate yet: give it "
                      "(prodauto-opc own --export FILE) to the server's administrator";
        throw;
    }
}

// Returns true only when the server confirmed CloseSession. Whatever happens, the session flag is
// cleared and the channel closed. The single boolean in the request asks the server to delete the
// session's subscriptions.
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
    closeChannel();
    return confirmed;
}

// ---------------------------------------------------------------- services

std::vector<DataValue> UaClient::read(const std::vector<std::pair<NodeId, uint32_t>>& nodes)
{
    // Asks for max age 0 and both timestamps. Each pair names a node and an attribute id, and the
    // answer must hold exactly one DataValue per pair, in the same order.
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

// Writes the Value attribute of a single node and returns that node's status as the server gave
// it. A Bad status is returned, not thrown, so callers must test it with their own check.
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

// Follows forward hierarchical references to objects and variables, then BrowseNext while a
// continuation point comes back, up to kMaxBrowseRounds rounds. More than maxReferences in total
// fails. A result's references are collected before its Bad status is checked.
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
        // An empty continuation point ends the BrowseNext loop below.
        continuation = d.byteString(4096);
        for (size_t i = 0, n = d.arrayLength(20); i < n; ++i) {
            refs.push_back(d.referenceDescription());
            if (refs.size() > maxReferences) fail(WT_E_TOO_BIG, "too many references", false);
        }
        d.skipDiagnosticInfoArray();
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
