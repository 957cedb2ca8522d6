#pragma once
// A test-only step file that drives the running program, for process tests:
// VANTLE_UI_SCRIPT names the file, and every step and its outcome is written
// to stderr as a "script: " line. Without the variable nothing is read and
// nothing changes. The steps run one after another on the window thread; a
// waiting step polls its condition every 20 ms up to its bound and, when the
// bound passes, the script logs "script: timed out", stops and closes the
// main window.
//
// Steps, one a line ('#' starts a comment):
//   wait-ready MS               the main frame is created (first-start questions
//                               answered) and the start-up succeeded
//   command ID                  runs menu command ID as the menu would
//   answer TEXT                 the next box takes the button TEXT (a dialog: the number)
//                               (a dialog with pages logs them and, with a grab
//                               folder, is grabbed page by page)
//   answer-shown NAME MS TEXT   the next dialog is shown for MS milliseconds, its
//                               pages grabbed as NAME-page-N.png (one without
//                               pages as NAME.png), then it ends with result TEXT
//                               (a number, as answer gives a dialog)
//   type NAME TEXT              sets the text of the line edit or text box named NAME
//                               (a list's filter box takes it key by key)
//   edit-select NAME TEXT       selects the first TEXT in the text edit NAME and
//                               gives the edit the focus (waits up to 10 s for
//                               the text)
//   keys NAME TEXT              gives the control NAME the focus and types TEXT
//                               into it key by key, each key's events run before
//                               the next ("." types into the focused control);
//                               any character, as a keyboard layout gives it
//   window-command CLASS ID     runs the command ID of the shown window of class
//                               CLASS as its menu does
//   tick NAME [0|1]             clicks the check box or radio button NAME until
//                               it is ticked (1, the default) or clear (0)
//   press NAME                  clicks the button NAME (one without a number:
//                               the shown button whose text is NAME)
//   tab TEXT                    clicks the tab TEXT of a shown window
//   pick NAME TEXT              clicks the row TEXT (its first column, else the
//                               first row beginning with TEXT) of the list NAME,
//                               or chooses the entry TEXT of the drop-down NAME
//                               (waits up to 10 s for the row to be listed)
//   pick-double NAME TEXT       double-clicks that row
//   grab-window CLASS NAME      saves a picture of the shown window of class
//                               CLASS as NAME in the grab folder
//   close-window CLASS          closes the shown window of class CLASS as its
//                               title bar's close button does
//   wizard next|back|finish|ok|cancel  presses the shown wizard's or sheet's
//                               button, logging the page numbers before and after
//   dialog [LABEL]              the steps up to the matching "end-dialog" act on
//   ...                         the next dialog run modally (LABEL: its class),
//   end-dialog                  which is shown meanwhile; its buttons end it and
//                               its result is the answer; a failed step fails
//                               the command that opened it. Blocks nest. The
//                               open-file dialogs (label QFileDialog) are
//                               answered so: type fileNameEdit PATH, press Open.
// Every top-level window shown is logged as "script: window: CLASS" (a plain
// dialog with its title after the class).
// NAME is a control's object name (its number); a shown control of that name
// comes first, and inside a "dialog" block one of that dialog's own.
// "CLASS/NAME" names the control NAME of the shown window of class CLASS
// (the composer's body: CEditMsg/1). In the TEXT of edit-select and keys,
// "\n" is a line break (the Return key), "\t" a tab and "\\" a backslash.
//   report WHAT                 logs "script: report WHAT = VALUE"
//   wait-change WHAT MS         waits until WHAT differs from its value at the step's start
//   wait-status PANE TEXT MS    waits until status-bar pane PANE shows TEXT
//   wait-file PATH MS           waits until PATH exists
//   wait-value WHAT VALUE MS    waits until WHAT equals VALUE (">=N": is at least N;
//                               a VALUE with blanks is quoted)
//   fetch-headers NAME COUNT    the first server's subscribed-newsgroup group
//                               of newsgroup NAME fetches up to COUNT headers
//   tree-select LABEL           selects the navigation tree's item LABEL (its
//                               text without the counts)
//   tree-menu ID LABEL          right-clicks the tree's item LABEL and chooses
//                               the menu's entry ID
//   answer-subscription FILTER NAME...  the next subscription dialog takes the
//                               filter text FILTER, subscribes each NAME and
//                               is finished
//   list-select SUBJECT         selects the message list's row SUBJECT and shows it
//   pane-right-click TEXT       right-clicks the message pane on its first TEXT
//   pane-command ID             runs the pane's context-menu entry ID
//   grab NAME                   saves a picture of the main window as NAME in
//                               the grab folder
//   list-open SUBJECT           double-clicks the message list's row SUBJECT
//   list-menu SUBJECT           right-clicks the message list's row SUBJECT
//   list-command ID             runs the message list's command ID on its selected rows
//   list-key KEY                types KEY on the message list: "Delete" or a character
//   grab-menu NAME              saves the main window with its open popup menu
//                               as NAME, then closes the menu
//   grab-reading NAME           saves a picture of the reading window as NAME
//   grab-queue NAME             saves a picture of the Download Queue window as NAME
//   reading-close               closes the reading window by its close button
//   set WHAT VALUE              test settings (below)
//   close                       closes the main window as the user does
// WHAT for report and wait-change: seconds-ticks, free-space (of the data
// folder), status0..status4 (pane texts), tray (1 when the icon shows),
// visible (1 while the main window is shown), shutdown-armed,
// newsgroup:NAME (1 when the newsgroup table knows NAME), group-messages:NAME
// (the message count of that newsgroup's group on the
// first server), send-passes (delivery passes the sender has run),
// outbox-pending (outbox records with a delivery pending), tree-text:LABEL
// (the whole text of the tree item LABEL), list-rows (the rows the message
// list shows), tree-selected (the label of the
// tree's selected item), pane-text (the message pane's text), pane-subject
// (the shown message's subject), pane-record (its record; -1 a text, 0 empty),
// reading-title (the reading window's title, "(none)" without one),
// queue-title (the Download Queue window's title, "(none)" without one),
// queue-rows (its rows, 0 without it), finished-rows (the rows of its
// finished jobs, 0 without it), finished-job:NAME, finished-reason:NAME and
// finished-folder:NAME (the state, reason and folder its newest finished job
// NAME shows, "(none)" without one), bytes-read (article bytes read from
// the servers), rows:NAME (the rows of the list NAME), text:NAME (the text of
// the line edit NAME, or 1/0 for a button ticked or not), edit-text:NAME (the
// text of the text edit NAME), enabled:NAME (1
// when the control NAME is enabled, 0 when not), sheet-page (the
// page number the shown wizard or sheet shows; 0 without one),
// group-file:GROUP/FILE (1 when the interest group GROUP's files folder holds FILE),
// list-stored:SUBJECT ("stored" once the list's row SUBJECT, one word, holds
// its downloaded body and is neither queued nor downloading; "header" before,
// "none" without the row).
// set: grab-folder PATH (pictures go there; the subscription dialog of
// answer-subscription is shown and saved as "vantle-subscription.png"),
// free-space-probe PATH (free bytes are read from the number in PATH),
// event-file PATH (logging on, the event file started at PATH),
// print-pdf PATH (printing writes PDF files: PATH, then PATH.2.pdf ... for
// more copies), shutdown-when-done 0|1, shutdown-command ARGS... (the power-off command).

// Starts the script when VANTLE_UI_SCRIPT is set; call once the application
// object exists.
void StartUiScript();
