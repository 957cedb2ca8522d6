#pragma once
// What the POP3 dialogue asks of the mail-check worker (compose/PopCheckThread.cpp):
// the account's connection, made and ended there so that stopping the worker
// reaches it at any moment.
#include <functional>

struct EmailAccount;
class NntpSession;

// The dialogue run over a connected session: the messages received, or
// kPopFailed; *failed says the status text is final (nothing more is shown).
using PopDialogue = std::function<int(NntpSession* session, bool* failed)>;

// Connects to the account's POP server (TLS when its POP SSL flag is set),
// runs dialogue and ends the connection. Sets the closing status texts and
// announces new mail. Returns the dialogue's result, kPopFailed when no
// connection was made.
int RunPopSession(const EmailAccount& account, const PopDialogue& dialogue);
// True when the worker is stopping or the session was stopped.
bool PopSessionStopped(NntpSession* session);
