#pragma once
// Real servers on loopback for the transfer and mail tests: two INN2 news
// servers, SOCKS proxies (microsocks, dante, a Perl IO::Socket::Socks peer for
// 4A), stunnel in front of both news servers with certificates from a test
// CA, SMTP servers (aiosmtpd) and POP3 servers (dovecot) with the same
// certificates, directly and behind stunnel.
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
    // SMTP (aiosmtpd). Every one keeps each mail it takes (CapturedMails), refuses
    // recipients holding "refuse" (550) and mails with a line over 998 characters
    // (500). The logon is kMailUser / kMailPassword.
    Smtp,                    // plain link, AUTH LOGIN, PLAIN and CRAM-MD5 offered
    SmtpLoginPlain,          // plain link, AUTH LOGIN and PLAIN only
    SmtpUnknownAuth,         // plain link, AUTH offering only a mechanism no client knows
    SmtpNoAuth,              // plain link, no AUTH line
    SmtpStartTls,            // STARTTLS with the valid chain; AUTH and MAIL only after it (530/538 before)
    SmtpStartTlsWrongName,   // STARTTLS with the chain for "wrong.invalid"
    SmtpStartTlsExpired,     // STARTTLS with the expired certificate
    SmtpStartTlsSelfSigned,  // STARTTLS with the self-signed certificate
    SmtpTls,                 // implicit TLS with the valid chain, AUTH as Smtp
    SmtpTlsWrongName,        // stunnel in front of Smtp: the chain for "wrong.invalid"
    SmtpTlsExpired,          // stunnel in front of Smtp: the expired certificate
    SmtpTlsSelfSigned,       // stunnel in front of Smtp: the self-signed certificate
    // POP3 (dovecot, run as root). USER/PASS kMailUser / kMailPassword; mail is
    // dropped in with DropMail; the log tells whether a logon was encrypted.
    Pop,               // plain POP3 offering STLS, the valid chain
    PopTls,            // the same server's implicit TLS listener
    PopWrongName,      // a second server offering STLS with the chain for "wrong.invalid"
    PopTlsWrongName,   // that server's implicit TLS listener
    PopExpired,        // a server offering STLS with the expired certificate
    PopSelfSigned,     // a server offering STLS with the self-signed certificate
    PopTlsExpired,     // stunnel in front of Pop: the expired certificate
    PopTlsSelfSigned,  // stunnel in front of Pop: the self-signed certificate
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
// Logon of every SMTP server that offers AUTH and of every POP3 server.
inline constexpr const char* kMailUser = "vantle";
// A second POP3 mailbox (same password) for tests that count their own logons.
inline constexpr const char* kMailUserTls = "vantle-tls";
// A third, used only by the STLS handshake test, which runs beside the
// receiving tests that log on as kMailUserTls.
inline constexpr const char* kMailUserStls = "vantle-stls";
inline constexpr const char* kMailPassword = "mail-secret-5";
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

// ---- SMTP servers -------------------------------------------------------------

// One mail an SMTP server took: its envelope, how the client logged on (empty
// login: no logon), the TLS protocol ("no" without TLS) and the message bytes
// as received, dot-stuffing undone.
struct CapturedMail
{
    std::string file;
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::string login;
    std::string mechanism;
    std::string tls;
    std::string helo;
    std::string content;
};
// Every mail the server has taken so far, oldest first (all tests' mails: pick
// yours by a recipient or a header of your own).
std::vector<CapturedMail> CapturedMails(TestPeer peer);
// Every byte the server received on all its connections so far (after a TLS
// handshake the decrypted bytes), for checks that a secret never arrived.
std::string SmtpReceived(TestPeer peer);

// ---- POP3 servers -------------------------------------------------------------

// The server's Maildir ("new", "cur", "tmp").
std::string PopMaildir(TestPeer peer);
// Delivers a message (bytes as stored, CR LF line ends) to the user's mailbox,
// whole at once; its file name in *name. False when it could not be written.
bool DropMail(TestPeer peer, const std::string& message, std::string* name = nullptr);
// Removes every message from the mailbox (for tests that count them).
void EmptyMailbox(TestPeer peer);
// The server's log.
std::string PopLog(TestPeer peer);
// The log's logon lines ("Login: user=<...> ..."), waiting up to timeoutMs for
// at least atLeast of them (the server writes its log a moment after the
// logon). A line ending in "TLS" was an encrypted session.
std::vector<std::string> PopLogins(TestPeer peer, size_t atLeast = 0, int timeoutMs = 5000, const char* user = nullptr);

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
