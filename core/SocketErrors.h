#pragma once
// Texts for socket errors. The table keeps the traditional socket error
// numbers (10054 reset, 10060 time-out, ...); an errno maps to the entry of
// the same meaning.

// The table's number for an errno (ECONNRESET 10054, ETIMEDOUT 10060, ...);
// an errno with no entry is returned as it is.
int SocketErrorCode(int error);
// The text of a socket error number (an errno or a table number) into buffer,
// cut to size - 1; logged as an error unless quiet. Returns buffer.
char* SocketErrorText(int code, char* buffer, int size, bool quiet);
