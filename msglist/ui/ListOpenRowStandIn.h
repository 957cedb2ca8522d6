#pragma once
// Opening a row of the message list in a reading window by a double click.
// Stand-in until the list's Enter key and open command are built: a stored
// message opens in the list's reading window; a row without a stored body
// shows that fetching it for reading is not built yet.
class CRowListView;

void ListOpenRowStandIn(CRowListView* view, int row);
