// The entry points: handle tables, the security settings and the last connection's failure, value
// conversion, and the item listing over Browse.
#include "wtclient.h"

#include "ua_client.h"
#include "ua_codec.h"
#include "ua_crypto.h"
#include "ua_endpoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

using namespace wtc;

namespace {

// Used when WTCLIENT_TIMEOUT_MS is unset or empty.
constexpr int kDefaultTimeoutMs = 5000;
// At most this many variable names are kept by one listing; more are dropped without error.
constexpr size_t kMaxListedNames = 10000;
// Bounds the Browse calls of one listing: once this many nodes have been browsed the walk stops,
// whatever is still queued.
constexpr size_t kMaxBrowsedNodes = 1000;
// Objects are queued only while depth + 1 < 8, so nodes at depths 0 through 7 below the root are
// browsed.
constexpr int kMaxBrowseDepth = 8;
// The standard Objects folder in namespace 0, the default root of item listing.
constexpr uint32_t kObjectsFolder = 85;
constexpr uint32_t kAttrValue = 13, kAttrDataType = 14;
constexpr uint32_t kNodeClassObject = 1, kNodeClassVariable = 2;
// Longest accepted text argument in bytes, before conversion to UTF-8.
constexpr size_t kMaxNameInput = 4096;

// An item added with AddOPCItem; findItem refuses it under any group other than the one stored
// here.
struct Item {
    int32_t group;
    NodeId node;
    uint8_t writeType;  // builtin type the server holds; BT_Null when unknown
};

// State of one ConnectOPC handle. mutex guards every field and also serialises the calls made
// through client.
struct Connection {
    std::mutex mutex;
    std::unique_ptr<UaClient> client;
    std::string browseRoot;
    std::set<int32_t> groups;
    std::map<int32_t, Item> items;
    // Group and item handles count from 1 per connection, each with its own counter.
    int32_t nextGroup = 1;
    int32_t nextItem = 1;
    // Set by listNames. GetOPCItemName lists only while this is false, while NumberOfOPCItems
    // lists again on every call.
    bool namesListed = false;
    std::vector<std::string> names;  // Latin-1 item names offered to GetOPCItemName
};

// Guards only the handle table and its counter; a connection's contents are under its own mutex.
// Entries are shared_ptr, so a call holding one keeps the connection alive after DisconnectOPC has
// removed it from the table.
std::mutex g_tableMutex;
std::map<int32_t, std::shared_ptr<Connection>> g_connections;
int32_t g_nextConnection = 1;

std::mutex g_securityMutex;
// Copied at each ConnectOPC, so WTSetSecurity affects only connections made afterwards.
SecuritySettings g_security;

// Why this thread's last ConnectOPC failed.
struct LastError {
    int cause = WT_CAUSE_NONE;
    std::string text;
};
// Per thread, so WTGetLastError reports the calling thread's own ConnectOPC.
thread_local LastError t_lastError;

SecuritySettings securityInForce()
{
    std::lock_guard lock(g_securityMutex);
    return g_security;
}

// Read once, on first use: any non-empty value except "0" turns tracing on for the rest of the
// process.
bool traceEnabled()
{
    static const bool on = [] {
        const char* v = std::getenv("WTCLIENT_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

void trace(const char* call, int code, const std::string& what)
{
    if (traceEnabled()) std::fprintf(stderr, "wtclient: %s: %d %s\n", call, code, what.c_str());
}

// Clamps to [100, 120000] ms. Text that strtol cannot read yields 0 and so 100; "50" also gives
// 100 and "300000" gives 120000.
int timeoutFromEnvironment()
{
    const char* v = std::getenv("WTCLIENT_TIMEOUT_MS");
    if (!v || !*v) return kDefaultTimeoutMs;
    long ms = std::strtol(v, nullptr, 10);
    if (ms < 100) return 100;
    if (ms > 120000) return 120000;
    return static_cast<int>(ms);
}

// Runs f, turning every failure into a result: nothing may unwind into the caller.
template <class F>
int32_t guarded(const char* call, int32_t onUnexpected, F&& f)
{
    try {
        return f();
    } catch (const WtError& e) {
        trace(call, e.code, e.what);
        return onUnexpected == WT_FAIL ? WT_FAIL : e.code;
    } catch (const DecodeError& e) {
        trace(call, WT_E_PROTOCOL, e.what());
        return onUnexpected == WT_FAIL ? WT_FAIL : WT_E_PROTOCOL;
    } catch (const std::bad_alloc&) {
        trace(call, WT_E_TOO_BIG, "out of memory");
        return onUnexpected == WT_FAIL ? WT_FAIL : WT_E_TOO_BIG;
    } catch (...) {
        trace(call, onUnexpected, "unexpected failure");
        return onUnexpected;
    }
}

[[noreturn]] void raise(int code, std::string what) { throw WtError{code, std::move(what)}; }

// Returns a copy of the shared pointer, so the connection outlives the table lock; an unknown
// handle raises WT_E_HANDLE.
std::shared_ptr<Connection> findConnection(int32_t handle)
{
    std::lock_guard lock(g_tableMutex);
    auto it = g_connections.find(handle);
    if (it == g_connections.end()) raise(WT_E_HANDLE, "no connection " + std::to_string(handle));
    return it->second;
}

// An item handle given with a group other than its own is refused as if it did not exist.
Item& findItem(Connection& c, int32_t group, int32_t item)
{
    auto it = c.items.find(item);
    if (it == c.items.end() || it->second.group != group)
        raise(WT_E_HANDLE, "no item " + std::to_string(item) + " in group " + std::to_string(group));
    return it->second;
}

// Next free handle of a table, counting up from 1 and skipping any still in use.
template <class Taken>
int32_t nextHandle(int32_t& counter, Taken taken)
{
    for (;;) {
        int32_t h = counter;
        counter = counter == std::numeric_limits<int32_t>::max() ? 1 : counter + 1;
        if (!taken(h)) return h;
    }
}

// strnlen stops one byte past the limit, so an unterminated argument is read for at most 4097
// bytes. C callers pass Latin-1, and the protocol side works in UTF-8.
std::string inputText(const char* s)
{
    if (!s) raise(WT_E_ARG, "null text");
    size_t n = strnlen(s, kMaxNameInput + 1);
    if (n > kMaxNameInput) raise(WT_E_ARG, "text too long");
    return latin1ToUtf8(std::string_view(s, n));
}

// ---------------------------------------------------------------- time

constexpr int64_t kFileTimeTicksPerSecond = 10000000;
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
constexpr double kOleDateUnixEpoch = 25569.0;                 // 1970-01-01 in days since 1899-12-30

// UA DateTime and FILETIME both count 100 ns since 1601, so the value passes as is; zero or
// negative gives the zero FILETIME.
void toFileTime(int64_t uaTime, WTFileTime* ft)
{
    uint64_t t = uaTime > 0 ? static_cast<uint64_t>(uaTime) : 0;
    ft->dwLowDateTime = static_cast<uint32_t>(t);
    ft->dwHighDateTime = static_cast<uint32_t>(t >> 32);
}

// Continuous day count (local time) to the OLE date form, whose fraction is always the time of day.
double oleDateFromLocalDays(double days)
{
    double whole = std::floor(days);
    double frac = days - whole;
    return (whole < 0 && frac != 0) ? whole - frac + 0 : days;
}

double oleDateFromUaTime(int64_t uaTime)
{
    int64_t unix100ns = uaTime - kFileTimeUnixEpoch;
    int64_t secs = unix100ns / kFileTimeTicksPerSecond;
    int64_t rem = unix100ns % kFileTimeTicksPerSecond;
    // Floor division keeps the remainder non-negative before 1970: -5 ticks give secs -1 and rem
    // 9999995.
    if (rem < 0) {
        rem += kFileTimeTicksPerSecond;
        --secs;
    }
    time_t tt = static_cast<time_t>(secs);
    tm local{};
    // The local offset at that instant comes from tm_gmtoff; if localtime_r fails the time is
    // taken as UTC.
    long offset = localtime_r(&tt, &local) ? local.tm_gmtoff : 0;
    double localSecs = static_cast<double>(secs + offset) + static_cast<double>(rem) / kFileTimeTicksPerSecond;
    return oleDateFromLocalDays(localSecs / 86400.0 + kOleDateUnixEpoch);
}

// ---------------------------------------------------------------- values

int32_t setText(WTVariant* out, const std::string& utf8)
{
    // The Latin-1 text must leave room for its terminator in strVal, so at most
    // WT_VARIANT_STR_SIZE - 1 bytes fit.
    std::string latin1 = utf8ToLatin1(utf8);
    if (latin1.size() >= WT_VARIANT_STR_SIZE) raise(WT_E_TOO_BIG, "text value longer than the variant holds");
    out->vt = WT_VT_BSTR;
    std::memcpy(out->strVal, latin1.data(), latin1.size());
    out->strVal[latin1.size()] = '\0';
    return WT_OK;
}

void clearVariant(WTVariant* v) { std::memset(v, 0, sizeof *v); }

int32_t toVariant(const Value& v, WTVariant* out)
{
    // Clearing first means an unmapped or failed value leaves an empty variant, and a Null value
    // succeeds with that empty variant. Integers up to 32 bits and StatusCode use intVal; only
    // UInt64 uses uintVal, and Float and Double both use dblVal.
    clearVariant(out);
    if (v.isArray) raise(WT_E_TYPE, "array values are not mapped");
    auto integer = [&](uint16_t vt) {
        out->vt = vt;
        out->v.intVal = v.i;
        return WT_OK;
    };
    switch (v.type) {
    case BT_Null: return WT_OK;
    case BT_Boolean: out->vt = WT_VT_BOOL; out->v.boolVal = v.boolean ? 1 : 0; return WT_OK;
    case BT_SByte: return integer(WT_VT_I1);
    case BT_Byte: return integer(WT_VT_UI1);
    case BT_Int16: return integer(WT_VT_I2);
    case BT_UInt16: return integer(WT_VT_UI2);
    case BT_Int32: return integer(WT_VT_I4);
    case BT_UInt32: case BT_StatusCode: return integer(WT_VT_UI4);
    case BT_Int64: return integer(WT_VT_I8);
    case BT_UInt64: out->vt = WT_VT_UI8; out->v.uintVal = v.u; return WT_OK;
    case BT_Float: out->vt = WT_VT_R4; out->v.dblVal = v.d; return WT_OK;
    case BT_Double: out->vt = WT_VT_R8; out->v.dblVal = v.d; return WT_OK;
    case BT_DateTime: out->vt = WT_VT_DATE; out->v.dblVal = oleDateFromUaTime(v.dateTime); return WT_OK;
    case BT_String: case BT_LocalizedText: case BT_QualifiedName: return setText(out, v.text);
    default: raise(WT_E_TYPE, "value of builtin type " + std::to_string(v.type) + " is not mapped");
    }
}

// What a C variant holds, before it is fitted to the server's type.
struct Source {
    // Int covers every integer variant kind except UI8, which alone needs UInt to keep values
    // above INT64_MAX.
    enum Kind { Int, UInt, Dbl, Bool, Text } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
    std::string text;  // Latin-1
};

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class T>
bool parseWhole(std::string_view s, T& out)
{
    s = trimmed(s);
    // from_chars accepts no leading '+', so one is removed first. The whole trimmed text must be
    // consumed: " +42 " parses and "42x" does not. With a double it reads decimal and exponent
    // forms.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseDouble(std::string_view s, double& out)
{
    // from_chars reads "inf" and "nan"; they are refused here, since non-finite numbers are not
    // written.
    if (!parseWhole(s, out)) return false;
    return std::isfinite(out);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Source sourceOf(const WTVariant& v)
{
    // Reads the variant by its vt. A BSTR must end within strVal; non-finite reals and any other
    // kind raise instead of being sent.
    Source s;
    switch (v.vt) {
    case WT_VT_I1: case WT_VT_I2: case WT_VT_I4: case WT_VT_I8:
    case WT_VT_UI1: case WT_VT_UI2: case WT_VT_UI4:
        s.i = v.v.intVal;
        return s;
    case WT_VT_UI8: s.kind = Source::UInt; s.u = v.v.uintVal; return s;
    case WT_VT_R4: case WT_VT_R8:
        if (!std::isfinite(v.v.dblVal)) raise(WT_E_TYPE, "not a finite number");
        s.kind = Source::Dbl;
        s.d = v.v.dblVal;
        return s;
    case WT_VT_BOOL: s.kind = Source::Bool; s.b = v.v.boolVal != 0; return s;
    case WT_VT_BSTR: {
        s.kind = Source::Text;
        size_t n = strnlen(v.strVal, WT_VARIANT_STR_SIZE);
        if (n == WT_VARIANT_STR_SIZE) raise(WT_E_ARG, "text variant without its terminator");
        s.text.assign(v.strVal, n);
        return s;
    }
    default: raise(WT_E_TYPE, "variant kind " + std::to_string(v.vt) + " cannot be written");
    }
}

// The variant's value as a whole number in [lo, hi].
int64_t wholeNumber(const Source& s, int64_t lo, int64_t hi)
{
    // Text first tries an exact integer, then a real that must be whole: "12.0" and "1e3" give 12
    // and 1000, while "12.5" is refused. The ±9.2e18 bound stays inside int64's range, so the cast
    // below is defined.
    int64_t n = 0;
    switch (s.kind) {
    case Source::Int: n = s.i; break;
    case Source::UInt:
        if (s.u > static_cast<uint64_t>(hi)) raise(WT_E_TYPE, "value out of the item's range");
        n = static_cast<int64_t>(s.u);
        break;
    case Source::Bool: n = s.b ? 1 : 0; break;
    case Source::Dbl:
    case Source::Text: {
        double d = s.d;
        if (s.kind == Source::Text) {
            if (parseWhole(s.text, n)) break;
            if (!parseDouble(s.text, d)) raise(WT_E_TYPE, "'" + s.text + "' is not a number");
        }
        if (d != std::floor(d) || d < -9.2e18 || d > 9.2e18) raise(WT_E_TYPE, "value is not a whole number");
        n = static_cast<int64_t>(d);
        break;
    }
    }
    // Every kind passes this check: an Int of 300 for a Byte item fails here.
    if (n < lo || n > hi) raise(WT_E_TYPE, "value out of the item's range");
    return n;
}

Value fitToType(const WTVariant& in, uint8_t target)
{
    // target is the item's writeType. When it is BT_Null the variant's own kind decides, and BSTR,
    // the one other kind sourceOf accepts, falls to the default case and becomes a String.
    Source s = sourceOf(in);
    if (target == BT_Null) {
        // The server's type is unknown: send the variant's own kind.
        switch (in.vt) {
        case WT_VT_I1: target = BT_SByte; break;
        case WT_VT_I2: target = BT_Int16; break;
        case WT_VT_I4: target = BT_Int32; break;
        case WT_VT_I8: target = BT_Int64; break;
        case WT_VT_UI1: target = BT_Byte; break;
        case WT_VT_UI2: target = BT_UInt16; break;
        case WT_VT_UI4: target = BT_UInt32; break;
        case WT_VT_UI8: target = BT_UInt64; break;
        case WT_VT_R4: target = BT_Float; break;
        case WT_VT_R8: target = BT_Double; break;
        case WT_VT_BOOL: target = BT_Boolean; break;
        default: target = BT_String; break;
        }
    }
    Value v;
    v.type = target;
    switch (target) {
    case BT_SByte: v.i = wholeNumber(s, INT8_MIN, INT8_MAX); break;
    case BT_Byte: v.i = wholeNumber(s, 0, UINT8_MAX); break;
    case BT_Int16: v.i = wholeNumber(s, INT16_MIN, INT16_MAX); break;
    case BT_UInt16: v.i = wholeNumber(s, 0, UINT16_MAX); break;
    case BT_Int32: v.i = wholeNumber(s, INT32_MIN, INT32_MAX); break;
    case BT_UInt32: v.i = wholeNumber(s, 0, UINT32_MAX); break;
    case BT_Int64: v.i = wholeNumber(s, INT64_MIN, INT64_MAX); break;
    case BT_UInt64:
        // A UI8 passes unchanged and text is parsed as unsigned 64-bit first, so only these two
        // reach values above INT64_MAX; every other source goes through wholeNumber capped at
        // INT64_MAX.
        if (s.kind == Source::UInt) v.u = s.u;
        else if (s.kind == Source::Text && parseWhole(s.text, v.u)) break;
        else v.u = static_cast<uint64_t>(wholeNumber(s, 0, INT64_MAX));
        break;
    case BT_Float:
    case BT_Double: {
        double d = 0;
        switch (s.kind) {
        case Source::Int: d = static_cast<double>(s.i); break;
        case Source::UInt: d = static_cast<double>(s.u); break;
        case Source::Dbl: d = s.d; break;
        case Source::Bool: d = s.b ? 1 : 0; break;
        case Source::Text:
            if (!parseDouble(s.text, d)) raise(WT_E_TYPE, "'" + s.text + "' is not a number");
            break;
        }
        // Only the magnitude is checked for Float.
        if (target == BT_Float && std::fabs(d) > std::numeric_limits<float>::max())
            raise(WT_E_TYPE, "value out of the item's range");
        v.d = d;
        break;
    }
    case BT_Boolean:
        // Text "true" or "false" in any case wins. Other text must be a whole number, so "1" is
        // true and "yes" is refused; a real is true when non-zero, fractions included.
        if (s.kind == Source::Text && equalsNoCase(trimmed(s.text), "true")) v.boolean = true;
        else if (s.kind == Source::Text && equalsNoCase(trimmed(s.text), "false")) v.boolean = false;
        else if (s.kind == Source::Dbl) v.boolean = s.d != 0;
        else v.boolean = wholeNumber(s, INT64_MIN, INT64_MAX) != 0;
        break;
    case BT_String:
    case BT_LocalizedText:
        switch (s.kind) {
        case Source::Int: v.text = std::to_string(s.i); break;
        case Source::UInt: v.text = std::to_string(s.u); break;
        case Source::Bool: v.text = s.b ? "true" : "false"; break;
        case Source::Text: v.text = latin1ToUtf8(s.text); break;
        case Source::Dbl: {
            char buf[32];
            // to_chars without a format gives the shortest text that reads back as the same
            // double.
            auto r = std::to_chars(buf, buf + sizeof buf, s.d);
            v.text.assign(buf, r.ptr);
            break;
        }
        }
        break;
    default: raise(WT_E_TYPE, "items of builtin type " + std::to_string(target) + " cannot be written");
    }
    return v;
}

uint8_t writableType(uint8_t t)
{
    // Any other type falls back to BT_Null, so such items are written with the variant's own kind.
    return (t >= BT_Boolean && t <= BT_String) || t == BT_LocalizedText ? t : static_cast<uint8_t>(BT_Null);
}

int32_t quality(uint32_t status)
{
    // The top two bits of a StatusCode give its severity: 0x40000000 yields uncertain, 0x80000000
    // and above bad.
    switch (status >> 30) {
    case 0: return WT_QUALITY_GOOD;
    case 1: return WT_QUALITY_UNCERTAIN;
    default: return WT_QUALITY_BAD;
    }
}

// ---------------------------------------------------------------- item listing

void listNames(Connection& c)
{
    // Breadth-first walk from the Objects folder, or from the node id the server URL gave after
    // '#', collecting variable node ids as Latin-1 names. seen holds each formatted id, the root's
    // first, so a node reached by several references is listed or browsed once and cycles end.
    // c.names is replaced only at the end, so a Browse that throws leaves the previous list and
    // namesListed as they were.
    NodeId root = NodeId::numeric(0, kObjectsFolder);
    bool ownRoot = !c.browseRoot.empty();
    if (ownRoot && !parseNodeId(c.browseRoot, root)) raise(WT_E_ARG, "bad folder node id after '#'");

    std::vector<std::string> names;
    std::set<std::string> seen{formatNodeId(root)};
    std::deque<std::pair<NodeId, int>> queue{{root, 0}};
    size_t browsed = 0;
    while (!queue.empty()) {
        auto [node, depth] = queue.front();
        queue.pop_front();
        // Counted before browsing, so the walk ends when the 1001st node is dequeued.
        if (++browsed > kMaxBrowsedNodes) break;
        for (const ReferenceDescription& r : c.client->browse(node, kMaxListedNames * 2)) {
            if (!r.nodeId.local()) continue;
            // Below the Objects folder the standard namespace holds the server's own diagnostics,
            // not the plant's variables.
            if (!ownRoot && r.nodeId.id.ns == 0) continue;
            std::string id = formatNodeId(r.nodeId.id);
            if (!seen.insert(id).second) continue;
            if (r.nodeClass == kNodeClassVariable) {
                if (names.size() < kMaxListedNames) names.push_back(utf8ToLatin1(id));
            } else if (r.nodeClass == kNodeClassObject && depth + 1 < kMaxBrowseDepth) {
                queue.emplace_back(r.nodeId.id, depth + 1);
            }
        }
    }
    c.names = std::move(names);
    c.namesListed = true;
}

}  // namespace

// ---------------------------------------------------------------- entry points

extern "C" {

WT_API int32_t ConnectOPC(const char* machineName, const char* serverName, int32_t enableBuffer)
{
    // The last error is reset first, so a successful call leaves WT_CAUSE_NONE for WTGetLastError.
    // The connect runs before the table lock is taken, so a slow server blocks no other handle,
    // and a handle is assigned only after connect has returned.
    t_lastError = LastError();
    return guarded("ConnectOPC", WT_FAIL, [&]() -> int32_t {
        try {
            ServerUrl url;
            if (!parseServerUrl(inputText(serverName), url))
                raise(WT_E_ARG, "server name is not an opc.tcp:// URL");
            auto conn = std::make_shared<Connection>();
            conn->client = std::make_unique<UaClient>(timeoutFromEnvironment(), securityInForce());
            conn->browseRoot = url.browseRoot;
            conn->client->connect(url);
            if (traceEnabled())
                trace("ConnectOPC", WT_OK, std::string("connected with ") + conn->client->policy().name + " " +
                                               modeName(conn->client->mode()));
            std::lock_guard lock(g_tableMutex);
            int32_t h = nextHandle(g_nextConnection, [](int32_t k) { return g_connections.count(k) > 0; });
            g_connections.emplace(h, std::move(conn));
            return h;
        } catch (const WtError& e) {
            // A WtError keeps its own cause; without one, argument errors count as settings
            // problems and everything else as protocol. Rethrowing lets guarded still turn it into
            // WT_FAIL.
            t_lastError.cause = e.cause ? e.cause : e.code == WT_E_ARG ? WT_CAUSE_SETTINGS : WT_CAUSE_PROTOCOL;
            t_lastError.text = e.what;
            throw;
        } catch (const std::exception& e) {
            // Any other standard exception, decoding and out-of-memory failures included, counts
            // as a protocol cause.
            t_lastError.cause = WT_CAUSE_PROTOCOL;
            t_lastError.text = e.what();
            throw;
        }
    });
}

WT_API int32_t WTSetSecurity(const char* policy, const char* mode, const char* userName, const char* password,
                             const char* pkiDir)
{
    // Null arguments become empty strings. Text beyond 4096 bytes is cut and marks the settings
    // unusable instead of running checkSettings. The settings are stored even when unusable, with
    // their problem text, and apply to each later ConnectOPC; the previous password is cleansed
    // before it is replaced.
    bool tooLong = false;
    auto text = [&](const char* s) {
        if (!s) return std::string();
        size_t n = strnlen(s, kMaxNameInput + 1);
        tooLong = tooLong || n > kMaxNameInput;
        return std::string(s, std::min(n, kMaxNameInput));
    };
    SecuritySettings s;
    s.policy = text(policy);
    s.mode = text(mode);
    s.userName = text(userName);
    s.password = text(password);
    s.pkiDir = text(pkiDir);
    s.problem = tooLong ? "a security setting is longer than " + std::to_string(kMaxNameInput) + " bytes"
                        : checkSettings(s);
    const bool usable = s.problem.empty();
    if (!usable) trace("WTSetSecurity", WT_E_ARG, s.problem);
    std::lock_guard lock(g_securityMutex);
    cleanse(g_security.password);
    g_security = std::move(s);
    return usable ? WT_OK : WT_E_ARG;
}

WT_API int32_t WTGetLastError(char* buffer, int32_t bufferSize)
{
    if (buffer && bufferSize > 0) {
        const std::string& text = t_lastError.text;  // single-byte already, as the trace shows it
        // Copies what fits and always terminates it: a bufferSize of 1 gives an empty string. The
        // cause is returned even without a buffer.
        size_t n = std::min(text.size(), static_cast<size_t>(bufferSize) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return t_lastError.cause;
}

WT_API int32_t AddOPCGroup(int32_t connection, const char* groupName, int32_t* updateRate, float* deadband)
{
    return guarded("AddOPCGroup", WT_FAIL, [&]() -> int32_t {
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        // Reads always go to the server, so the update rate and dead band are accepted as given.
        int32_t h = nextHandle(conn->nextGroup, [&](int32_t k) { return conn->groups.count(k) > 0; });
        conn->groups.insert(h);
        return h;
    });
}

WT_API int32_t NumberOfOPCItems(int32_t connection)
{
    return guarded("NumberOfOPCItems", WT_FAIL, [&]() -> int32_t {
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        // Lists again on every call, so the indexes GetOPCItemName takes refer to the list made by
        // the latest call.
        listNames(*conn);
        return static_cast<int32_t>(conn->names.size());
    });
}

WT_API int32_t GetOPCItemName(int32_t connection, int32_t index, char* buffer, int32_t bufferSize)
{
    // Passing WT_E_PROTOCOL lets specific codes through. The buffer is emptied first, so every
    // failure after the buffer check leaves an empty string.
    return guarded("GetOPCItemName", WT_E_PROTOCOL, [&]() -> int32_t {
        if (!buffer || bufferSize <= 0) raise(WT_E_ARG, "no buffer");
        buffer[0] = '\0';
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        if (!conn->namesListed) listNames(*conn);
        if (index < 0 || static_cast<size_t>(index) >= conn->names.size())
            raise(WT_E_ARG, "item index " + std::to_string(index) + " out of range");
        const std::string& name = conn->names[static_cast<size_t>(index)];
        size_t n = std::min(name.size(), static_cast<size_t>(bufferSize) - 1);
        std::memcpy(buffer, name.data(), n);
        buffer[n] = '\0';
        // A name that did not fit comes back cut, with WT_E_TRUNCATED.
        return n < name.size() ? WT_E_TRUNCATED : WT_OK;
    });
}

WT_API int32_t AddOPCItem(int32_t connection, int32_t group, const char* itemName)
{
    return guarded("AddOPCItem", WT_FAIL, [&]() -> int32_t {
        std::string name = inputText(itemName);
        NodeId node;
        // The name is checked before any lock is taken or the server is called.
        if (!parseNodeId(name, node)) raise(WT_E_ARG, "item name is not a node id: " + utf8ToLatin1(name));
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        if (!conn->groups.count(group)) raise(WT_E_HANDLE, "no group " + std::to_string(group));

        // The item must be a variable the server knows; its current value tells what type a
        // written text has to become.
        std::vector<DataValue> dv = conn->client->read({{node, kAttrValue}, {node, kAttrDataType}});
        if ((dv[1].status & 0x80000000u) || !dv[1].hasValue)
            raise(WT_E_STATUS, utf8ToLatin1(name) + " is not a variable of the server");
        uint8_t type = BT_Null;
        // The type of the current scalar value is preferred; otherwise a DataType in namespace 0
        // with a numeric id up to 0xFF is taken as the builtin type id. Anything else leaves
        // BT_Null, and writes then use the variant's own kind.
        if (dv[0].hasValue && !dv[0].value.isArray) type = writableType(dv[0].value.type);
        const Value& dataType = dv[1].value;
        if (type == BT_Null && dataType.type == BT_NodeId && dataType.node.ns == 0 &&
            dataType.node.kind == NodeId::Numeric && dataType.node.num <= 0xFF)
            type = writableType(static_cast<uint8_t>(dataType.node.num));

        int32_t h = nextHandle(conn->nextItem, [&](int32_t k) { return conn->items.count(k) > 0; });
        conn->items.emplace(h, Item{group, node, type});
        return h;
    });
}

WT_API int32_t ReadOPCItem(int32_t connection, int32_t group, int32_t item, WTVariant* value,
                           WTFileTime* timestamp, int32_t* qualityOut)
{
    return guarded("ReadOPCItem", WT_E_PROTOCOL, [&]() -> int32_t {
        // All outputs are reset first, so any failure leaves an empty variant, a zero time and BAD
        // quality.
        if (!value) raise(WT_E_ARG, "no variant");
        clearVariant(value);
        if (timestamp) toFileTime(0, timestamp);
        if (qualityOut) *qualityOut = WT_QUALITY_BAD;
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        const Item& it = findItem(*conn, group, item);
        DataValue dv = conn->client->read({{it.node, kAttrValue}})[0];
        // The source timestamp is preferred; when it is zero the server's is used.
        if (timestamp) toFileTime(dv.sourceTimestamp ? dv.sourceTimestamp : dv.serverTimestamp, timestamp);
        if (qualityOut) *qualityOut = quality(dv.status);
        // Quality is already set when a bad status raises WT_E_STATUS with its hex code.
        if (dv.status & 0x80000000u) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", dv.status);
            raise(WT_E_STATUS, std::string("bad value status ") + buf);
        }
        // A good status without a value yields WT_OK and the empty variant.
        if (!dv.hasValue) return WT_OK;
        try {
            return toVariant(dv.value, value);
        } catch (const WtError&) {
            // A value that could not be delivered is no good value, whatever the server said of it.
            clearVariant(value);
            if (qualityOut) *qualityOut = WT_QUALITY_BAD;
            throw;
        }
    });
}

WT_API int32_t ConvertFileTimeToVBDate(const WTFileTime* fileTime, double* date)
{
    // A zero FILETIME, or one too large for a signed 64-bit time, gives WT_E_ARG and leaves date
    // at 0.
    if (!fileTime || !date) return WT_E_ARG;
    *date = 0;
    uint64_t t = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (t == 0 || t > static_cast<uint64_t>(INT64_MAX)) return WT_E_ARG;
    *date = oleDateFromUaTime(static_cast<int64_t>(t));
    return WT_OK;
}

WT_API int32_t WriteOPCItem(int32_t connection, int32_t group, int32_t item, const WTVariant* value,
                            int32_t flags)
{
    return guarded("WriteOPCItem", WT_E_PROTOCOL, [&]() -> int32_t {
        if (!value) raise(WT_E_ARG, "no variant");
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        const Item& it = findItem(*conn, group, item);
        // The variant is fitted to the type found at AddOPCItem; a conversion failure raises
        // WT_E_TYPE before anything is sent.
        Value v = fitToType(*value, it.writeType);
        uint32_t status = conn->client->writeValue(it.node, v);
        // The top bit of the returned StatusCode marks a bad result.
        if (status & 0x80000000u) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", status);
            raise(WT_E_STATUS, std::string("write refused: ") + buf);
        }
        return WT_OK;
    });
}

WT_API int32_t RemoveOPCItem(int32_t connection, int32_t group, int32_t item)
{
    return guarded("RemoveOPCItem", WT_E_PROTOCOL, [&]() -> int32_t {
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        // Raises when the item is not in this group, before anything is erased.
        findItem(*conn, group, item);
        conn->items.erase(item);
        return WT_OK;
    });
}

WT_API int32_t RemoveOPCGroup(int32_t connection, int32_t group)
{
    return guarded("RemoveOPCGroup", WT_E_PROTOCOL, [&]() -> int32_t {
        auto conn = findConnection(connection);
        std::lock_guard lock(conn->mutex);
        if (!conn->groups.erase(group)) raise(WT_E_HANDLE, "no group " + std::to_string(group));
        // A group's items are removed with it.
        std::erase_if(conn->items, [&](const auto& kv) { return kv.second.group == group; });
        return WT_OK;
    });
}

WT_API int32_t DisconnectOPC(int32_t connection)
{
    return guarded("DisconnectOPC", WT_E_PROTOCOL, [&]() -> int32_t {
        // The handle leaves the table first, so new calls fail with WT_E_HANDLE at once; the
        // connection's mutex then waits for any call still running on it. The handle is gone even
        // when close fails, and the Connection is freed once its last shared_ptr is released.
        std::shared_ptr<Connection> conn;
        {
            std::lock_guard lock(g_tableMutex);
            auto it = g_connections.find(connection);
            if (it == g_connections.end()) raise(WT_E_HANDLE, "no connection " + std::to_string(connection));
            conn = std::move(it->second);
            g_connections.erase(it);
        }
        std::lock_guard lock(conn->mutex);
        if (!conn->client->close()) raise(WT_E_CONNECTION, "the server did not confirm the session's close");
        return WT_OK;
    });
}

}  // extern "C"
