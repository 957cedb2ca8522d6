#pragma once
// The stand-in for the window the reader starts but that is not built yet: the
// composer (replies, follow-ups, forwards and mail to a clicked address).
// Every reader window calls it, so there is one copy.
class QWidget;

// Starting a message: says that the composer is not built yet and gives the
// calling window back (enabled and active), as the composer does when it goes.
void ComposeStandIn(QWidget* caller);
