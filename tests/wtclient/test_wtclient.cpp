// libwtclient as the station uses it: loaded with dlopen from the folder of the executable, bound by
// name. End to end against the node-opcua 'Asuan' simulator, open and secured (signed and encrypted
// channels, user logins, certificates trusted one by one), through a relay that changes what the
// server sends, and against a scripted server in this file that answers with cut, oversized,
// malformed or no messages. Also prodauto-opc, the tool over the PKI folder.
#include "wtclient/wtclient.h"

#include "support/rele_opcua.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Declared so that posix_spawn and posix_spawnp below hand the simulator and the tools the test's
// own environment, including any variables the test changed with setenv before spawning.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------- the library, bound by name

struct Lib {
    // Result of dlopen in lib(); nothing in this file calls dlclose, so the library stays loaded
    // for the rest of the process.
    void* handle = nullptr;
    // Each entry point is filled by dlsym in lib() and stays nullptr when the symbol is missing; a
    // missing symbol also adds its name to error.
    WTConnectOPCFn ConnectOPC = nullptr;
    WTAddOPCGroupFn AddOPCGroup = nullptr;
    WTNumberOfOPCItemsFn NumberOfOPCItems = nullptr;
    WTGetOPCItemNameFn GetOPCItemName = nullptr;
    WTAddOPCItemFn AddOPCItem = nullptr;
    WTReadOPCItemFn ReadOPCItem = nullptr;
    WTConvertFileTimeToVBDateFn ConvertFileTimeToVBDate = nullptr;
    WTWriteOPCItemFn WriteOPCItem = nullptr;
    WTRemoveOPCItemFn RemoveOPCItem = nullptr;
    WTRemoveOPCGroupFn RemoveOPCGroup = nullptr;
    WTDisconnectOPCFn DisconnectOPC = nullptr;
    WTSetSecurityFn WTSetSecurity = nullptr;
    WTGetLastErrorFn WTGetLastError = nullptr;
    // Empty only when dlopen succeeded and every symbol bound; otherwise it holds the dlerror text
    // or a "missing X; " entry for each unbound name, which REQUIRE_LIB prints.
    std::string error;
};

// /proc/self/exe is the running test binary, so the library and prodauto-opc are taken from the
// binary's own folder rather than from the loader path or PATH.
fs::path executableDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Loads and binds the library on the first call only: the function-local static runs its
// initialising lambda once, and every later call returns the same Lib, including one that failed
// with error set.
const Lib& lib()
{
    static Lib l = [] {
        Lib l;
        std::string path = (executableDir() / "libwtclient.so").string();
        // RTLD_NOW resolves all of the library's undefined symbols at load time, so a broken
        // dependency shows up here as a dlopen error rather than on a first call; RTLD_LOCAL keeps
        // its symbols out of the global scope.
        l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) {
            // Returning early leaves every function pointer null; tests that use REQUIRE_LIB stop
            // on the non-empty error before touching any of them.
            l.error = dlerror();
            return l;
        }
        // The generic lambda takes the field by reference and casts dlsym's result to that field's
        // own pointer type, so one helper binds entry points of different signatures.
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(l.handle, name));
            if (!fn) l.error += std::string("missing ") + name + "; ";
        };
        bind(l.ConnectOPC, "ConnectOPC");
        bind(l.AddOPCGroup, "AddOPCGroup");
        bind(l.NumberOfOPCItems, "NumberOfOPCItems");
        bind(l.GetOPCItemName, "GetOPCItemName");
        bind(l.AddOPCItem, "AddOPCItem");
        bind(l.ReadOPCItem, "ReadOPCItem");
        bind(l.ConvertFileTimeToVBDate, "ConvertFileTimeToVBDate");
        bind(l.WriteOPCItem, "WriteOPCItem");
        bind(l.RemoveOPCItem, "RemoveOPCItem");
        bind(l.RemoveOPCGroup, "RemoveOPCGroup");
        bind(l.DisconnectOPC, "DisconnectOPC");
        bind(l.WTSetSecurity, "WTSetSecurity");
        bind(l.WTGetLastError, "WTGetLastError");
        return l;
    }();
    return l;
}

// An ASSERT, so on failure it returns only from the enclosing test body; each test that calls the
// library starts with it.
#define REQUIRE_LIB() ASSERT_TRUE(lib().error.empty()) << lib().error

// The variant is zeroed before WTVariantSetText so that any field the setter leaves alone holds
// zeros rather than stack contents.
WTVariant text(const char* s)
{
    WTVariant v;
    std::memset(&v, 0, sizeof v);
    WTVariantSetText(&v, s);
    return v;
}

// Bundles ReadOPCItem's return code with its three out-parameters so a test can check all four
// together.
struct Reading {
    int32_t rc;
    WTVariant value;
    WTFileTime time;
    int32_t quality;
};

Reading readItem(int32_t conn, int32_t group, int32_t item)
{
    Reading r;
    // The failure tests expect vt to be EMPTY and quality BAD, and the 0x5A fill makes those
    // checks pass only when the library actually wrote the fields.
    std::memset(&r, 0x5A, sizeof r);  // whatever the caller left there must be overwritten
    // The value, timestamp and quality are written through pointers into this Reading, which is
    // returned by value.
    r.rc = lib().ReadOPCItem(conn, group, item, &r.value, &r.time, &r.quality);
    return r;
}

// ---------------------------------------------------------------- the node-opcua simulator

fs::path simDir() { return fs::path(PA_SOURCE_DIR) / "tools" / "opcua-sim"; }

// Binds port 0 on loopback, asks the kernel which port it got, then closes the socket and returns
// that number. Nothing holds the port afterwards; the tests use it both as the simulator's port
// and as an address where nobody listens.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Runs the node-opcua simulator script as a child process with its own temporary PKI folder. A
// reader thread collects the child's stdout and stderr into output_, and waitFor blocks on that
// text. The destructor closes the child's input, terminates and reaps it, joins the reader and
// deletes the folder.
class Simulator {
public:
    bool start(const std::vector<std::string>& extra)
    {
        // The port is chosen before spawning and passed with --port; url() builds addresses from
        // the same number.
        port_ = freePort();
        char tmpl[] = "/tmp/wtclient-sim-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        pki_ = tmpl;
        int out[2], in[2];
        // O_CLOEXEC keeps the child from inheriting the other pipe ends; without it the child
        // would hold a copy of in[1] and would never see end of input when stdin_ is closed. The
        // dup2 copies onto 0, 1 and 2 are not close-on-exec, so they survive.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = {"node", (simDir() / "asuan-sim.js").string(), "--port",
                                         std::to_string(port_), "--pki", pki_.string(), "--exit-on-stdin-close"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's stdin is the read end of the in pipe; closing stdin_ gives it end of file,
        // which --exit-on-stdin-close turns into a shutdown.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // stdout and stderr share one pipe, so waitFor finds a message whichever stream the
        // simulator printed it on.
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        // posix_spawnp searches PATH for node; a non-zero rc means the spawn itself failed.
        int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops its copies of the child's ends; only then does read return 0 in the
        // reader thread once the child exits.
        close(in[0]);
        close(out[1]);
        // Stored before the failure check so the destructor also closes the write end after a
        // failed spawn.
        stdin_ = in[1];
        if (rc != 0) {
            pid_ = -1;
            close(out[0]);
            return false;
        }
        // The reader thread owns out[0]. It appends each chunk under the mutex and wakes waiters;
        // on end of file or a read error it sets ended_, which lets waitFor return early instead
        // of sitting out its whole limit.
        reader_ = std::thread([this, fd = out[0]] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                // A read interrupted by a signal is retried rather than taken as end of output.
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard lock(mutex_);
                if (n <= 0) {
                    ended_ = true;
                    cv_.notify_all();
                    break;
                }
                output_.append(buf, static_cast<size_t>(n));
                cv_.notify_all();
            }
            close(fd);
        });
        // start is true only when the simulator printed its listening line within waitFor's
        // default of 60 seconds.
        return waitFor("listening opc.tcp://");
    }

    // Waits until the simulator has printed text (start-up of node can take a while on a busy machine).
    bool waitFor(const std::string& what, std::chrono::seconds limit = 60s)
    {
        std::unique_lock lock(mutex_);
        // The wait ends on either the text or ended_. The second find makes the result false when
        // the child's output closed or the limit passed without the text; for example, a child
        // that prints an error and exits sets ended_ and yields false.
        return cv_.wait_for(lock, limit, [&] { return output_.find(what) != std::string::npos || ended_; }) &&
               output_.find(what) != std::string::npos;
    }

    // Returned as a copy taken under the lock, because the reader thread may be appending at the
    // same time.
    std::string output()
    {
        std::lock_guard lock(mutex_);
        return output_;
    }

    // Host is localhost; the suffix is appended verbatim, for example "/plant" or
    // "/plant#ns=2;s=Asuan".
    std::string url(const std::string& suffix = "") const
    {
        return "opc.tcp://localhost:" + std::to_string(port_) + suffix;
    }

    // Order matters here: stdin is closed first, SIGTERM covers a child that did not stop, and
    // waitpid reaps it. Only after the child is gone does the reader see end of file, so it is
    // joined after that. The PKI folder is removed last.
    ~Simulator()
    {
        if (stdin_ >= 0) close(stdin_);  // the simulator stops when its input closes
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (!pki_.empty()) fs::remove_all(pki_);
    }

private:
    int port_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1;
    fs::path pki_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Everything the child has printed since start; it only grows, so waitFor also matches text
    // printed before the wait began.
    std::string output_;
    // Set by the reader thread once the pipe reaches end of file or fails; guarded by mutex_.
    bool ended_ = false;
};

// Skips the test when node-opcua is absent from the simulator folder. The arguments go through
// __VA_ARGS__ because a braced list such as {"--path", "/plant"} contains commas that would
// otherwise split into several macro arguments.
#define START_SIMULATOR(sim, ...)                                                                    \
    do {                                                                                             \
        if (!fs::exists(simDir() / "node_modules" / "node-opcua"))                                   \
            GTEST_SKIP() << "node-opcua is not installed in tools/opcua-sim (./run test runs npm ci " \
                            "there); the simulator cannot start";                                    \
        ASSERT_TRUE(sim.start(__VA_ARGS__)) << "simulator did not start:\n" << sim.output();         \
    } while (0)

// Node ids of the two handshake items: the station writes Ready, and the simulator raises
// DataReady when a box is loaded.
constexpr const char* kReady = "ns=2;s=Asuan.Ready";
constexpr const char* kDataReady = "ns=2;s=Asuan.DataReady";

// Gives local time as an OLE date: seconds since 1970 plus the zone offset, divided by 86400, plus
// 25569, which is the day number of 1970-01-01 on that scale. With now = 0 and a UTC zone the
// result is 25569.0. Callers only compare against it within one day.
double oleDateNow()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(now + local.tm_gmtoff) / 86400.0 + 25569.0;
}

// Runs once before any test. It sets the library's timeout and trace variables and resets security
// to None; the hostile-server tests depend on the trace lines captured from stderr.
class WtClientEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("WTCLIENT_TIMEOUT_MS", "1500", 1);
        setenv("WTCLIENT_TRACE", "1", 1);
        // The open simulator and the scripted server speak security None only; the secured tests
        // set their own settings.
        if (lib().WTSetSecurity) lib().WTSetSecurity("None", nullptr, nullptr, nullptr, nullptr);
    }
};
// Registered during static initialisation so gtest calls SetUp before the first test; gtest takes
// ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WtClientEnv);

}  // namespace

// Passes only when lib() loaded the library and found every name it binds.
TEST(WtClient, ExportsTheElevenEntryPoints)
{
    REQUIRE_LIB();
}

// Follows one connection from connect to disconnect against the open simulator: browse the item
// names, add items, read, write text values, and remove items and groups.
TEST(WtClient, SessionWithTheSimulator)
{
    REQUIRE_LIB();
    Simulator sim;
    // "--path /plant" serves the endpoint under that path, and "BOX-ONE" is the one box the
    // simulator loads.
    START_SIMULATOR(sim, {"--path", "/plant", "BOX-ONE"});
    const Lib& l = lib();

    // The first and third arguments are passed as the station passes them; only the URL varies
    // between tests.
    int32_t conn = l.ConnectOPC("", sim.url("/plant").c_str(), -1);
    ASSERT_GT(conn, 0);
    int32_t rate = 0;
    float deadband = 0;
    // rate and deadband are passed by pointer, so the library may write revised values into them.
    int32_t group = l.AddOPCGroup(conn, "", &rate, &deadband);
    ASSERT_GT(group, 0);

    // The server's own variables: the conveyor's 34 items and its four status values.
    ASSERT_EQ(l.NumberOfOPCItems(conn), 38);
    // The names are collected by index 0 to 37, matching the count just checked.
    std::vector<std::string> names;
    char name[100];
    for (int i = 0; i < 38; ++i) {
        ASSERT_EQ(l.GetOPCItemName(conn, i, name, sizeof name), WT_OK);
        names.push_back(name);
    }
    for (const char* expected : {kReady, kDataReady, "ns=2;s=Asuan.Data[0]", "ns=2;s=Asuan.Data[31]"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    // An 8-byte buffer holds 7 characters plus the terminator, so the name is cut to 7 characters
    // and the call reports WT_E_TRUNCATED while still filling the buffer.
    char small[8];
    EXPECT_EQ(l.GetOPCItemName(conn, 0, small, sizeof small), WT_E_TRUNCATED);
    EXPECT_EQ(std::strlen(small), 7u);
    // Index 38 equals the count, so it is out of range, just as -1 is.
    EXPECT_EQ(l.GetOPCItemName(conn, 38, name, sizeof name), WT_E_ARG);
    EXPECT_EQ(l.GetOPCItemName(conn, -1, name, sizeof name), WT_E_ARG);

    // A second connection listing one folder only, given after '#'.
    int32_t conn2 = l.ConnectOPC("", sim.url("/plant#ns=2;s=Asuan").c_str(), -1);
    // The second connection gets its own handle, distinct from the first.
    ASSERT_GT(conn2, 0);
    EXPECT_NE(conn2, conn);
    // With a folder given after '#', the count is still 38, the same as the full listing.
    EXPECT_EQ(l.NumberOfOPCItems(conn2), 38);
    EXPECT_EQ(l.DisconnectOPC(conn2), WT_OK);

    // Each AddOPCItem returns a positive item handle within the group, and the checks below need
    // every one of them.
    int32_t ready = l.AddOPCItem(conn, group, kReady);
    int32_t dataReady = l.AddOPCItem(conn, group, kDataReady);
    int32_t data0 = l.AddOPCItem(conn, group, "ns=2;s=Asuan.Data[0]");
    int32_t lastBox = l.AddOPCItem(conn, group, "ns=2;s=Asuan.LastBox");
    int32_t boxes = l.AddOPCItem(conn, group, "ns=2;s=Asuan.Boxes");
    int32_t speed = l.AddOPCItem(conn, group, "ns=2;s=Asuan.Speed");
    int32_t running = l.AddOPCItem(conn, group, "ns=2;s=Asuan.Running");
    for (int32_t h : {ready, dataReady, data0, lastBox, boxes, speed, running}) ASSERT_GT(h, 0);
    // Each failure returns WT_FAIL: an unknown node, text that is not a node id, a group handle
    // that was never issued, and the handle of a failed connection.
    EXPECT_EQ(l.AddOPCItem(conn, group, "ns=2;s=Asuan.NoSuchItem"), WT_FAIL);
    EXPECT_EQ(l.AddOPCItem(conn, group, "Asuan.Ready"), WT_FAIL);          // not a node id
    EXPECT_EQ(l.AddOPCItem(conn, group + 100, kReady), WT_FAIL);           // no such group
    EXPECT_EQ(l.AddOPCItem(-1, group, kReady), WT_FAIL);                   // the failed connection

    // Before anything is written, DataReady reads as a 16-bit integer 0 with good quality.
    Reading r = readItem(conn, group, dataReady);
    ASSERT_EQ(r.rc, WT_OK);
    EXPECT_EQ(r.value.vt, WT_VT_I2);
    EXPECT_EQ(r.value.v.intVal, 0);
    EXPECT_EQ(r.quality, WT_QUALITY_GOOD);
    double date = 0;
    // The read's source timestamp is turned into an OLE date and compared with the machine's local
    // time, within one day.
    ASSERT_EQ(l.ConvertFileTimeToVBDate(&r.time, &date), WT_OK);
    EXPECT_LT(std::fabs(date - oleDateNow()), 1.0) << "timestamp is not today";

    // The station writes its ready flag as text; the item is a PLC word.
    WTVariant one = text("1");
    // The write goes through the text conversion, and the result is checked only after the
    // simulator logs the write.
    ASSERT_EQ(l.WriteOPCItem(conn, group, ready, &one, 0), WT_OK);
    // The reads below depend on what the simulator does after that write (DataReady up, the box
    // data loaded), so the test waits for its log line first.
    ASSERT_TRUE(sim.waitFor("station wrote Ready = 1"));
    EXPECT_EQ(readItem(conn, group, ready).value.v.intVal, 1);
    EXPECT_EQ(readItem(conn, group, dataReady).value.v.intVal, 1);
    // 'B' is the first character of the BOX-ONE argument given at start.
    EXPECT_EQ(readItem(conn, group, data0).value.v.intVal, 'B');

    r = readItem(conn, group, lastBox);
    ASSERT_EQ(r.rc, WT_OK);
    EXPECT_EQ(r.value.vt, WT_VT_BSTR);
    EXPECT_STREQ(r.value.strVal, "BOX-ONE");
    r = readItem(conn, group, boxes);
    EXPECT_EQ(r.value.vt, WT_VT_UI4);
    // After one box has been taken, the box counter is 1.
    EXPECT_EQ(r.value.v.intVal, 1);
    r = readItem(conn, group, running);
    EXPECT_EQ(r.value.vt, WT_VT_BOOL);
    EXPECT_EQ(r.value.v.boolVal, 1);

    // Texts become the item's own type; what does not fit is refused before anything is sent.
    WTVariant speedText = text("3.25");
    // The text is converted to the item's own type, here a double, so 3.25 reads back exactly.
    EXPECT_EQ(l.WriteOPCItem(conn, group, speed, &speedText, 0), WT_OK);
    r = readItem(conn, group, speed);
    EXPECT_EQ(r.value.vt, WT_VT_R8);
    EXPECT_DOUBLE_EQ(r.value.v.dblVal, 3.25);
    WTVariant no = text("false");
    EXPECT_EQ(l.WriteOPCItem(conn, group, running, &no, 0), WT_OK);
    EXPECT_EQ(readItem(conn, group, running).value.v.boolVal, 0);
    // "abc" is not a number, "70000" is out of range for the word, "1.5" is not whole, and "" is
    // empty; each is refused with WT_E_TYPE, and the read after the loop shows the value is still
    // 1.
    for (const char* bad : {"abc", "70000", "1.5", ""}) {
        WTVariant v = text(bad);
        EXPECT_EQ(l.WriteOPCItem(conn, group, ready, &v, 0), WT_E_TYPE) << '"' << bad << '"';
    }
    EXPECT_EQ(readItem(conn, group, ready).value.v.intVal, 1);
    WTVariant readOnly = text("x");
    // LastBox does not accept writes, so the server's refusal comes back as WT_E_STATUS rather
    // than a conversion error.
    EXPECT_EQ(l.WriteOPCItem(conn, group, lastBox, &readOnly, 0), WT_E_STATUS);

    // Removed items and groups are gone; the connection stays.
    EXPECT_EQ(l.RemoveOPCItem(conn, group, data0), WT_OK);
    // Once removed, the item handle is invalid both for reads and for a second removal.
    EXPECT_EQ(readItem(conn, group, data0).rc, WT_E_HANDLE);
    EXPECT_EQ(l.RemoveOPCItem(conn, group, data0), WT_E_HANDLE);
    EXPECT_EQ(l.RemoveOPCGroup(conn, group), WT_OK);
    // Removing the group also invalidates the items still in it, such as ready.
    EXPECT_EQ(readItem(conn, group, ready).rc, WT_E_HANDLE);
    EXPECT_EQ(l.RemoveOPCGroup(conn, group), WT_E_HANDLE);

    EXPECT_EQ(l.DisconnectOPC(conn), WT_OK);
    EXPECT_EQ(l.DisconnectOPC(conn), WT_E_HANDLE);
    // After a disconnect, NumberOfOPCItems reports WT_FAIL, while DisconnectOPC on the same handle
    // reports WT_E_HANDLE.
    EXPECT_EQ(l.NumberOfOPCItems(conn), WT_FAIL);
}

// The station's half of the conveyor handshake, as its reading thread and status routines run it.
TEST(WtClient, AsuanHandshakeWithTheSimulator)
{
    // Runs the station's side of the conveyor handshake twice against a simulator loaded with two
    // boxes.
    REQUIRE_LIB();
    // box1 is exactly 32 characters and box2 is 30; the simulator loads them in order, one per
    // handshake.
    const std::string box1 = "000012345000000004210 12%015250g";
    const std::string box2 = "000067890000000004311 08%9870g";
    Simulator sim;
    START_SIMULATOR(sim, {box1, box2});
    const Lib& l = lib();

    int32_t conn = l.ConnectOPC("", sim.url().c_str(), -1);
    ASSERT_GT(conn, 0);
    int32_t rate = 0;
    float deadband = 0;
    int32_t group = l.AddOPCGroup(conn, "", &rate, &deadband);
    // ch98 is the station's ready flag and ch99 the data-ready signal; data[] holds the 32
    // one-character data items.
    int32_t ch98 = l.AddOPCItem(conn, group, kReady);
    int32_t ch99 = l.AddOPCItem(conn, group, kDataReady);
    int32_t data[32];
    for (int n = 0; n < 32; ++n) {
        data[n] = l.AddOPCItem(conn, group, ("ns=2;s=Asuan.Data[" + std::to_string(n) + "]").c_str());
        ASSERT_GT(data[n], 0) << n;
    }

    // Every write goes through text, as the station writes its values.
    auto write = [&](int32_t item, const char* value) {
        WTVariant v = text(value);
        return l.WriteOPCItem(conn, group, item, &v, 0);
    };
    // Builds the box text one character per data item, each character taken from that item's
    // integer value.
    auto takeBox = [&]() {
        std::string reading;
        for (int n = 0; n < 32; ++n) {
            Reading r = readItem(conn, group, data[n]);
            EXPECT_EQ(r.rc, WT_OK);
            reading.push_back(static_cast<char>(r.value.v.intVal));
        }
        return reading;
    };

    // Before any ready write, DataReady is 0, so no box is loaded ahead of time.
    EXPECT_EQ(readItem(conn, group, ch99).value.v.intVal, 0);  // nothing signalled yet
    for (const std::string& expected : {box1, box2}) {
        ASSERT_EQ(write(ch98, "1"), WT_OK);                     // Aguardando
        Reading signal = readItem(conn, group, ch99);
        ASSERT_EQ(signal.rc, WT_OK);
        ASSERT_EQ(signal.value.v.intVal, 1);
        // The data items always hold 32 characters, so a shorter box comes back padded with
        // spaces: box2's 30 characters gain 2 spaces, and box1 gains none.
        std::string padded = expected + std::string(32 - expected.size(), ' ');
        EXPECT_EQ(takeBox(), padded);
        // The station clears its ready flag first and then the data-ready signal; after that,
        // data-ready must read 0 before the next round starts.
        ASSERT_EQ(write(ch98, "0"), WT_OK);                     // Sincronizar
        ASSERT_EQ(write(ch99, "0"), WT_OK);
        EXPECT_EQ(readItem(conn, group, ch99).value.v.intVal, 0);
    }
    // Waiting for the simulator's log of the last DataReady write makes sure its output already
    // holds the line for the second box.
    ASSERT_TRUE(sim.waitFor("station wrote DataReady = 0"));
    std::string out = sim.output();
    EXPECT_NE(out.find("box 2 loaded: \"" + box2 + "\""), std::string::npos) << out;

    // Cleanup in reverse order of creation, with every removal expected to succeed.
    for (int n = 0; n < 32; ++n) EXPECT_EQ(l.RemoveOPCItem(conn, group, data[n]), WT_OK);
    EXPECT_EQ(l.RemoveOPCItem(conn, group, ch98), WT_OK);
    EXPECT_EQ(l.RemoveOPCItem(conn, group, ch99), WT_OK);
    EXPECT_EQ(l.RemoveOPCGroup(conn, group), WT_OK);
    EXPECT_EQ(l.DisconnectOPC(conn), WT_OK);
}

TEST(WtClient, RefusedOrMalformedServerNamesGiveMinusOne)
{
    // Connection failures and calls on the failed handle -1: connect reports WT_FAIL, while reads,
    // writes and disconnects report WT_E_HANDLE.
    REQUIRE_LIB();
    const Lib& l = lib();
    // A port from freePort with nobody listening, so the connection is refused.
    std::string refused = "opc.tcp://127.0.0.1:" + std::to_string(freePort());
    for (std::string name : {refused, std::string("Kepware.KEPServerEX.V6"), std::string("opc.tcp://"),
                             std::string("opc.tcp://host:99999"), std::string("opc.tcp://host:12a"),
                             std::string("http://127.0.0.1:4840"), std::string("")})
        EXPECT_EQ(l.ConnectOPC("", name.c_str(), -1), WT_FAIL) << name;
    // A null server name is refused rather than dereferenced.
    EXPECT_EQ(l.ConnectOPC("", nullptr, -1), WT_FAIL);
    // A 5000-character name, passed with a null first argument and 0 as the third.
    EXPECT_EQ(l.ConnectOPC(nullptr, std::string(5000, 'x').c_str(), 0), WT_FAIL);
    int32_t rate = 0;
    float deadband = 0;
    EXPECT_EQ(l.AddOPCGroup(-1, "", &rate, &deadband), WT_FAIL);
    EXPECT_EQ(l.NumberOfOPCItems(-1), WT_FAIL);
    WTVariant v = text("1");
    // Calls on items report a bad handle as WT_E_HANDLE, whereas AddOPCGroup and NumberOfOPCItems
    // above report WT_FAIL.
    EXPECT_EQ(l.WriteOPCItem(-1, 1, 1, &v, 0), WT_E_HANDLE);
    // Even this failed read must overwrite the 0x5A fill with an empty value and bad quality.
    Reading r = readItem(-1, 1, 1);
    EXPECT_EQ(r.rc, WT_E_HANDLE);
    EXPECT_EQ(r.value.vt, WT_VT_EMPTY);
    EXPECT_EQ(r.quality, WT_QUALITY_BAD);
    EXPECT_EQ(l.DisconnectOPC(-1), WT_E_HANDLE);
}

TEST(WtClient, FileTimeToDate)
{
    // Converts FileTime counts (100-nanosecond units) to OLE dates, including a date before the
    // OLE epoch and inputs that must be refused.
    REQUIRE_LIB();
    const Lib& l = lib();
    // UTC makes the expected dates independent of the machine's time zone; the setting is undone
    // at the end.
    setenv("TZ", "UTC", 1);
    tzset();
    // The 64-bit count is split into its low and high 32-bit halves, low half first, as WTFileTime
    // is initialised here.
    auto convert = [&](uint64_t t, double& date) {
        WTFileTime ft{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
        return l.ConvertFileTimeToVBDate(&ft, &date);
    };
    double date = -1;
    // 1970-01-01 06:00 UTC is day 25569.25.
    ASSERT_EQ(convert(116444736000000000ULL + 6ULL * 3600 * 10000000, date), WT_OK);
    EXPECT_DOUBLE_EQ(date, 25569.25);
    // 1899-12-29 06:00: the day before the epoch, with its time of day as a positive fraction.
    ASSERT_EQ(convert(94353120000000000ULL + 6ULL * 3600 * 10000000 - 86400ULL * 10000000, date), WT_OK);
    EXPECT_DOUBLE_EQ(date, -1.25);
    // A zero count is refused, and the date is set to 0.0, overwriting the -1.25 from the previous
    // call.
    EXPECT_EQ(convert(0, date), WT_E_ARG);
    EXPECT_EQ(date, 0.0);
    // The all-ones count is refused as out of range.
    EXPECT_EQ(convert(~0ULL, date), WT_E_ARG);
    EXPECT_EQ(l.ConvertFileTimeToVBDate(nullptr, &date), WT_E_ARG);
    unsetenv("TZ");
    tzset();
}

// ---------------------------------------------------------------- a scripted, misbehaving server

namespace {

// Little-endian writer for the scripted server's answers, independent of the library's encoder.
struct Out {
    // Bytes accumulated so far; every writer appends to it and returns *this so that calls chain.
    std::string b;
    Out& u8(uint8_t v) { b.push_back(static_cast<char>(v)); return *this; }
    // Little-endian: low byte first, as OPC UA binary encoding requires.
    Out& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Out& u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i))); return *this; }
    Out& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    // Low 32 bits first, then high, which gives eight little-endian bytes.
    Out& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // An Int32 length prefix followed by the bytes. Null strings are written elsewhere as i32(-1)
    // with no bytes.
    Out& str(const std::string& s) { i32(static_cast<int32_t>(s.size())); b += s; return *this; }
    Out& type(uint16_t id) { return u8(0x01).u8(0).u16(id); }  // four-byte NodeId in namespace 0
    Out& raw(const std::string& s) { b += s; return *this; }
};

// The fields ScriptedServer::parse takes from each client message; anything it does not parse
// stays at its default.
struct Request {
    std::string kind;       // HEL, OPN, MSG, CLO
    uint32_t requestId = 0;
    uint32_t type = 0;      // service request id
    uint32_t handle = 0;
    size_t nodes = 0;       // Read: number of nodes
    std::vector<uint32_t> attributes;
    uint32_t token = 0;     // MSG: the security token the client used
    bool renew = false;     // OPN: renewal rather than issue
};

// The channel id the scripted server gives out in its open answer and stamps on every chunk it
// sends.
constexpr uint32_t kChannel = 7;

// A whole message of one chunk.
std::string chunk(const std::string& kind, char chunkType, uint32_t requestId, const std::string& body)
{
    Out o;
    o.raw(kind).u8(static_cast<uint8_t>(chunkType)).u32(0).u32(kChannel);
    if (kind == "OPN")
        o.str("http://opcfoundation.org/UA/SecurityPolicy#None").i32(-1).i32(-1);
    else
        o.u32(1);
    // For a MSG, the header before the body is 3 + 1 + 4 + 4 + 4 + 4 + 4 = 24 bytes, which is why
    // the tests take substr(24) of a chunk to get its body back.
    o.u32(requestId).u32(requestId).raw(body);
    uint32_t size = static_cast<uint32_t>(o.b.size());
    // The real size can only be known after assembly, so it is patched into bytes 4 to 7,
    // little-endian.
    for (int i = 0; i < 4; ++i) o.b[4 + i] = static_cast<char>(size >> (8 * i));
    return o.b;
}

// Writes the response type as a four-byte NodeId, then a zero timestamp and the echoed request
// handle. After that come the service result, an empty diagnostic mask, a null string table and an
// empty additional header.
std::string responseHeader(uint16_t type, uint32_t handle, uint32_t result = 0)
{
    Out o;
    o.type(type).u64(0).u32(handle).u32(result).u8(0).i32(-1).u8(0).u8(0).u8(0);
    return o.b;
}

// A DataValue whose mask declares a Variant (builtin type 6, Int32), a zero status and a fixed
// timestamp, in that order.
std::string int32Value(int32_t v)
{
    return Out().u8(0x01 | 0x02 | 0x08).u8(6).i32(v).u32(0).u64(133000000000000000ULL).b;
}

// A Read response (type 634): the result count, the given DataValues exactly as passed, then -1
// for no diagnostic infos. Tests use it to send wrong counts or malformed values inside a
// correctly framed chunk.
std::string readAnswer(const Request& r, const std::vector<std::string>& values)
{
    Out o;
    o.raw(responseHeader(634, r.handle)).i32(static_cast<int32_t>(values.size()));
    for (const auto& v : values) o.raw(v);
    o.i32(-1);
    return chunk("MSG", 'F', r.requestId, o.b);
}

// The answer a well-behaved server gives.
std::string goodAnswer(const Request& r)
{
    if (r.kind == "HEL")
        return Out().raw("ACKF").u32(28).u32(0).u32(65536).u32(65536).u32(0).u32(0).b;
    if (r.kind == "OPN")
        return chunk("OPN", 'F', r.requestId,
                     Out().raw(responseHeader(449, r.handle)).u32(0).u32(kChannel).u32(1).u64(0).u32(3600000)
                         .i32(-1).b);
    switch (r.type) {
    case 461:  // CreateSession
        // Session id and authentication token are four-byte numeric NodeIds, and the revised
        // timeout is written as the bit pattern of a double. Nonce, certificate and the remaining
        // arrays and signature fields are null, with zero endpoints.
        return chunk("MSG", 'F', r.requestId,
                     Out().raw(responseHeader(464, r.handle)).u8(1).u8(1).u16(1).u8(1).u8(1).u16(2)
                         .u64(0x40AC200000000000ULL).i32(-1).i32(-1).i32(0).i32(-1).i32(-1).i32(-1).u32(0).b);
    case 467:  // ActivateSession
        return chunk("MSG", 'F', r.requestId, Out().raw(responseHeader(470, r.handle)).i32(-1).i32(-1).i32(-1).b);
    // Each attribute in the request gets one result, so a Read of several nodes gets as many
    // DataValues.
    case 631: {  // Read: an Int32 42 for values, Int32 (i=6) for data types
        std::vector<std::string> values;
        for (uint32_t a : r.attributes)
            values.push_back(a == 14 ? Out().u8(0x01).u8(17).u8(0).u8(6).b : int32Value(42));
        return readAnswer(r, values);
    }
    case 673:  // Write
        return chunk("MSG", 'F', r.requestId, Out().raw(responseHeader(676, r.handle)).i32(1).u32(0).i32(-1).b);
    case 473:  // CloseSession
        return chunk("MSG", 'F', r.requestId, responseHeader(476, r.handle));
    }
    // Any other service gets no bytes at all, which run() treats as silence.
    return {};
}

// Serves one client at a time on a loopback port. The handler decides each answer: it returns the
// bytes to send (possibly none, for silence) or nullopt for the well-behaved answer. "close" closes.
class ScriptedServer {
public:
    using Handler = std::function<std::optional<std::string>(const Request&)>;

    // Binds an ephemeral loopback port, listens with a backlog of 4, creates the stop pipe and
    // starts the serving thread; url() is usable as soon as the constructor returns.
    explicit ScriptedServer(Handler h) : handler_(std::move(h))
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listen_, 4);
        // A byte written to stop_[1] makes stop_[0] readable, and that wakes any waitReadable in
        // the serving thread.
        if (pipe2(stop_, O_CLOEXEC) != 0) std::abort();
        thread_ = std::thread([this] { run(); });
    }

    // The single stop byte is never read, so stop_[0] stays readable and every later waitReadable
    // also returns false. The thread leaves its loops and closes its client socket before the join
    // returns.
    ~ScriptedServer()
    {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }

    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

private:
    // Waits for fd to be readable; false when the server is being stopped.
    bool waitReadable(int fd)
    {
        // No timeout: the wait ends only on data, end of file or the stop pipe. A failing poll
        // (such as EINTR) is simply retried.
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(p, 2, -1) < 0) {
        }
        // Stopping wins even when fd is readable at the same moment.
        return !(p[1].revents & POLLIN);
    }

    // n is the total length wanted in out, not a number of extra bytes. After the 8 header bytes
    // are in, readExactly(c, m, size) reads only size - 8 more.
    bool readExactly(int fd, std::string& out, size_t n)
    {
        while (out.size() < n) {
            if (!waitReadable(fd)) return false;
            char buf[4096];
            ssize_t k = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (k <= 0) return false;
            out.append(buf, static_cast<size_t>(k));
        }
        return true;
    }

    // Reads a little-endian UInt32 at the given offset, most significant byte first into the
    // shift.
    static uint32_t le32(const std::string& s, size_t at)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
        return v;
    }

    // Walks a complete client message at fixed offsets, assuming it is well formed. Bytes 0 to 11
    // hold the kind, chunk type, size and channel id, and the security header starts at 12.
    static Request parse(const std::string& m)
    {
        Request r;
        r.kind = m.substr(0, 3);
        if (r.kind == "HEL") return r;
        size_t p = 12;
        if (r.kind == "OPN") {
            // The policy URI is a length-prefixed string, so its length plus four bytes are
            // skipped.
            p += 4 + le32(m, p);  // policy uri
            p += 8;               // null certificate and thumbprint
        } else {
            // MSG and CLO carry the token id of the channel's current security token here.
            r.token = le32(m, p);
            p += 4;
        }
        // The sequence header holds the sequence number at p and the request id at p + 4.
        r.requestId = le32(m, p + 4);
        p += 8;
        // Type NodeId: encoding 0 is the two-byte form with the id in the next byte; otherwise the
        // four-byte form with a 16-bit id at p + 2. For example, 01 00 77 02 gives 0x0277, which
        // is 631.
        uint8_t enc = static_cast<uint8_t>(m[p]);
        r.type = enc == 0 ? static_cast<uint8_t>(m[p + 1]) : static_cast<uint16_t>(le32(m, p + 2) & 0xFFFF);
        p += enc == 0 ? 2 : 4;
        // Request header: token NodeId (two-byte null or four-byte numeric), time, handle.
        uint8_t tok = static_cast<uint8_t>(m[p]);
        // The request header's token NodeId is 2 or 4 bytes, and after it comes an 8-byte
        // timestamp, so the handle sits at p + 8.
        p += tok == 0 ? 2 : 4;
        r.handle = le32(m, p + 8);
        if (r.kind == "OPN") r.renew = le32(m, p + 31) == 1;  // after the rest of the header and the version
        if (r.type == 631) {
            size_t q = p + 8 + 4 + 4 + 4 + 4 + 3;  // header rest: diagnostics, audit, hint, extension
            q += 8 + 4;                            // max age, timestamps
            r.nodes = le32(m, q);
            q += 4;
            // A NodeId's length depends on its encoding byte: 3 is a string id (namespace, length
            // and text), 1 is four bytes, and anything else is treated as two bytes.
            for (size_t i = 0; i < r.nodes; ++i) {
                uint8_t e = static_cast<uint8_t>(m[q]);
                if (e == 3) q += 3 + 4 + le32(m, q + 3);
                else if (e == 1) q += 4;
                else q += 2;
                // The attribute id follows the NodeId directly; 14 makes goodAnswer answer with a
                // data type instead of a value.
                r.attributes.push_back(le32(m, q));
                q += 4 + 4 + 2 + 4;  // attribute, index range, data encoding
            }
        }
        return r;
    }

    // Serves one connection at a time. The inner loop reads one framed message, lets the handler
    // decide the answer, sends it, and drops the connection on CLO, "close", a bad size or a send
    // error.
    void run()
    {
        for (;;) {
            if (!waitReadable(listen_)) return;
            int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            for (;;) {
                std::string m;
                if (!readExactly(c, m, 8)) break;
                uint32_t size = le32(m, 4);
                // Sizes below the 8-byte header or above 65536 are taken as a broken stream, and
                // the connection is dropped without parsing.
                if (size < 8 || size > 65536 || !readExactly(c, m, size)) break;
                Request r = parse(m);
                if (r.kind == "CLO") break;
                std::optional<std::string> answer = handler_(r);
                // "close" is a marker and is never sent; it drops the connection so the client
                // sees end of stream.
                if (answer && *answer == "close") break;
                std::string bytes = answer ? *answer : goodAnswer(r);
                // An empty answer sends nothing, leaving the client to time out. MSG_NOSIGNAL
                // turns a write to a closed peer into an error instead of a SIGPIPE that would
                // kill the test process.
                if (!bytes.empty() && send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
            }
            close(c);
        }
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// Matches only Reads of exactly one node; handlers use it to single out value reads, and Reads of
// several nodes get goodAnswer.
bool isReadOfValue(const Request& r) { return r.type == 631 && r.nodes == 1; }

}  // namespace

// Whatever goes wrong while connecting, the result is -1; the trace tells which failure it was.
TEST(WtClient, HostileServerDuringConnect)
{
    // Each case spoils one answer during connection set-up. The result must be WT_FAIL, and the
    // trace must name the code expected for that case.
    REQUIRE_LIB();
    using Answer = std::function<std::string(const Request&)>;
    struct Case {
        const char* name;
        std::string kind;  // the request answered badly
        uint32_t type;     // its service, for MSG
        Answer answer;
        int expected;      // the failure the library reports
    };
    // Wraps fixed bytes as an answer that ignores the request.
    auto bytes = [](std::string b) { return [b](const Request&) { return b; }; };
    // A well-framed CreateSession answer whose body is cut, or whose endpoint count is huge.
    auto createBody = [](const Request& r) {
        std::string whole = goodAnswer(r);
        return whole.substr(24);
    };
    // Keeps only the first 40 bytes of the body but frames them correctly, so the chunk is
    // complete while the body stops in the middle of a field.
    Answer cutCreate = [=](const Request& r) { return chunk("MSG", 'F', r.requestId, createBody(r).substr(0, 40)); };
    Answer hugeEndpoints = [=](const Request& r) {
        std::string body = createBody(r);
        size_t endpointsAt = body.size() - 4 * 5 - 4;  // before: software certificates, signature, size
        // Writes 0x7FFFFFFF little-endian over four bytes of the body, giving an array length far
        // larger than the chunk.
        for (int i = 0; i < 4; ++i) body[endpointsAt + i] = "\xff\xff\xff\x7f"[i];
        return chunk("MSG", 'F', r.requestId, body);
    };

    // Notes on some cases: "cut short" declares 28 bytes but sends 12, so the client waits for the
    // rest and times out. The 4 GiB and 100-byte cases declare sizes the client must refuse. The 1
    // GB case gives the policy URI a length of 10^9 in a 20-byte chunk.
    std::vector<Case> cases = {
        {"silence after hello", "HEL", 0, bytes(""), WT_E_TIMEOUT},
        {"closed after hello", "HEL", 0, bytes("close"), WT_E_CONNECTION},
        {"garbage instead of acknowledge", "HEL", 0, bytes("HTTP/1.1 400 Bad Request\r\n\r\n"), WT_E_PROTOCOL},
        {"acknowledge cut short", "HEL", 0, bytes(Out().raw("ACKF").u32(28).u32(0).u32(65536).b), WT_E_TIMEOUT},
        {"acknowledge shorter than its fields", "HEL", 0, bytes(Out().raw("ACKF").u32(12).u32(0).b), WT_E_PROTOCOL},
        {"acknowledge declaring 4 GiB", "HEL", 0, bytes(Out().raw("ACKF").u32(0xFFFFFFFF).b), WT_E_PROTOCOL},
        {"acknowledge with a tiny buffer", "HEL", 0,
         bytes(Out().raw("ACKF").u32(28).u32(0).u32(100).u32(100).u32(0).u32(0).b), WT_E_PROTOCOL},
        {"error instead of acknowledge", "HEL", 0, bytes(Out().raw("ERRF").u32(16).u32(0x807F0000).i32(-1).b),
         WT_E_CONNECTION},
        {"silence after open", "OPN", 0, bytes(""), WT_E_TIMEOUT},
        {"open answer with a 1 GB string", "OPN", 0,
         bytes(Out().raw("OPNF").u32(20).u32(kChannel).u32(1000000000).b + "xxxx"), WT_E_PROTOCOL},
        {"open answer on channel 0", "OPN", 0,
         [](const Request& r) {
             return chunk("OPN", 'F', r.requestId,
                          Out().raw(responseHeader(449, r.handle)).u32(0).u32(0).u32(1).u64(0).u32(1).i32(-1).b);
         },
         WT_E_PROTOCOL},
        {"service fault to create session", "MSG", 461,
         [](const Request& r) { return chunk("MSG", 'F', r.requestId, responseHeader(397, r.handle, 0x80010000)); },
         WT_E_STATUS},
        {"create session answer cut in the middle", "MSG", 461, cutCreate, WT_E_PROTOCOL},
        {"create session answer with 2^31 endpoints", "MSG", 461, hugeEndpoints, WT_E_PROTOCOL},
        {"activate answer with a bad service result", "MSG", 467,
         [](const Request& r) {
             return chunk("MSG", 'F', r.requestId,
                          Out().raw(responseHeader(470, r.handle, 0x80200000)).i32(-1).i32(-1).i32(-1).b);
         },
         WT_E_STATUS},
        {"silence after activate", "MSG", 467, bytes(""), WT_E_TIMEOUT},
    };
    // Each case gets a fresh server. The handler spoils the first request of the chosen kind, and
    // of the chosen service when type is not 0; every other request gets the good answer.
    for (const Case& c : cases) {
        ScriptedServer server([&](const Request& r) -> std::optional<std::string> {
            if (r.kind == c.kind && (c.type == 0 || r.type == c.type)) return c.answer(r);
            return std::nullopt;
        });
        ::testing::internal::CaptureStderr();
        int32_t conn = lib().ConnectOPC("", server.url().c_str(), -1);
        std::string trace = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(conn, WT_FAIL) << c.name;
        // The trailing space keeps one code from matching a longer code that starts with the same
        // digits.
        EXPECT_NE(trace.find("ConnectOPC: " + std::to_string(c.expected) + " "), std::string::npos)
            << c.name << ": " << trace;
    }
}

// After a good connection: each malformed answer to a read is an error result, never a crash,
// and the connection is still usable when the stream itself was not damaged.
TEST(WtClient, HostileServerAnswersToReads)
{
    // Each case spoils only the first value read after a good connection. usableAfter says whether
    // the second read must succeed with 42 or must also fail.
    REQUIRE_LIB();
    const Lib& l = lib();
    struct Case {
        const char* name;
        std::function<std::string(const Request&)> answer;
        int32_t expected;
        bool usableAfter;
    };
    // 300 characters, more than a text variant holds, so the read must report WT_E_TOO_BIG.
    std::string longText(300, 'x');
    std::string nested;
    // Each 0x40 mask byte announces an inner DiagnosticInfo, fifty levels deep, and the final 0 is
    // an empty one that closes the nesting.
    for (int i = 0; i < 50; ++i) nested += '\x40';
    nested += '\0';
    // Further case notes. 0x86 is Int32 with the array flag. handle + 1000 gives an answer for a
    // request that was never sent. Byte 8 is the low byte of the channel id, so 9 differs from
    // kChannel. 20 bytes is less than a 24-byte chunk header. 1 << 20 exceeds the 65536 from the
    // ACK. Seventy 'C' chunks never reach a final one.
    std::vector<Case> cases = {
        {"value cut short", [](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(6).u16(1).b}); },
         WT_E_PROTOCOL, true},
        {"two results for one node", [](const Request& r) { return readAnswer(r, {int32Value(1), int32Value(2)}); },
         WT_E_PROTOCOL, true},
        {"negative string length",
         [](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(12).i32(-5).b}); }, WT_E_PROTOCOL, true},
        {"string length past the end",
         [](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(12).i32(1000).raw("abc").b}); },
         WT_E_PROTOCOL, true},
        {"text longer than the variant holds",
         [&](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(12).str(longText).b}); }, WT_E_TOO_BIG, true},
        {"array value", [](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(0x86).i32(2).i32(1).i32(2).b}); },
         WT_E_TYPE, true},
        {"array of 2^31 elements",
         [](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(0x86).i32(0x7FFFFFFF).b}); }, WT_E_PROTOCOL, true},
        {"unknown builtin type", [](const Request& r) { return readAnswer(r, {Out().u8(0x01).u8(40).b}); },
         WT_E_PROTOCOL, true},
        {"bad status", [](const Request& r) { return readAnswer(r, {Out().u8(0x02).u32(0x80340000).b}); },
         WT_E_STATUS, true},
        {"another request handle",
         [](const Request& r) {
             Request other = r;
             other.handle += 1000;
             return readAnswer(other, {int32Value(1)});
         },
         WT_E_PROTOCOL, true},
        {"diagnostics nested fifty deep",
         [&](const Request& r) {
             return chunk("MSG", 'F', r.requestId,
                          Out().type(634).u64(0).u32(r.handle).u32(0).raw(nested).i32(-1).u8(0).u8(0).u8(0).b);
         },
         WT_E_PROTOCOL, true},
        {"answer of another service",
         [](const Request& r) { return chunk("MSG", 'F', r.requestId, responseHeader(676, r.handle)); },
         WT_E_PROTOCOL, true},
        {"service fault", [](const Request& r) { return chunk("MSG", 'F', r.requestId, responseHeader(397, r.handle, 0x800E0000)); },
         WT_E_STATUS, true},
        {"silence", [](const Request&) { return std::string(); }, WT_E_TIMEOUT, true},
        {"half a chunk, then silence", [](const Request& r) { return readAnswer(r, {int32Value(1)}).substr(0, 20); },
         WT_E_TIMEOUT, false},
        {"chunk declaring more than the receive buffer",
         [](const Request& r) { return Out().raw("MSGF").u32(1u << 20).u32(kChannel).b; }, WT_E_PROTOCOL, false},
        {"endless intermediate chunks",
         [](const Request& r) {
             std::string s;
             for (int i = 0; i < 70; ++i) s += chunk("MSG", 'C', r.requestId, std::string(100, 'z'));
             return s;
         },
         WT_E_PROTOCOL, false},
        {"aborted answer",
         [](const Request& r) { return chunk("MSG", 'A', r.requestId, Out().u32(0x80010000).i32(-1).b); }, WT_E_STATUS, true},
        {"message for another channel",
         [](const Request& r) {
             std::string s = readAnswer(r, {int32Value(1)});
             s[8] = 9;
             return s;
         },
         WT_E_PROTOCOL, false},
        {"unknown message type", [](const Request& r) { return Out().raw("XYZF").u32(12).u32(0).b; }, WT_E_PROTOCOL, false},
        {"connection closed", [](const Request&) { return std::string("close"); }, WT_E_CONNECTION, false},
    };

    for (const Case& c : cases) {
        // Counted per case, so only the first value read is spoiled and the following one gets
        // goodAnswer's 42.
        int reads = 0;
        ScriptedServer server([&](const Request& r) -> std::optional<std::string> {
            if (isReadOfValue(r) && ++reads == 1) return c.answer(r);
            return std::nullopt;
        });
        int32_t conn = l.ConnectOPC("", server.url().c_str(), -1);
        // An ASSERT inside the loop ends the whole test, so a case that cannot connect skips the
        // remaining cases.
        ASSERT_GT(conn, 0) << c.name;
        int32_t rate = 0;
        float deadband = 0;
        int32_t group = l.AddOPCGroup(conn, "", &rate, &deadband);
        int32_t item = l.AddOPCItem(conn, group, "ns=2;s=Asuan.DataReady");
        ASSERT_GT(item, 0) << c.name;

        Reading bad = readItem(conn, group, item);
        EXPECT_EQ(bad.rc, c.expected) << c.name;
        EXPECT_EQ(bad.value.vt, WT_VT_EMPTY) << c.name;
        EXPECT_EQ(bad.quality, WT_QUALITY_BAD) << c.name;

        // Cases marked not usable broke the stream itself (framing, channel id, closed socket), so
        // any later read must also fail.
        Reading next = readItem(conn, group, item);
        if (c.usableAfter) {
            EXPECT_EQ(next.rc, WT_OK) << c.name;
            EXPECT_EQ(next.value.v.intVal, 42) << c.name;
        } else {
            EXPECT_NE(next.rc, WT_OK) << c.name;
        }
        // The first disconnect's result is not checked, because the connection may already be
        // broken; the second must always report WT_E_HANDLE.
        l.DisconnectOPC(conn);
        EXPECT_EQ(l.DisconnectOPC(conn), WT_E_HANDLE) << c.name;
    }
}

// An answer that arrives after its read timed out is not taken for the next read's answer; a
// message in two chunks is put together.
TEST(WtClient, LateAnswersAndChunkedMessages)
{
    REQUIRE_LIB();
    const Lib& l = lib();
    // The first read's request, kept so that its answer can be sent late, together with the second
    // read's answer.
    std::optional<Request> held;
    int reads = 0;
    ScriptedServer server([&](const Request& r) -> std::optional<std::string> {
        if (!isReadOfValue(r)) return std::nullopt;
        ++reads;
        // Silence makes the first read time out; its request is kept.
        if (reads == 1) {
            held = r;
            return std::string();
        }
        // The late answer (111) and the current one (222) arrive back to back. The client must
        // skip 111 because it belongs to a request that already timed out.
        if (reads == 2) return readAnswer(*held, {int32Value(111)}) + readAnswer(r, {int32Value(222)});
        // Third read: the same answer split into an intermediate and a final chunk.
        std::string whole = readAnswer(r, {int32Value(333)});
        std::string body = whole.substr(24);
        // The same body split after 10 bytes into an intermediate chunk and a final chunk, each
        // framed with its own size and the same request id.
        return chunk("MSG", 'C', r.requestId, body.substr(0, 10)) + chunk("MSG", 'F', r.requestId, body.substr(10));
    });
    int32_t conn = l.ConnectOPC("", server.url().c_str(), -1);
    ASSERT_GT(conn, 0);
    int32_t rate = 0;
    float deadband = 0;
    int32_t group = l.AddOPCGroup(conn, "", &rate, &deadband);
    // The scripted server answers any node id, so a numeric one works as well as a string one.
    int32_t item = l.AddOPCItem(conn, group, "ns=2;i=1001");
    ASSERT_GT(item, 0);
    EXPECT_EQ(readItem(conn, group, item).rc, WT_E_TIMEOUT);
    Reading second = readItem(conn, group, item);
    ASSERT_EQ(second.rc, WT_OK);
    EXPECT_EQ(second.value.v.intVal, 222);
    Reading third = readItem(conn, group, item);
    ASSERT_EQ(third.rc, WT_OK);
    EXPECT_EQ(third.value.v.intVal, 333);

    // The item's type came from the server (Int32): texts are converted, out-of-range refused.
    WTVariant v = text("-7");
    // The attribute-14 answer gave the item type Int32, so "-7" converts and is written.
    EXPECT_EQ(l.WriteOPCItem(conn, group, item, &v, 0), WT_OK);
    v = text("3000000000");
    // 3000000000 is above the Int32 maximum of 2147483647, so it is refused before anything is
    // sent.
    EXPECT_EQ(l.WriteOPCItem(conn, group, item, &v, 0), WT_E_TYPE);
    EXPECT_EQ(l.DisconnectOPC(conn), WT_OK);
}

// A server that gives its security tokens a short life gets a renewal before the token runs out,
// and the requests that follow carry the new token.
TEST(WtClient, RenewsTheSecurityToken)
{
    // Checks that the client renews a security token with a very short life and that later
    // messages use the newest token.
    REQUIRE_LIB();
    const Lib& l = lib();
    std::mutex m;
    uint32_t tokensIssued = 0, renewals = 0;
    std::vector<uint32_t> tokensUsed;
    // The handler runs on the server thread while the test reads the counters afterwards, so both
    // sides take the mutex.
    ScriptedServer server([&](const Request& r) -> std::optional<std::string> {
        std::lock_guard lock(m);
        if (r.kind == "OPN") {
            ++tokensIssued;
            if (r.renew) ++renewals;
            // Every open answer issues a new token id, equal to the running count, with a revised
            // lifetime of 1 ms, so the client has to renew almost at once.
            return chunk("OPN", 'F', r.requestId,
                         Out().raw(responseHeader(449, r.handle)).u32(0).u32(kChannel).u32(tokensIssued).u64(0)
                             .u32(1).i32(-1).b);
        }
        // Records the token id of every MSG, so the last entry shows which token the final request
        // used.
        if (r.kind == "MSG") tokensUsed.push_back(r.token);
        return std::nullopt;
    });
    int32_t conn = l.ConnectOPC("", server.url().c_str(), -1);
    ASSERT_GT(conn, 0);
    int32_t rate = 0;
    float deadband = 0;
    int32_t group = l.AddOPCGroup(conn, "", &rate, &deadband);
    int32_t item = l.AddOPCItem(conn, group, "ns=2;i=1001");
    ASSERT_GT(item, 0);
    EXPECT_EQ(readItem(conn, group, item).rc, WT_OK);
    EXPECT_EQ(l.DisconnectOPC(conn), WT_OK);
    std::lock_guard lock(m);
    EXPECT_GE(renewals, 1u);
    ASSERT_FALSE(tokensUsed.empty());
    // The last request sent, the CloseSession or read, used the most recently issued token.
    EXPECT_EQ(tokensUsed.back(), tokensIssued);
}

// ---------------------------------------------------------------- secured channels

namespace {

// status is the program's exit code, or -1 when it could not be spawned or did not exit normally.
// out holds stdout and stderr together.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs a program of the build's bin folder, its standard output and error together.
ToolRun runTool(const std::string& program, const std::vector<std::string>& extra)
{
    ToolRun r;
    std::vector<std::string> args = {(executableDir() / program).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so the tool must exist at that exact
    // path beside the test binary.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the write end closed here, read returns 0 once the child and everything it spawned have
    // closed theirs.
    close(out[1]);
    if (rc == 0) {
        char buf[4096];
        // Reads until end of file; EINTR is retried, and any other error stops reading before the
        // child is reaped.
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;)
            if (n > 0) r.out.append(buf, static_cast<size_t>(n));
            else if (errno != EINTR) break;
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    close(out[0]);
    return r;
}

ToolRun opcTool(const fs::path& pki, std::vector<std::string> args)
{
    // --pki and its folder always come before the subcommand arguments.
    args.insert(args.begin(), {"--pki", pki.string()});
    return runTool("prodauto-opc", args);
}

std::string fileContent(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    // The whole file as raw bytes; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<fs::path> filesIn(const fs::path& dir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload makes a missing folder produce an empty list instead of throwing.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

mode_t modeOf(const fs::path& p)
{
    struct stat st{};
    // Permission bits including setuid, setgid and sticky; 0 when stat fails, so a missing file
    // never equals 0600.
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string hostName()
{
    char buf[256] = {};
    // Passing size - 1 leaves the last byte zero, so the buffer stays terminated even when the
    // name is cut.
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// A temporary folder for one test, removed with it.
struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/wtclient-test-XXXXXX";
        // mkdtemp replaces the six X characters in place, and the folder is created with mode
        // 0700.
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The only user the secured simulator accepts; tests also check its name in the refusal text.
constexpr const char* kUser = "operador";
// Given to the simulator through a file. The refusal tests check that this text never appears in
// WTGetLastError's message.
constexpr const char* kPassword = "s3nha-da-linha";

// The secured simulator (a PLC set up secure by default: signed and encrypted endpoints of both
// policies, in both modes here, a user login only) and a station PKI that trusts it and that it
// trusts, as an administrator leaves them.
struct SecuredPlant {
    // Members are built in declaration order, so dir exists before pki uses its path. They are
    // destroyed in reverse, so the simulator stops before the folder is removed.
    TempDir dir;
    fs::path pki = dir.path / "pki";
    Simulator sim;

    // Starts the simulator; false (with the reason in `problem`) when something of the set-up failed.
    bool start(std::vector<std::string> extra, std::string& problem)
    {
        // The station's own certificate is exported from its PKI and given to the simulator with
        // --trust-client, so the server accepts this station.
        const fs::path own = dir.path / "station.der";
        ToolRun exported = opcTool(pki, {"own", "--export", own.string()});
        if (exported.status != 0) {
            problem = "prodauto-opc own: " + exported.out;
            return false;
        }
        // The password is written to a file and passed by path, not on the command line.
        std::ofstream(dir.path / "password") << kPassword << "\n";
        std::vector<std::string> args = {"--secure", "--modes", "Sign,SignAndEncrypt", "--user", kUser,
                                         "--password-file", (dir.path / "password").string(), "--trust-client",
                                         own.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim.start(args)) {
            problem = "simulator did not start:\n" + sim.output();
            return false;
        }
        // The server's certificate only exists once the simulator has started and printed its
        // path, so trusting it has to come after start.
        return trustServer(pki, problem);
    }

    // The simulator's certificate added to a PKI's trust list.
    bool trustServer(const fs::path& to, std::string& problem)
    {
        const std::string out = sim.output();
        // The certificate's path is the rest of the first output line after "certificate ", which
        // is 12 characters long.
        const size_t at = out.find("certificate ");
        if (at == std::string::npos) {
            problem = "the simulator did not name its certificate:\n" + out;
            return false;
        }
        const std::string path = out.substr(at + 12, out.find('\n', at) - at - 12);
        ToolRun added = opcTool(to, {"add", path});
        // problem is set even on success; callers read it only when the result is false.
        problem = "prodauto-opc add: " + added.out;
        return added.status == 0;
    }

};

// Like START_SIMULATOR, but sets up the station PKI and trust in both directions, and reports
// which step failed.
#define START_SECURED(plant, ...)                                                                    \
    do {                                                                                             \
        if (!fs::exists(simDir() / "node_modules" / "node-opcua"))                                   \
            GTEST_SKIP() << "node-opcua is not installed in tools/opcua-sim (./run test runs npm ci " \
                            "there); the simulator cannot start";                                    \
        std::string problem;                                                                         \
        ASSERT_TRUE(plant.start(__VA_ARGS__, problem)) << problem;                                   \
    } while (0)

// Sets the security settings for one test; the open settings the other tests use come back after.
class Security {
public:
    // Stores WTSetSecurity's return so the test can assert on it; the settings take effect for
    // connections made while this object lives.
    Security(const char* policy, const char* mode, const char* user, const char* password, const fs::path& pki)
    {
        result = lib().WTSetSecurity(policy, mode, user, password, pki.c_str());
    }
    // Restores policy None with no mode, user, password or PKI, as WtClientEnv set before the
    // tests.
    ~Security() { lib().WTSetSecurity("None", nullptr, nullptr, nullptr, nullptr); }
    int32_t result;
};

// cause is WTGetLastError's return, and text is the message it wrote.
struct LastError {
    int32_t cause;
    std::string text;
};

LastError lastError()
{
    char buf[1024];
    // A 1024-byte buffer; the text is read back as a C string.
    int32_t cause = lib().WTGetLastError(buf, sizeof buf);
    return {cause, buf};
}

int32_t addItem(int32_t conn, int32_t group, const std::string& name)
{
    return lib().AddOPCItem(conn, group, name.c_str());
}

// A box ready on the conveyor and taken as the station takes it: ready "1", the data-ready item up,
// the first data item's character, then data-ready written back to "0".
char takeFirstCharacter(int32_t conn)
{
    const Lib& l = lib();
    int32_t rate = 0;
    float deadband = 0;
    int32_t group = l.AddOPCGroup(conn, "", &rate, &deadband);
    int32_t ready = addItem(conn, group, kReady), dataReady = addItem(conn, group, kDataReady);
    int32_t data0 = addItem(conn, group, "ns=2;s=Asuan.Data[0]");
    // A failed AddOPCGroup or AddOPCItem returns a value that is not positive, so one check covers
    // all four.
    if (group <= 0 || ready <= 0 || dataReady <= 0 || data0 <= 0) return 0;
    WTVariant one = text("1"), zero = text("0");
    if (l.WriteOPCItem(conn, group, ready, &one, 0) != WT_OK) return 0;
    Reading signal = readItem(conn, group, dataReady);
    if (signal.rc != WT_OK || signal.value.v.intVal != 1) return 0;
    Reading c = readItem(conn, group, data0);
    l.WriteOPCItem(conn, group, dataReady, &zero, 0);
    return c.rc == WT_OK ? static_cast<char>(c.value.v.intVal) : 0;
}

}  // namespace

// Each policy in each mode, and the choice without settings: the session opens, carries the
// handshake, and the server saw the login and security the settings asked for.
TEST(WtClient, SecuredSessionsUnderEachPolicyAndMode)
{
    // One connection per policy and mode, plus one with no settings. Each connection takes the
    // next box, so the first characters run from 'A' to 'E'.
    REQUIRE_LIB();
    SecuredPlant plant;
    // Five boxes for the five cases; each handshake loads the next one.
    START_SECURED(plant, {"A-box", "B-box", "C-box", "D-box", "E-box"});
    struct Case {
        const char* policy;
        const char* mode;
        const char* serverSees;
    } cases[] = {
        {"Basic256Sha256", "SignAndEncrypt", "Basic256Sha256 SignAndEncrypt"},
        {"Basic256Sha256", "Sign", "Basic256Sha256 Sign"},
        {"Aes128_Sha256_RsaOaep", "SignAndEncrypt", "Aes128_Sha256_RsaOaep SignAndEncrypt"},
        {"Aes128_Sha256_RsaOaep", "Sign", "Aes128_Sha256_RsaOaep Sign"},
        {nullptr, nullptr, "Basic256Sha256 SignAndEncrypt"},  // the most secure offered
    };
    char box = 'A';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverSees);
        // Built inside the loop, so each case's settings are undone before the next case starts.
        Security security(c.policy, c.mode, kUser, kPassword, plant.pki);
        ASSERT_EQ(security.result, WT_OK);
        int32_t conn = lib().ConnectOPC("", plant.sim.url().c_str(), -1);
        ASSERT_GT(conn, 0) << lastError().text;
        // After a successful connection the last-error cause is reset to none.
        EXPECT_EQ(lastError().cause, WT_CAUSE_NONE);
        EXPECT_EQ(takeFirstCharacter(conn), box++);
        EXPECT_EQ(lib().DisconnectOPC(conn), WT_OK);
        // The simulator logs each activated session with its user and security, and the expected
        // text of the last case is the choice made without settings.
        EXPECT_TRUE(plant.sim.waitFor(std::string("session activated: user ") + kUser + ", " + c.serverSees + "\n"))
            << plant.sim.output();
    }
}

// Every way a connection is refused gives -1 and its cause, with a text that names what to do and
// never the password; none of them opens a session on the server.
TEST(WtClient, RefusedConnectionsTellTheirCause)
{
    // Every refusal must give WT_FAIL with the expected cause and text, and the text must never
    // contain a password.
    REQUIRE_LIB();
    SecuredPlant plant;
    // Empty extra arguments: no boxes are needed, because no case gets as far as a session.
    START_SECURED(plant, {});
    // A second simulator with security None only, for the cases about what a server does not
    // offer.
    Simulator open;
    START_SIMULATOR(open, {});
    const std::string closed = "opc.tcp://127.0.0.1:" + std::to_string(freePort());
    // A PKI folder that trusts nothing yet, so the secured server's certificate is refused and
    // stored under rejected/certs.
    TempDir fresh;
    const fs::path blocked = "/dev/null/pki";  // a folder nobody can make

    struct Case {
        const char* name;
        const char* policy;
        const char* mode;
        const char* user;
        const char* password;
        fs::path pki;
        std::string url;
        int32_t cause;
        const char* says;
    } cases[] = {
        {"wrong password", "Basic256Sha256", "SignAndEncrypt", kUser, "errada", plant.pki, plant.sim.url(),
         WT_CAUSE_LOGIN, "refused the login of user 'operador'"},
        {"anonymous login", nullptr, nullptr, nullptr, nullptr, plant.pki, plant.sim.url(), WT_CAUSE_LOGIN,
         "anonymous"},
        {"server certificate not trusted", nullptr, nullptr, kUser, kPassword, fresh.path, plant.sim.url(),
         WT_CAUSE_UNTRUSTED, "rejected/certs"},
        {"PKI folder that cannot be made", nullptr, nullptr, kUser, kPassword, blocked, plant.sim.url(),
         WT_CAUSE_SETTINGS, "/dev/null/pki"},
        {"deprecated policy", "Basic256", nullptr, kUser, kPassword, plant.pki, plant.sim.url(), WT_CAUSE_SETTINGS,
         "deprecated"},
        {"mode without its policy", nullptr, "None", nullptr, nullptr, plant.pki, open.url(), WT_CAUSE_SETTINGS,
         "security_mode None"},
        {"server offering only None", nullptr, nullptr, nullptr, nullptr, plant.pki, open.url(),
         WT_CAUSE_NOT_OFFERED, "security_policy = None"},
        {"policy the server does not offer", "Aes128_Sha256_RsaOaep", "Sign", nullptr, nullptr, plant.pki,
         open.url(), WT_CAUSE_NOT_OFFERED, "Aes128_Sha256_RsaOaep in mode Sign"},
        {"nobody listening", nullptr, nullptr, kUser, kPassword, plant.pki, closed, WT_CAUSE_UNREACHABLE, "connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Security security(c.policy, c.mode, c.user, c.password, c.pki);
        int32_t conn = lib().ConnectOPC("", c.url.c_str(), -1);
        EXPECT_EQ(conn, WT_FAIL);
        LastError e = lastError();
        EXPECT_EQ(e.cause, c.cause) << e.text;
        EXPECT_NE(e.text.find(c.says), std::string::npos) << e.text;
        // Both the real password and the wrong one given in the first case must stay out of every
        // message.
        EXPECT_EQ(e.text.find(kPassword), std::string::npos) << e.text;
        EXPECT_EQ(e.text.find("errada"), std::string::npos) << e.text;
    }
    // None of the refusals may have activated a session on the secured simulator.
    EXPECT_EQ(plant.sim.output().find("session activated"), std::string::npos) << plant.sim.output();

    // The refused certificate waits in rejected/certs, the very one the server has; trusted there
    // by the administrator, the next refusal is the server's, of the station's own certificate,
    // which the connection has made meanwhile.
    std::vector<fs::path> rejected = filesIn(fresh.path / "rejected" / "certs");
    ASSERT_EQ(rejected.size(), 1u);
    // The tool is given the file's name, not a full path, and it moves the file into the trust
    // list.
    ToolRun trusted = opcTool(fresh.path, {"trust", rejected[0].filename().string()});
    ASSERT_EQ(trusted.status, 0) << trusted.out;
    {
        Security security(nullptr, nullptr, kUser, kPassword, fresh.path);
        // The station now trusts the server, but fresh.path created its own station certificate,
        // and the simulator was started trusting only plant.pki's. So this refusal comes from the
        // server.
        EXPECT_EQ(lib().ConnectOPC("", plant.sim.url().c_str(), -1), WT_FAIL);
        LastError e = lastError();
        EXPECT_EQ(e.cause, WT_CAUSE_CERT_REFUSED) << e.text;
    }
    // The station's private key, created in the fresh folder during the connection attempts.
    const fs::path key = fresh.path / "own" / "private" / "prodauto.pem";
    ASSERT_TRUE(fs::exists(key));
    // The key file must be readable by its owner alone, and its folder open to its owner alone.
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(key.parent_path()), 0700u);
    // The application URI is looked for as raw bytes inside the DER certificate, built from the
    // machine's host name.
    EXPECT_NE(fileContent(fresh.path / "own" / "certs" / "prodauto.der").find("urn:" + hostName() + ":prodauto"),
              std::string::npos)
        << "no application URI in the certificate";
}

// Someone on the way changes one byte of an answer: the read fails instead of giving a value, and
// the channel is not used again.
TEST(WtClient, AChangedAnswerBreaksTheChannel)
{
    // Runs for each secured mode with a relay between the client and the server. After one good
    // read, one answer is altered, and the read and every later read must fail.
    REQUIRE_LIB();
    SecuredPlant plant;
    START_SECURED(plant, {});
    for (const char* mode : {"Sign", "SignAndEncrypt"}) {
        SCOPED_TRACE(mode);
        // The relay forwards to the simulator's port, taken from its URL after the last ':'; the
        // client then connects to the relay's own port.
        ReleOpcUa relay(static_cast<uint16_t>(std::stoi(plant.sim.url().substr(plant.sim.url().rfind(':') + 1))));
        Security security("Basic256Sha256", mode, kUser, kPassword, plant.pki);
        const std::string url = "opc.tcp://localhost:" + std::to_string(relay.porta());
        int32_t conn = lib().ConnectOPC("", url.c_str(), -1);
        ASSERT_GT(conn, 0) << lastError().text;
        int32_t rate = 0;
        float deadband = 0;
        int32_t group = lib().AddOPCGroup(conn, "", &rate, &deadband);
        int32_t item = addItem(conn, group, "ns=2;s=Asuan.Speed");
        ASSERT_GT(item, 0);
        ASSERT_EQ(readItem(conn, group, item).rc, WT_OK);

        // Armed only after the handshake and one good read, so the alteration hits a value read on
        // an established channel.
        relay.alteraProximoDoServidor("MSG");
        ::testing::internal::CaptureStderr();
        Reading changed = readItem(conn, group, item);
        std::string trace = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(changed.rc, WT_E_PROTOCOL);
        EXPECT_EQ(changed.value.vt, WT_VT_EMPTY);
        EXPECT_EQ(changed.quality, WT_QUALITY_BAD);
        // The trace has to name the signature check, so the failure is known to come from
        // verification and not from decoding.
        EXPECT_NE(trace.find("signature does not verify"), std::string::npos) << trace;
        // Once a check has failed, the channel stays unusable, so this next read, whose answer is
        // not altered, must fail as well.
        EXPECT_NE(readItem(conn, group, item).rc, WT_OK);
        // The result is not checked, because the connection is already broken.
        lib().DisconnectOPC(conn);
    }
}

// A token that lives a few seconds is renewed before it ends, and the channel goes on with the new
// keys (the server keeps answering, the reads keep checking).
TEST(WtClient, RenewsTheSecuredToken)
{
    REQUIRE_LIB();
    SecuredPlant plant;
    // The simulator gives each security token a lifetime of 4000 ms.
    START_SECURED(plant, {"--token-lifetime", "4000"});
    // The relay counts the OPN chunks the client sends, so renewals can be seen from outside.
    ReleOpcUa relay(static_cast<uint16_t>(std::stoi(plant.sim.url().substr(plant.sim.url().rfind(':') + 1))));
    Security security("Aes128_Sha256_RsaOaep", "SignAndEncrypt", kUser, kPassword, plant.pki);
    const std::string url = "opc.tcp://localhost:" + std::to_string(relay.porta());
    int32_t conn = lib().ConnectOPC("", url.c_str(), -1);
    ASSERT_GT(conn, 0) << lastError().text;
    int32_t rate = 0;
    float deadband = 0;
    int32_t group = lib().AddOPCGroup(conn, "", &rate, &deadband);
    int32_t item = addItem(conn, group, "ns=2;s=Asuan.Speed");
    ASSERT_GT(item, 0);
    const int opened = relay.chunksDoCliente("OPN");  // the discovery's channel and the session's
    // Reads until two renewals went out, each read checked; the limit only ends a broken run.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    int reads = 0;
    // The loop stops after two more OPN chunks than at the start, or at the limit. Each pass reads
    // and checks the value, then sleeps 200 ms.
    while (relay.chunksDoCliente("OPN") < opened + 2 && std::chrono::steady_clock::now() < limit) {
        Reading r = readItem(conn, group, item);
        ASSERT_EQ(r.rc, WT_OK) << "read " << reads;
        // Nothing writes Speed in this run, so every read must return the simulator's 12.5.
        EXPECT_DOUBLE_EQ(r.value.v.dblVal, 12.5);
        ++reads;
        std::this_thread::sleep_for(200ms);
    }
    // Fails when the loop stopped at the limit rather than after two renewals.
    EXPECT_GE(relay.chunksDoCliente("OPN"), opened + 2);
    // One more read after the renewals shows the channel still works with the newest keys.
    EXPECT_EQ(readItem(conn, group, item).rc, WT_OK);
    EXPECT_EQ(lib().DisconnectOPC(conn), WT_OK);
}

// prodauto-opc over a PKI folder: the station's certificate made once, a certificate added, listed,
// rejected by thumbprint and trusted again by name; names that do not match exactly one file fail.
TEST(WtClient, PkiToolTrustsAndRejectsByName)
{
    // The tool runs on its own with no simulator, so there is no REQUIRE_LIB or skip check.
    TempDir dir;
    const fs::path pki = dir.path / "pki";
    const fs::path exported = dir.path / "station.der";
    ToolRun own = opcTool(pki, {"own", "--export", exported.string()});
    ASSERT_EQ(own.status, 0) << own.out;
    // The thumbprint is the 40 characters right after "SHA-1 thumbprint: ", which is 18 characters
    // long.
    const std::string thumbprint = own.out.substr(own.out.find("SHA-1 thumbprint: ") + 18, 40);
    // A second "own" must print the same thumbprint, which shows the existing certificate was
    // reused rather than replaced.
    ToolRun again = opcTool(pki, {"own"});
    EXPECT_NE(again.out.find(thumbprint), std::string::npos) << "a second certificate was made:\n" << again.out;
    // The exported file is byte for byte the stored certificate.
    EXPECT_EQ(fileContent(exported), fileContent(pki / "own" / "certs" / "prodauto.der"));

    // The station's own certificate stands in for a PLC's exported one.
    ToolRun added = opcTool(pki, {"add", exported.string()});
    ASSERT_EQ(added.status, 0) << added.out;
    // The tool names a trusted file as prodauto@<host> [<thumbprint>].der.
    const std::string name = "prodauto@" + hostName() + " [" + thumbprint + "].der";
    EXPECT_TRUE(fs::exists(pki / "trusted" / "certs" / name)) << added.out;

    ToolRun listed = opcTool(pki, {"list"});
    EXPECT_EQ(listed.status, 0);
    // list prints each folder name followed by its files indented by two spaces.
    EXPECT_NE(listed.out.find("trusted/certs:\n  " + name), std::string::npos) << listed.out;

    struct Step {
        std::vector<std::string> args;
        int status;
        const char* folderAfter;  // where the certificate is afterwards
    } steps[] = {
        {{"reject", thumbprint.substr(0, 10)}, 0, "rejected"},
        {{"reject", thumbprint}, 1, "rejected"},  // no longer trusted
        {{"trust", "../trusted/certs/" + name}, 1, "rejected"},
        {{"trust", "1234"}, 1, "rejected"},       // too short for a thumbprint
        {{"trust", name.substr(0, name.size() - 4)}, 0, "trusted"},
        {{"frobnicate"}, 2, "trusted"},
        {{"trust"}, 2, "trusted"},
    };
    // Steps run in order on the same certificate. A 10-character thumbprint prefix rejects it. The
    // full thumbprint then exits with 1, since it is no longer trusted. A name with "../" and the
    // 4-character "1234" are refused. The name without ".der" trusts it again. An unknown command
    // and a missing argument exit with 2.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args.front() + (s.args.size() > 1 ? " " + s.args[1] : ""));
        ToolRun r = opcTool(pki, s.args);
        EXPECT_EQ(r.status, s.status) << r.out;
        // After every step, whatever its status, the file must be in the folder the step names, so
        // failed steps never move it.
        EXPECT_TRUE(fs::exists(pki / s.folderAfter / "certs" / name)) << r.out;
    }
    // A readable file that is not a certificate is refused with exit status 1 and a message.
    ToolRun bad = opcTool(pki, {"add", "/etc/hostname"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("not a certificate"), std::string::npos) << bad.out;
}
