#pragma once
// The explanatory texts of the newsgroup set-up questions and the refusal the
// newsgroup-table changes show while a listing holds the table.

// Names in the default newsgroup list shipped with the program ("ng.def",
// written by shell/tools/NgDefGen.cpp; a test counts the built file).
inline constexpr int kDefaultNewsgroupCount = 14;

// CAskDef: "Get list of newsgroups from server?"
inline constexpr const char* kAskDefText =
    "Vantle needs the list of newsgroups that your news server carries before you can choose newsgroups to read.\n\n"
    "Downloading that list from the server may take from 15 minutes to half an hour or more.  Instead, Vantle can "
    "use its default list of 14 common newsgroups now; you can get the server's real list later with the "
    "\"Get-newsgroups\" menu command.";
// CAskNames: "Get list of newsgroups?"
inline constexpr const char* kAskNamesText =
    "Vantle does not have the list of newsgroups that your news server carries yet.  Get it from the server now?\n\n"
    "Downloading the list may take from 15 minutes to half an hour or more.  If you answer No, nothing is "
    "downloaded; Vantle's default list holds only 14 common newsgroups, and you can get the server's list later "
    "with the \"Get-newsgroups\" menu command.";
// CIniNgLst: "Setup List of Available Newsgroups"
inline constexpr const char* kIniNgLstText =
    "Vantle needs the list of newsgroups available on your news server.\n\n"
    "Downloading the list from the server may take from 15 minutes to half an hour or more, depending on your "
    "connection and the server.  You can instead start with Vantle's default list of 14 common newsgroups and get "
    "the server's full list later with the \"Get-newsgroups\" menu command.";
// CIniMsgHd: "Get initial list of messages"
inline constexpr const char* kIniMsgHdText =
    "Vantle can now get the list of messages available in the newsgroups you subscribed to.  The messages "
    "themselves are downloaded only when you choose them.\n\n"
    "Click \"Get list of available messages\" to start, or \"Cancel\" to do it later from the newsgroup list.";
// CNGStart: "Newsgroup / Interest Group Initial Setup"
inline constexpr const char* kNgStartText =
    "Vantle now has the list of newsgroups available on your news server.  Next, choose the newsgroups you want to "
    "read.\n\n"
    "In the list that follows, subscribed newsgroups show a red marker.  Type a word in the box above the list to "
    "narrow it to the newsgroups whose names contain it.";

// Shown when a change of the newsgroup table finds a newsgroup listing
// holding the table (the same words as the refusal of a running fetch).
inline constexpr const char* kListingRefusalCaption = "Not allowed while getting newsgroup names";
inline constexpr const char* kListingRefusalText =
    "This operation may not be performed while you are getting the list of newsgroups from a news server.\n\n"
    "Please wait until all of the newsgroup names have been received and then try this operation again.";
