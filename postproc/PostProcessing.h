#pragma once
// Post-processing (repair, extraction, joins of downloaded file sets) as the
// main frame asks about it before an automatic computer shutdown.

// True while file sets wait for or run post-processing.
bool AnyRdcPending();
