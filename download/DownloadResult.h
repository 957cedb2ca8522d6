#pragma once
// Download result codes shared by the dispatcher, the download sessions and
// the queue: 0 or a record address is success.
constexpr int kDlSocketError = -1;    // socket I/O error
constexpr int kDlUnavailable = -2;    // article no longer on the server
constexpr int kDlNoHeader = -3;       // header record missing in the message base
constexpr int kDlSocketError2 = -4;   // socket I/O error (after a reconnect)
constexpr int kDlDeleted = -5;        // message deleted during the download
constexpr int kDlDiskFull = -6;       // disk full
constexpr int kDlNoGroup = -7;        // no such newsgroup
constexpr int kDlConnectFailed = -8;  // connection failed
constexpr int kDlGroupFailed = -9;    // other failure entering the newsgroup
constexpr int kDlSearchFailed = -10;  // search server failure
constexpr int kDlErrorText = -11;     // the fetch returned an error text instead of the article
constexpr int kDlAuthRequired = -12;  // authentication required
constexpr int kDlByteLimit = -13;     // server byte limit reached
constexpr int kDlLogonRefused = -14;  // the server refused the logon (481, 482 or 502 to AUTHINFO)
constexpr int kDlStopped = -21;       // stopped
