#pragma once
// Real servers on loopback for the transfer tests: two INN2 news servers,
// SOCKS proxies (microsocks, dante, a Perl IO::Socket::Socks peer for 4A) and
// stunnel in front of both news servers with certificates from a test CA.
//
// The servers are started once per test run by tools/testpeers/testpeers.sh.
// Under CTest a fixture starts them before the first transfer test and stops
// them after the last; the fixture's folder reaches the tests through the
// environment variable VANTLE_TEST_PEERS. A test executable run by hand (no
// such variable) starts its own set on first use and stops it at exit.
//
// Ports are chosen free at start and read from the folder's "peers.env", so
// two builds' runs on one machine never collide.
//
// A test that needs a peer begins with REQUIRE_TEST_PEER(peer): a peer that
// could not start skips the test, except with CI=true, where it fails it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

enum class TestPeer
{
    Inn,             // INN2 on 127.0.0.1, reading and posting open to loopback
    InnAuth,         // INN2 whose only access is after AUTHINFO (ckpasswd): reading first gets 480
    Microsocks,      // SOCKS 5 without logon
    MicrosocksAuth,  // SOCKS 5 with user name and password (SocksUser/SocksPassword)
    Dante,           // SOCKS 4 and 5 without logon; connects to DanteBlockedPort are refused by a rule
    Socks4a,         // IO::Socket::Socks server: SOCKS 4, 4A (host name sent to the proxy) and 5
    TlsValid,        // stunnel in front of Inn: chain from the test CA, names localhost and 127.0.0.1
    TlsWrongName,    // stunnel in front of Inn: chain from the test CA for "wrong.invalid"
    TlsExpired,      // stunnel in front of Inn: chain from the test CA, validity ended in the past
    TlsSelfSigned,   // stunnel in front of Inn: a self-signed certificate for localhost
    TlsAuth,         // stunnel in front of InnAuth: the valid chain, for logons over TLS
    Count
};

const char* TestPeerName(TestPeer peer);

namespace TestPeers {

// Groups that exist on both news servers. kFilledGroup holds kFilledArticles
// articles posted at start (some body lines begin with "."); tests only read it.
// kPostGroup takes posts from any test. Tests that need counts of their own
// make a group with NewGroup.
inline constexpr const char* kFilledGroup = "vantle.test.filled";
inline constexpr int kFilledArticles = 5;
inline constexpr const char* kPostGroup = "vantle.test.post";

// Logon of InnAuth; the password file was made with "openssl passwd".
inline constexpr const char* kNewsUser = "vantle";
inline constexpr const char* kNewsPassword = "news-secret-7";
// Logon of MicrosocksAuth.
inline constexpr const char* kSocksUser = "proxyuser";
inline constexpr const char* kSocksPassword = "proxy-secret-3";
// Target port on 127.0.0.1 that Dante's block rule refuses (SOCKS 5 reply 2).
inline constexpr uint16_t kDanteBlockedPort = 9;

// Starts the set (or attaches to the fixture's) on first call; thread-safe.
// True when the peer is listening.
bool IsRunning(TestPeer peer);
// Its port on 127.0.0.1, 0 when it is not running.
uint16_t Port(TestPeer peer);
// Why a peer is not running (empty when it is).
std::string Failure(TestPeer peer);
// True with CI=true in the environment: a missing peer fails instead of
// skipping, as any missing outside tool does (core/tests/OutsideTools.h).
bool MissingPeerFails();

// The test CA's certificate (PEM). UseTestCa points SSL_CERT_FILE at it, so the
// TLS code's system store is the test CA; call it before the first TLS connect.
std::string CaFile();
void UseTestCa();

// The inn.conf of a news server (for INNCONF, ctlinnd, inews) and its folder.
std::string InnConf(TestPeer peer);
std::string InnFolder(TestPeer peer);
// Creates a newsgroup on Inn and InnAuth (ctlinnd newgroup); true when it exists.
bool NewGroup(const std::string& name);
// Runs ctlinnd with the arguments against the server of an inn.conf (a set
// of one's own too); true when it answered 0.
bool Ctlinnd(const std::string& innConf, std::vector<std::string> arguments);

// Ends every reader (nnrpd) of a news server that holds a connection on its
// port, as a cut line would (SIGKILL; the processes are found with ss -tnp),
// and waits until those connections are gone. The number ended, -1 when ss
// could not be run.
int CutReaders(TestPeer peer);
// Sets a newsgroup's high mark in a news server's db/active (the server
// throttled meanwhile, the file reloaded); true when the server took it.
bool SetActiveHigh(TestPeer peer, const std::string& group, int64_t high);

// The Socks4a peer's request log: one line "host port" per CONNECT, the host
// as the client sent it (a name for the SOCKS 4A form).
std::string Socks4aLog();

// The folder holding every peer's files and logs.
std::string Folder();

}  // namespace TestPeers

// Ends the test (skip, or failure under CI=true) when the peer is not running.
#define REQUIRE_TEST_PEER(peer)                                                                                        \
    do {                                                                                                               \
        if (!TestPeers::IsRunning(peer)) {                                                                             \
            if (TestPeers::MissingPeerFails())                                                                         \
                GTEST_FAIL() << "test peer " << TestPeerName(peer) << " not running: " << TestPeers::Failure(peer);    \
            GTEST_SKIP() << "test peer " << TestPeerName(peer) << " not running: " << TestPeers::Failure(peer);        \
        }                                                                                                              \
    } while (0)
