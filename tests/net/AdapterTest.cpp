// Network adapters inside a fresh network namespace (unshare as an unprivileged user) with a veth
// pair, compared with what `ip -j addr` reports there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "tests/common/TestSupport.h"
#include "TovrinNet.h"

namespace {

// Runs adapter queries of the network library in a forked child that owns a private network
// namespace, and has the parent check the text the child sends back. inNetworkNamespace forks,
// isolates the child, runs the test body there and returns its output through a pipe. The body
// builds the interfaces with shell commands, initializes the library only after that, and prints
// results under bracketed headings. The parent cuts the text apart with sectionOf and makes the
// assertions itself, because a failure recorded in the child would be lost. Text starting with
// SKIP turns into a skipped test.
bool writeProc(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    // A uid or gid map has to reach the kernel in a single write, so a short write counts as
    // failure and is not continued.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

// Runs body in a child process in a new user and network namespace and returns what it printed;
// "SKIP ..." when the system does not allow such namespaces.
std::string inNetworkNamespace(const std::function<std::string()>& body)
{
    int out[2];
    if (pipe(out) != 0)
        return "SKIP pipe";
    uid_t uid = getuid();
    gid_t gid = getgid();
    pid_t pid = fork();
    if (pid == 0) {
        // The child only writes, so it drops its copy of the read end.
        close(out[0]);
        std::string text;
        // An unprivileged user may create a network namespace only together with a user namespace,
        // which gives the child the rights to configure links there.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            text = "SKIP unshare: " + std::string(strerror(errno));
        } else {
            // The kernel refuses a gid_map from an unprivileged process until setgroups is denied,
            // so this write must precede the gid_map one.
            writeProc("/proc/self/setgroups", "deny");
            // Maps the caller's own id to 0 inside the namespace, one id long: for uid 1000 the
            // line is "0 1000 1".
            writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            text = body();
        }
        [[maybe_unused]] auto n = write(out[1], text.data(), text.size());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // The parent must close its write end, or the read loop below would never see end of file.
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    close(out[0]);
    // Reaped only after the pipe is drained: waiting first could hang if the child's text filled
    // the pipe.
    waitpid(pid, nullptr, 0);
    return text;
}

// Returns the command's standard output only. The exit status is dropped, and a popen that fails
// gives an empty string.
std::string shell(const std::string& command)
{
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
            text.append(chunk, n);
        pclose(p);
    }
    return text;
}

// Collects the non-empty lines as a set, so two listings compare equal whatever their order or
// repetitions.
std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty())
            out.insert(l);
    return out;
}

// Returns the text between "[name]\n" and the next '[' or the end, empty if the heading is
// missing. A section's own text must therefore contain no '['.
std::string sectionOf(const std::string& text, const std::string& name)
{
    size_t at = text.find("[" + name + "]\n");
    if (at == std::string::npos)
        return {};
    // The 3 covers both brackets and the newline: "[counts]\n" is 6 + 3 = 9 characters. With no
    // later '[', the length computed below is huge and substr stops at the end.
    at += name.size() + 3;
    return text.substr(at, text.find('[', at) - at);
}

TEST(Adapters, EmptyNamespaceHasNoAddresses)
{
    std::string out = inNetworkNamespace([] {
        shell("ip link set lo up");  // loopback does not count even when up
        InetInitializeA();
        INTERNET_ADDRESS list[4];
        std::string text = std::to_string(InetEnumNetworkAddresses(0, nullptr, 0)) + " " +
                           std::to_string(InetEnumNetworkAddresses(0, list, 4));
        char mac[32];
        // The buffer is large enough, so the -1 expected here comes from the lack of an adapter,
        // as the error check confirms.
        int length = InetGetPhysicalAddressA(mac, sizeof mac);
        bool noDevice = InetGetLastError() == TV_ERROR_DEVICE_NOT_FOUND;
        text += " " + std::to_string(length) + " " + std::to_string(noDevice);
        InetUninitialize();
        return text;
    });
    if (out.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << out;
    EXPECT_EQ(out, "0 0 -1 1");
}

// Setting addrgenmode to none stops the kernel from adding link-local IPv6 addresses, which would
// upset the fixed counts. nodad makes fd00::7 usable at once, without duplicate address detection.
TEST(Adapters, VethPairMatchesTheSystemView)
{
    // The peer end (vmac) is made first, so it is adapter 0; vpeer has no address and a random MAC; the pair
    // vdown/vdown2 stays down and does not count.
    const char* setup =
        "ip link add vpeer type veth peer name vmac && ip link set vmac address 00:1A:2B:3C:4D:5E && "
        "ip link set vmac addrgenmode none && ip link set vpeer addrgenmode none && "
        "ip addr add 10.9.8.7/24 dev vmac && ip addr add 10.9.9.7/24 dev vmac && "
        "ip addr add fd00::7/64 dev vmac nodad && ip link set vmac up && ip link set vpeer up && "
        "ip link set lo up && ip link add vdown type veth peer name vdown2 && ip addr add 10.7.7.7/24 dev vdown";
    const char* systemView =
        "ip -j addr | /usr/bin/python3 -c 'import json,sys\n"
        "for i in json.load(sys.stdin):\n"
        "  if \"UP\" in i[\"flags\"] and \"LOWER_UP\" in i[\"flags\"] and i[\"link_type\"] != \"loopback\":\n"
        "    print(\"MAC\", i[\"address\"].upper())\n"
        "    for a in i[\"addr_info\"]: print(a[\"local\"])'";
    std::string out = inNetworkNamespace([&] {
        if (system(setup) != 0)
            return std::string("SKIP no veth in this namespace");
        InetInitializeA();
        std::string text = "[system]\n" + shell(systemView) + "[ours]\n";
        INTERNET_ADDRESS list[16];
        int n = InetEnumNetworkAddresses(0, list, 16);
        int index = 0;
        char buffer[64];
        // Adapters are numbered from 0 without gaps, so the first negative result ends the walk.
        while (InetGetAdapterAddressA(index, INET_ADAPTER_MAC, buffer, sizeof buffer) >= 0) {
            text += std::string("MAC ") + buffer + "\n";
            ++index;
        }
        for (int i = 0; i < n; ++i) {
            InetFormatAddressA(&list[i], buffer, sizeof buffer);
            text += std::string(buffer) + "\n";
        }
        text += "[counts]\n" + std::to_string(n);
        text += " " + std::to_string(InetEnumNetworkAddresses(2, nullptr, 0));
        text += " " + std::to_string(InetEnumNetworkAddresses(23, nullptr, 0));
        // A list with room for one entry yields 1, not the full count of 3.
        text += " " + std::to_string(InetEnumNetworkAddresses(0, list, 1)) + "\n";
        text += "[first]\n";
        for (int type : {INET_ADAPTER_IPV4, INET_ADAPTER_IPV6, INET_ADAPTER_MAC}) {
            int length = InetGetAdapterAddressA(0, type, buffer, sizeof buffer);
            text += std::to_string(length) + " " + (length >= 0 ? buffer : "") + "\n";
        }
        // Adapter 1 exists but has no IPv4 address, which gives 0 and not -1.
        text += std::to_string(InetGetAdapterAddressA(1, INET_ADAPTER_IPV4, buffer, sizeof buffer)) + "\n";
        // A MAC takes 17 characters, so 17 bytes leave no room for the terminator and the call
        // must fail.
        int tooLong = InetGetPhysicalAddressA(buffer, 17);
        bool tooSmall = InetGetLastError() == TV_ERROR_BUFFER_TOO_SMALL;
        text += std::to_string(tooLong) + " " + std::to_string(tooSmall) + "\n";
        char16_t wide[32];
        text += std::to_string(InetGetPhysicalAddressW(wide, 32)) + "\n";
        // The list is kept for five minutes: a new address shows only after that.
        shell("ip addr add 10.9.10.7/24 dev vmac");
        text += "[cached]\n" + std::to_string(InetEnumNetworkAddresses(0, nullptr, 0)) + "\n";
        InetUninitialize();
        return text;
    });
    if (out.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << out;
    EXPECT_EQ(lines(sectionOf(out, "ours")), lines(sectionOf(out, "system"))) << out;
    // Three addresses in all, two IPv4 and one IPv6, then the single entry that fitted the short
    // list.
    EXPECT_EQ(sectionOf(out, "counts"), "3 2 1 1\n") << out;
    EXPECT_EQ(sectionOf(out, "first"), "8 10.9.8.7\n7 fd00::7\n17 00:1A:2B:3C:4D:5E\n0\n-1 1\n17\n") << out;
    EXPECT_EQ(sectionOf(out, "cached"), "3\n") << out;
}

}  // namespace
