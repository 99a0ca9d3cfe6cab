/*
 * Creates, configures and deletes network namespaces for tests by running the `ip` command through
 * run(), which wraps each command in a subshell and either collects or discards its output.
 * Namespace builds each `ip -n NAME ...` command from its generated name, and Enter moves the
 * calling thread in and out with setns. The first Namespace made in a process removes stale
 * namespaces once. in_root_namespace compares the thread's namespace inode against one recorded at
 * static initialisation and against that of process 1.
 */
#include "netns.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace netns
{

namespace
{

// Appended to each name so that namespaces made by one process differ even with equal tags; atomic
// so concurrent constructors get distinct numbers.
std::atomic<int> next_number{0};
// Makes sweep_stale run at most once per process, on the first Namespace constructed.
std::once_flag swept;

// Callers compare inode and device together, since an inode number is only unique within one
// filesystem. On failure the outputs are left untouched.
bool inode_of(const char *path, ino_t *ino, dev_t *dev)
{
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *ino = st.st_ino;
    *dev = st.st_dev;
    return true;
}

// The namespace the process started in: the machine's own when the tests
// are run normally.
ino_t start_ns;
dev_t start_ns_dev;
// Read once during static initialisation, before any test can use Enter; when this fails,
// in_root_namespace answers true for every thread.
const bool start_ns_known = inode_of("/proc/self/ns/net", &start_ns, &start_ns_dev);

// Namespaces named lt<pid>-... whose process is gone were left by a test
// that crashed or was killed.
void sweep_stale()
{
    DIR *dir = opendir("/run/netns");
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent *e = readdir(dir)) {
        const char *n = e->d_name;
        // Only names of the form lt<pid>-... are considered. For example, "lt4242-0-host" parses
        // to pid 4242 with end at '-', while "lt-x" is skipped because no digit was read.
        if (n[0] != 'l' || n[1] != 't') continue;
        char *end = nullptr;
        long pid = strtol(n + 2, &end, 10);
        if (end == n + 2 || *end != '-' || pid <= 0) continue;
        // Signal 0 only probes for the process. Only ESRCH counts as gone, so an EPERM answer
        // keeps the namespace. Names are deleted after closedir, not while the directory is being
        // read.
        if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) stale.push_back(n);
    }
    closedir(dir);
    for (const std::string &n : stale)
        run("ip netns del " + n);
}

} // namespace

std::string unable_reason()
{
    if (geteuid() != 0) return "network namespace tests need root";
    if (run("command -v ip") != 0) return "the `ip` command is missing";
    return "";
}

bool in_root_namespace()
{
    ino_t mine;
    dev_t mine_dev;
    // If the thread's own namespace cannot be read, the answer is true, so the socket guard skips
    // the test.
    if (!inode_of("/proc/thread-self/ns/net", &mine, &mine_dev)) return true;
    if (!start_ns_known || (mine == start_ns && mine_dev == start_ns_dev)) return true;
    // Process 1's namespace may be hidden from us (ptrace rules); when it is
    // visible it must differ too.
    ino_t root;
    dev_t root_dev;
    // When /proc/1 cannot be read, only the comparison with the starting namespace decides.
    if (inode_of("/proc/1/ns/net", &root, &root_dev) && mine == root && mine_dev == root_dev)
        return true;
    return false;
}

int run(const std::string &command, std::string *output)
{
    // The parentheses make the redirection cover the whole command, including `;` lists and
    // pipelines, not just its last part.
    const std::string full =
        output ? "(" + command + ") 2>&1" : "(" + command + ") >/dev/null 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        if (output) output->append(chunk, n);
    int status = pclose(p);
    // A command killed by a signal is reported as -1, like one that could not start.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int hold_udp_port(int port)
{
    // SOCK_CLOEXEC keeps the socket from being inherited by commands that run() starts.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons((uint16_t)port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

Namespace::Namespace(const std::string &tag)
{
    std::call_once(swept, sweep_stale);
    // For example, pid 4242 making its third namespace with tag "host" gets "lt4242-2-host". The
    // pid is what lets sweep_stale recognise it once this process is gone.
    name_ = "lt" + std::to_string(getpid()) + "-" + std::to_string(next_number++) + "-" + tag;
    std::string out;
    if (run("ip netns add " + name_, &out) != 0) {
        fprintf(stderr, "ip netns add %s: %s", name_.c_str(), out.c_str());
        return;
    }
    ok_ = true;
    // ok() ends up true only if both the add and bringing up loop-back succeeded.
    ok_ = up("lo");
}

Namespace::~Namespace()
{
    // Also when ok() is false: the add may have half-succeeded.
    run("ip netns del " + name_);
}

int Namespace::exec(const std::string &command, std::string *output) const
{
    std::string quoted;
    // Each single quote becomes '\'' (close, escaped quote, reopen). So "it's" becomes it'\''s,
    // and sh -c receives the command unchanged as one argument.
    for (char c : command)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return run("ip netns exec " + name_ + " sh -c '" + quoted + "'", output);
}

bool Namespace::ip(const std::string &args) const
{
    std::string out;
    if (run("ip -n " + name_ + " " + args, &out) == 0) return true;
    fprintf(stderr, "ip -n %s %s: %s", name_.c_str(), args.c_str(), out.c_str());
    return false;
}

bool Namespace::ip_batch(const std::vector<std::string> &lines) const
{
    std::string script;
    for (const std::string &l : lines)
        script += l + "\n";
    char path[] = "/tmp/netns-batch-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    // A short write counts as failure; the file is still unlinked below.
    bool written = write(fd, script.data(), script.size()) == (ssize_t)script.size();
    close(fd);
    // ip() adds -n NAME, so every line of the batch applies inside this namespace.
    bool good = written && ip(std::string("-batch ") + path);
    unlink(path);
    return good;
}

bool Namespace::add_veth(const std::string &dev, const Namespace &peer,
                         const std::string &peer_dev) const
{
    // The pair is made here and its peer end is moved into the peer's namespace by name. When peer
    // is *this, both ends stay here.
    return ip("link add " + dev + " type veth peer name " + peer_dev + " netns " + peer.name_);
}

bool Namespace::add_bridge(const std::string &bridge) const
{
    return ip("link add " + bridge + " type bridge") && up(bridge);
}

bool Namespace::add_tap(const std::string &dev) const
{
    return ip("tuntap add dev " + dev + " mode tap");
}

bool Namespace::add_tun(const std::string &dev) const
{
    return ip("tuntap add dev " + dev + " mode tun");
}

bool Namespace::set_master(const std::string &dev, const std::string &bridge) const
{
    return ip("link set " + dev + " master " + bridge);
}

bool Namespace::add_address(const std::string &dev, const std::string &cidr) const
{
    return ip("addr add " + cidr + " dev " + dev);
}

bool Namespace::up(const std::string &dev) const
{
    return ip("link set " + dev + " up");
}

bool Namespace::wait_ready(const std::string &dev, int seconds) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string out;
    do {
        out.clear();
        // -o puts the link on one line and -d adds details such as the bridge port state. A device
        // that is not a bridge port has no "bridge_slave" text, so only the flag and state checks
        // apply to it.
        if (run("ip -n " + name_ + " -o -d link show dev " + dev, &out) == 0 &&
            out.find(",LOWER_UP") != std::string::npos &&
            out.find(" state UP ") != std::string::npos &&
            (out.find("bridge_slave") == std::string::npos ||
             out.find("bridge_slave state forwarding") != std::string::npos))
            return true;
        // Polls every 20 ms. Because this is a do-while, there is at least one check even with
        // seconds set to 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    fprintf(stderr, "%s in %s not ready after %d s: %s", dev.c_str(), name_.c_str(), seconds,
            out.c_str());
    return false;
}

bool Namespace::down(const std::string &dev) const
{
    return ip("link set " + dev + " down");
}

bool Namespace::set_multicast(const std::string &dev, bool on) const
{
    return ip("link set " + dev + " multicast " + (on ? "on" : "off"));
}

bool Namespace::sysctl(const std::string &key, const std::string &value) const
{
    // Run through exec so that the namespace's own /proc/sys is written.
    return exec("sysctl -q -w " + key + "=" + value) == 0;
}

Enter::Enter(const Namespace &ns)
{
    // /proc/thread-self is used because setns moves only the calling thread; this descriptor is
    // what the destructor returns to.
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) return;
    const std::string path = "/run/netns/" + ns.name();
    int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // On this early return original_ stays open and ok_ false, so the destructor only closes it.
    if (target < 0) return;
    ok_ = setns(target, CLONE_NEWNET) == 0;
    close(target);
}

Enter::~Enter()
{
    if (original_ < 0) return;
    if (ok_ && setns(original_, CLONE_NEWNET) != 0) {
        // Carrying on in the wrong namespace would be worse.
        perror("setns back to the original network namespace");
        abort();
    }
    close(original_);
}

} // namespace netns
