#pragma once
// The download dispatcher as the main frame reaches it: whether downloads
// are queued, and the pause the frame holds while it stops all online work.

// True while download requests are queued or running.
bool AnyDownloadPending();
// Holds (true) or releases (false) the dispatcher: while held it starts no
// request. Holds nest; each hold is released once.
void SetDispatchPause(bool pause);
