// The namespace helpers that keep socket tests off the machine's network.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <thread>

#include "netns.h"

namespace
{

// Used to check the namespace's entry under /run/netns.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(Netns, GuardHoldsInTheStartingNamespaceAndLiftsOnlyInsideOne)
{
    NETNS_SKIP_UNLESS_ABLE();
    // Before any Enter, the test thread is still in the namespace the process started in.
    EXPECT_TRUE(netns::in_root_namespace());
    netns::Namespace ns("guard");
    ASSERT_TRUE(ns.ok());
    {
        netns::Enter in(ns);
        ASSERT_TRUE(in.ok());
        EXPECT_FALSE(netns::in_root_namespace());
        // The guard looks at the calling thread, and a thread started
        // inside inherits the namespace.
        bool other_in_root = false;
        // The thread is started while the test thread is inside. It is joined before other_in_root
        // is read, since the lambda writes it by reference.
        std::thread t([&] { other_in_root = netns::in_root_namespace(); });
        t.join();
        EXPECT_FALSE(other_in_root) << "threads started inside inherit the namespace";
    }
    EXPECT_TRUE(netns::in_root_namespace()) << "Enter restores the original namespace";
}

TEST(Netns, NamespaceAndItsInterfacesGoAtDestruction)
{
    NETNS_SKIP_UNLESS_ABLE();
    std::string a_name, b_name;
    {
        netns::Namespace a("tear"), b("down");
        ASSERT_TRUE(a.ok() && b.ok());
        a_name = a.name();
        b_name = b.name();
        EXPECT_NE(a_name, b_name);
        ASSERT_TRUE(a.add_veth("x0", b, "y0"));
        ASSERT_TRUE(a.add_address("x0", "10.77.0.1/24") && a.up("x0"));
        ASSERT_TRUE(b.add_address("y0", "10.77.0.2/24") && b.up("y0"));
        EXPECT_TRUE(b.ip("link show y0"));
        EXPECT_TRUE(exists("/run/netns/" + a_name));
    }
    // The destructors ran at the end of the scope above, so both entries must be gone.
    EXPECT_FALSE(exists("/run/netns/" + a_name));
    EXPECT_FALSE(exists("/run/netns/" + b_name));
    EXPECT_NE(netns::run("ip link show x0"), 0) << "nothing was made in the caller's namespace";
}

TEST(Netns, ExecQuotesTheCommand)
{
    NETNS_SKIP_UNLESS_ABLE();
    netns::Namespace ns("quote");
    ASSERT_TRUE(ns.ok());
    std::string out;
    // The shell reads 'it'"'"'s' as it's. exec must carry the inner quotes through its own quoting
    // unchanged.
    EXPECT_EQ(ns.exec("echo 'it'\"'\"'s'", &out), 0);
    EXPECT_EQ(out, "it's\n");
}

} // namespace
