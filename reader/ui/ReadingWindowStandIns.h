#pragma once
// Stand-ins for the windows the reader starts but that are not built yet: the
// composer (replies, follow-ups, forwards and mail to a clicked address) and
// the address book. Every reader window calls these, so there is one copy.
class QWidget;

// Starting a message: says that the composer is not built yet and gives the
// calling window back (enabled and active), as the composer does when it goes.
void ComposeStandIn(QWidget* caller);

// Adding a sender (display name and address) to the address book.
void AddAddressBookEntryStandIn(QWidget* caller, const char* name, const char* address);
