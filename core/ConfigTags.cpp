// The tag table of "Vantle.cfg": every setting in the order a save writes it,
// with its kind, default, new-installation value and correction. A load reads
// in the same order, so a default that is "the value of tag N" finds tag N
// already read.
#include <cstring>

#include "core/cfgclass.h"

namespace {

using C = cfgclass;

// These overloads erase the field's type, so the pointer is good only when cast back to the type
// of the overload that made it. The row's kind is what tells a reader which type that is, so kind
// and field must agree: an Int row over a CfgDouble member would still compile.
void* Stored(CfgInt& value) { return &value; }
void* Stored(CfgDouble& value) { return &value; }
// A field of a class derived from CfgTextBase binds here too. The conversion to the base happens
// before the address is taken, so the pointer is that of the CfgTextBase part and can be cast back
// to CfgTextBase*.
void* Stored(CfgTextBase& value) { return &value; }
// Owned texts are a type of their own, not a CfgTextBase, and need their own overload because
// their storage is allocated rather than a fixed buffer.
void* Stored(CfgOwnedText& value) { return &value; }
void* Stored(CfgBlock& value) { return &value; }
// A new wrapper type needs an overload in this group before F can name a member of it; without one
// the row does not compile.
void* Stored(CfgHours& value) { return &value; }

// Turns a member pointer into a plain function with the signature void* (cfgclass&). Each member
// gives its own instantiation, whose address is a compile-time constant, so kTable can hold it
// without any configuration object existing yet. The caller supplies the object when it wants the
// field.
template <auto Member>
void* F(cfgclass& object)
{
    // The member's declared type picks the Stored overload at compile time.
    return Stored(object.*Member);
}

// A member pointer can name the whole emailProposals array but not one element, so the index
// becomes a template argument instead. Tags 178 to 183 use the indexes 0 to 5 in order: tag 180
// reaches emailProposals[2].
template <int Index>
void* EmailProposal(cfgclass& object)
{
    return Stored(object.emailProposals[Index]);
}

// A row under construction; the modifiers read like the table's columns.
struct Row : CfgTag
{
    // Sets the value for a new installation beside the ordinary default: tag 11 is Int(11, ...,
    // 30).New(60), so its row carries default 30 and new-installation value 60. The parameter is a
    // double so that one modifier serves Int and Dbl rows; 32-bit integers pass through a double
    // exactly.
    constexpr Row New(double value) const
    {
        // Each modifier changes a copy and returns it, which lets calls be chained on a temporary
        // and evaluated at compile time.
        Row r = *this;
        // The flag is needed because zero is a real new-installation value: tag 457 has default 1
        // and New(0), which the number alone could not tell from a row without New.
        r.hasNewNumber = true;
        r.newNumber = value;
        return r;
    }
    // The text counterpart of New. Tag 491 has the default "Office 2000" and the new-installation
    // text "Default".
    constexpr Row NewText(const char* text) const
    {
        Row r = *this;
        // The characters are not copied into the row, so the argument must live as long as the
        // table, as a string literal does.
        r.newText = text;
        return r;
    }
    // Makes the default the value of another tag. The row for otherTag must stand earlier in
    // kTable: tag 403 takes its default from tag 19, which is the row just above it. Moving either
    // row can break that order.
    constexpr Row FromTag(int otherTag) const
    {
        Row r = *this;
        // The default given to Int, Dbl or Text stays in the row next to this tag number; tag 279,
        // for example, carries both 0 and tag 13.
        r.defaultTag = otherTag;
        return r;
    }
    // Makes the default depend on another setting that acts as a flag. Tag 392 has default 5 and
    // ByFlag(122, 1), so its row holds 5 for the ordinary case and 1 for when tag 122 is set. As
    // with FromTag, the flag's row has to come first.
    constexpr Row ByFlag(int flag, double valueWhenSet) const
    {
        Row r = *this;
        r.flagTag = flag;
        // Only the value for a set flag is kept here; the value for a clear flag remains the row's
        // ordinary default, as with the 1 of tag 464 beside its ByFlag(141, 2).
        r.flagSetValue = valueWhenSet;
        return r;
    }
    // Marks a default that cannot be a constant in the table because it is the time of the load.
    // Tag 427 is the one row that uses it.
    constexpr Row LoadTime() const
    {
        Row r = *this;
        // The 0 that Dbl stored for tag 427 stays in defaultNumber, so this flag is the only thing
        // that sets the row apart from the other time rows with default 0.
        r.defaultLoadTime = true;
        return r;
    }
    // Used by tags 22, 40 and 42, whose default is 0 as well, so neither the default nor the
    // correction gives them another value.
    constexpr Row ZeroAfterLoad() const
    {
        Row r = *this;
        // A row has a single correction. Chaining a second correction modifier replaces the first
        // one, and after this one any from and to values set earlier would be left behind without
        // a meaning.
        r.correction = CfgCorrection::kZeroAfterLoad;
        return r;
    }
    // Limit and replacement are separate because they need not match: tag 211 uses Below(100,
    // 100), which raises small values to the limit, while tag 194 uses Below(1, 2000), which goes
    // back to its default of 2000.
    constexpr Row Below(double limit, double value) const
    {
        Row r = *this;
        // The correction kind decides how from and to are read: a limit here, but an exact stored
        // value in Equal.
        r.correction = CfgCorrection::kBelowBecomes;
        r.from = limit;
        r.to = value;
        return r;
    }
    // Replaces one particular stored number and no other. Tag 240 uses Equal(0, 1080), so a stored
    // port 0 becomes 1080, and tag 119 uses Equal(2, 3), where the replacement differs from the
    // default of 1.
    constexpr Row Equal(double stored, double value) const
    {
        Row r = *this;
        r.correction = CfgCorrection::kEqualBecomes;
        // The match is on a whole number in each row that uses this, so comparing doubles for
        // equality is exact.
        r.from = stored;
        r.to = value;
        return r;
    }
    // The text counterpart of Equal, with its own pair of fields. Tag 490 replaces a stored
    // "Default" with "Windows", although its default is "Metallic".
    constexpr Row TextBecomes(const char* stored, const char* value) const
    {
        Row r = *this;
        r.correction = CfgCorrection::kTextBecomes;
        // As with newText, the row refers to the caller's characters, so both arguments should be
        // string literals.
        r.fromText = stored;
        r.toText = value;
        return r;
    }
    // Restricts a row to texts that have content. The owned texts of tags 151 and 162 use it.
    constexpr Row NonEmpty() const
    {
        Row r = *this;
        // This is independent of the correction fields, so it can be combined with any other
        // modifier.
        r.nonEmptyOnly = true;
        return r;
    }
};

// The common start of each row builder. It sets the three things a row cannot do without: the tag
// number in the file, the kind and the accessor that finds the field.
constexpr Row Make(int tag, CfgKind kind, void* (*field)(cfgclass&))
{
    // Members not assigned below keep the initial values CfgTag gives them. They need such values,
    // since a constexpr table cannot be built from uninitialised members.
    Row r;
    r.tag = tag;
    r.kind = kind;
    r.field = field;
    return r;
}
// Builds a whole-number row. The field has to be a CfgInt, which the accessor's type cannot
// express because it returns void*.
constexpr Row Int(int tag, void* (*field)(cfgclass&), int value)
{
    Row r = Make(tag, CfgKind::kInt, field);
    // The integer goes into the same defaultNumber that Dbl rows use, so numeric rows share one
    // default member and the modifiers work on both.
    r.defaultNumber = value;
    return r;
}
// Differs from Int only in the kind. Tag 55 is the one such row; it still has a default of 0 and a
// new-installation value of 10.
constexpr Row WriteOnly(int tag, void* (*field)(cfgclass&), int value)
{
    Row r = Make(tag, CfgKind::kWriteOnly, field);
    r.defaultNumber = value;
    return r;
}
// Builds a row over a CfgDouble. Besides times, it carries the disk reserves of tags 279 to 281,
// whose defaults come from the whole-number tags 13, 159 and 160.
constexpr Row Dbl(int tag, void* (*field)(cfgclass&), double value)
{
    Row r = Make(tag, CfgKind::kDouble, field);
    r.defaultNumber = value;
    return r;
}
// Builds a fixed-size text row. Unlike the number builders it needs a size, because the accessor's
// void* says nothing about how much the field holds.
constexpr Row Text(int tag, void* (*field)(cfgclass&), int size, const char* value)
{
    Row r = Make(tag, CfgKind::kText, field);
    // The size is the number written in the row and is not derived from the field, so a change to
    // a field's size has to be repeated here by hand.
    r.size = size;
    r.defaultText = value;
    return r;
}
// Takes no default, so defaultText keeps the value CfgTag gives it. The kind keeps these rows
// apart from Text rows that have the same size and the same sort of field.
constexpr Row Password(int tag, void* (*field)(cfgclass&), int size)
{
    Row r = Make(tag, CfgKind::kPassword, field);
    r.size = size;
    return r;
}
// An owned text takes no size, since its storage is allocated to fit the text it is given.
constexpr Row Owned(int tag, void* (*field)(cfgclass&)) { return Make(tag, CfgKind::kOwnedText, field); }
// The kind for the two search-server texts, tags 191 and 203. Their defaults are tied to the
// search client's current selections, which core reaches through CoreHooks.
constexpr Row Selection(int tag, void* (*field)(cfgclass&))
{
    Row r = Make(tag, CfgKind::kSelection, field);
    // A fixed text is recorded as well, because the hooks may answer null when there is no
    // selection.
    r.defaultText = "All Servers";
    return r;
}
// Links a scrambled text to a second tag number: tag 441 names 235, 442 names 236, 443 names 245
// and 444 names 246.
constexpr Row Scrambled(int tag, void* (*field)(cfgclass&), int plainTag)
{
    Row r = Make(tag, CfgKind::kScrambled, field);
    // The plain tag has no row of its own in kTable, so FindCfgTag(235) returns null; the number
    // is reachable only through this member.
    r.plainTag = plainTag;
    return r;
}
// A block's length belongs to the value, so the row has neither a size nor a default.
constexpr Row Block(int tag, void* (*field)(cfgclass&)) { return Make(tag, CfgKind::kBlock, field); }
// Used by tag 12 alone. The row carries no default for the hours.
constexpr Row Hours(int tag, void* (*field)(cfgclass&)) { return Make(tag, CfgKind::kHours, field); }

// clang-format off
constexpr CfgTag kTable[] = {
    Int(11, F<&C::gleanorMinutes>, 30).New(60),
    Int(263, F<&C::gleanorServersAtOnce>, 2),
    Int(450, F<&C::autoHeaderUpdates>, 1),
    Int(451, F<&C::autoHeadersInScheduledHours>, 0),
    Int(452, F<&C::autoHeaderMinutes>, 30),
    Dbl(453, F<&C::lastAutoHeaderUpdate>, 0),
    Dbl(514, F<&C::searchServiceTimeout>, 120.0),
    Int(516, F<&C::diskOpsAdmitted>, 2),
    Dbl(455, F<&C::maintenanceHour>, 2.0),
    Dbl(456, F<&C::lastMaintenance>, 0),
    Int(463, F<&C::maintenanceCompacts>, 1),
    Int(457, F<&C::runMissedMaintenance>, 1).New(0),
    Int(37, F<&C::holdDialup>, 0),
    Int(197, F<&C::noProgramAttachmentWarning>, 0),
    Int(406, F<&C::warnIncompleteDownload>, 1),
    Int(518, F<&C::newsgroupListOption>, 1),
    Int(519, F<&C::keep519>, 6),
    Int(520, F<&C::outputFolderOptions>, 65517),
    Int(144, F<&C::hangUpWhenNotDialed>, 0),
    Int(145, F<&C::keep145>, 0),
    Int(391, F<&C::statusFieldPercent>, 100),
    Int(41, F<&C::redialOnDisconnect>, 1),
    Int(390, F<&C::unavailableRetries>, 2).Below(1, 1),
    Int(38, F<&C::idleHangUpMinutes>, 10),
    Int(39, F<&C::dialAttempts>, 3),
    Int(140, F<&C::connectAttempts>, 1),
    Int(86, F<&C::dialWaitSeconds>, 90),
    Int(113, F<&C::ioTimeoutSeconds>, 120),
    Int(198, F<&C::serverConnectTries>, 4),
    Int(199, F<&C::waitAfterDialSeconds>, 2),
    Int(417, F<&C::keep417>, 100),
    Int(418, F<&C::keep418>, 100),
    Int(116, F<&C::keep116>, 0).New(5),
    Int(22, F<&C::storeUndecoded>, 0).ZeroAfterLoad(),
    Int(24, F<&C::showGroupInStatus>, 1),
    Int(25, F<&C::logSplitParts>, 0),
    Int(40, F<&C::debugTraceFiles>, 0).ZeroAfterLoad(),
    Int(77, F<&C::logServerIo>, 0),
    Int(42, F<&C::eventFileOn>, 0).ZeroAfterLoad(),
    Int(26, F<&C::eventCategories>, -1),
    Int(526, F<&C::eventDisplayLogging>, 0),
    Int(13, F<&C::reserveSystemDiskOld>, 4000000).New(2000000),
    Int(159, F<&C::reserveFixedDisksOld>, 0),
    Int(160, F<&C::reserveRemovableOld>, 1000000).New(2000000),
    Dbl(279, F<&C::reserveSystemDisk>, 0).FromTag(13).New(100000000.0),
    Dbl(280, F<&C::reserveFixedDisks>, 0).FromTag(159).New(100000000.0),
    Dbl(281, F<&C::reserveRemovable>, 0).FromTag(160).New(2000000.0),
    Int(405, F<&C::subscribedDownloadEntries>, 0),
    Int(18, F<&C::keep18>, 1),
    Int(19, F<&C::duplicateFileDays>, 3),
    Int(403, F<&C::fileSignatureDays>, 0).FromTag(19).New(3),
    Int(78, F<&C::duplicateMessageExclusion>, 1),
    Int(79, F<&C::duplicateMessageDays>, 3),
    Int(20, F<&C::multipartReconstruction>, 1),
    Int(21, F<&C::pendingPartsDays>, 2),
    Int(420, F<&C::keepIncompleteExpired>, 0),
    Int(28, F<&C::builtInPictureViewer>, 1),
    Int(190, F<&C::rescanMissingMessages>, 0),
    Int(288, F<&C::noticeShowNoMore>, 0),
    Int(426, F<&C::filterFilesConverted>, 0),
    Int(262, F<&C::blockedSenderChecks>, 0),
    Int(287, F<&C::listRefreshSeconds>, 900),
    Int(510, F<&C::shutdownConfirmSeconds>, 30),
    Int(126, F<&C::pictureDisplaySize>, 3),
    Int(224, F<&C::slideShowDisplaySize>, 0).FromTag(126).New(3),
    Int(127, F<&C::attachmentOpenOption1>, 0),
    Int(128, F<&C::attachmentOpenOption2>, 0),
    Int(395, F<&C::scheduledTaggedDownloads>, 0),
    Int(396, F<&C::scheduledPeriodEndAction>, 0),
    Int(400, F<&C::combinePriority>, 100),
    Int(401, F<&C::rarPriority>, 100),
    Int(436, F<&C::splitCombineParts>, 1),
    Int(437, F<&C::splitDeleteParts>, 1),
    Int(507, F<&C::tsCombineParts>, 1),
    Int(508, F<&C::tsDeleteParts>, 1),
    Int(435, F<&C::threadFileSets>, 1),
    Int(448, F<&C::recordFileOption>, 1),
    Int(221, F<&C::slideShowSeconds>, 30),
    Int(222, F<&C::slideShowDirection>, 0),
    Int(223, F<&C::slideShowAtEnd>, 0),
    Int(225, F<&C::slideShowOption1>, 0),
    Int(226, F<&C::slideShowOption2>, 0),
    Dbl(29, F<&C::lastPendingPartsExpiry>, 0),
    Dbl(30, F<&C::lastDuplicateFileExpiry>, 0),
    Dbl(404, F<&C::lastFileSignatureExpiry>, 0),
    Dbl(80, F<&C::lastDuplicateMessageExpiry>, 0),
    Int(52, F<&C::newsAttachmentEncoding>, 3),
    Int(53, F<&C::emailAttachmentEncoding>, 2),
    Int(58, F<&C::keep58>, 0),
    Int(59, F<&C::timedPop3Checks>, 0),
    Int(60, F<&C::pop3CheckMinutes>, 60),
    Int(91, F<&C::multiServerScan>, 0),
    Int(416, F<&C::startGleanorAtStart>, 0),
    Int(454, F<&C::passwordToStart>, 0),
    Dbl(427, F<&C::lastSaveTime>, 0).LoadTime(),
    Int(54, F<&C::splitPostingBytes>, 600000),
    Int(122, F<&C::crossPostDefaultOne>, 0),
    Int(414, F<&C::serverPageOption>, 0),
    Int(392, F<&C::maxCrossPostGroups>, 5).ByFlag(122, 1).Below(1, 1),
    Int(123, F<&C::suppressModeReader>, 0),
    Int(56, F<&C::keep56>, 15),
    WriteOnly(55, F<&C::keep55>, 0).New(10),
    Int(61, F<&C::wrapSentLines>, 1),
    Int(62, F<&C::wrapColumn>, 76),
    Int(471, F<&C::generateThumbnails>, 1),
    Int(472, F<&C::thumbnailWidth>, 120),
    Int(129, F<&C::keep129>, 0).New(1),
    Int(469, F<&C::mainFrameOption>, 0),
    Int(130, F<&C::autoHelpOption>, 0),
    Int(93, F<&C::suppressNewGroupCheck>, 0),
    Int(84, F<&C::keep84>, 25),
    Int(85, F<&C::keep85>, 110),
    Int(277, F<&C::spellingSpeed>, 3),
    Int(274, F<&C::spellingOptions>, 3138974),
    Int(278, F<&C::spellingOption>, 3),
    Int(275, F<&C::spellingLanguage>, 24941).Equal(0, 24941),
    Int(63, F<&C::soundNewEmail>, 1).New(0),
    Int(398, F<&C::savePictureWindowPosition>, 0),
    Int(407, F<&C::openTextFilesInEditor>, 1),
    Int(408, F<&C::searchServiceOption>, 0),
    Int(399, F<&C::fileSizeInSubject>, 1),
    Int(517, F<&C::analyseAmbiguousParts>, 0),
    Int(412, F<&C::warnBeforeStop>, 0),
    Int(419, F<&C::identificationHeader>, 1),
    Int(413, F<&C::trayIcon>, 0),
    Int(421, F<&C::testSearchServer>, 0),
    Int(118, F<&C::showTipAtStart>, 0),
    Int(117, F<&C::nextTip>, 0),
    Int(64, F<&C::soundNewMessage>, 0),
    Int(282, F<&C::soundNewFile>, 0),
    Int(65, F<&C::soundNewPicture>, 0),
    Int(66, F<&C::soundBeginScan>, 0),
    Int(76, F<&C::soundEndScan>, 0),
    Int(119, F<&C::unavailableHeaders>, 1).Equal(2, 3),
    Int(120, F<&C::messageListOption1>, 1),
    Int(121, F<&C::messageListOption2>, 0),
    Int(143, F<&C::singleClickGallery>, 0),
    Int(284, F<&C::duplicatePagesDisplay>, 0),
    Int(515, F<&C::headerCountMostRecent>, 1),
    Int(285, F<&C::duplicateFileListOption>, 0),
    Int(402, F<&C::fileSignatureListOption>, 0).FromTag(285),
    Int(394, F<&C::gleanorDuplicateChecks>, 2),
    Int(286, F<&C::showPendingParts>, 0),
    Int(387, F<&C::downloadParWithRar>, 1),
    Int(460, F<&C::splitDownloadPar>, 1),
    Int(461, F<&C::splitAlwaysVerifyPar>, 0),
    Int(505, F<&C::tsDownloadPar>, 1),
    Int(506, F<&C::tsAlwaysVerifyPar>, 0),
    Int(393, F<&C::combineRarSets>, 1),
    Int(430, F<&C::queueViewOption1>, 1),
    Int(431, F<&C::queueViewOption2>, 1),
    Int(161, F<&C::noInitialFilterPrompt>, 0),
    Int(141, F<&C::warnExistingFileOld>, 1),
    Int(464, F<&C::existingFileAction>, 1).ByFlag(141, 2),
    Int(521, F<&C::searchScreenOption>, 1),
    Int(522, F<&C::previewMilliseconds>, 500),
    Int(523, F<&C::detachPreview>, 0),
    Int(527, F<&C::forceGroupSelect>, 0),
    Dbl(524, F<&C::lastFullGroupList>, 0),
    Int(142, F<&C::lineUtilisation>, 100).Equal(0, 100),
    Text(473, F<&C::tunnelPrefix>, 20, ""),
    Int(218, F<&C::handheldParam1>, 500),
    Int(219, F<&C::handheldParam2>, 5),
    Int(220, F<&C::handheldParam3>, 8000),
    Int(465, F<&C::mediaPlayerType>, 0),
    Text(466, F<&C::playlistName>, 50, "Vantle"),
    Text(467, F<&C::mediaLibraryFolder>, 400, kHomeMediaLibrary),
    Int(468, F<&C::useMainMediaLibrary>, 1),
    Int(476, F<&C::autoSearchOn>, 0),
    Int(475, F<&C::autoSearch475>, 0),
    Int(477, F<&C::autoSearch477>, 0),
    Text(478, F<&C::autoSearchText478>, 100, ""),
    Int(479, F<&C::autoSearch479>, 0),
    Text(487, F<&C::autoSearchText487>, 50, ""),
    Text(480, F<&C::autoSearchText480>, 100, ""),
    Int(481, F<&C::autoSearch481>, 0),
    Int(482, F<&C::autoSearchHours>, 8),
    Int(483, F<&C::autoSearchMinuteOfDay>, 540),
    Dbl(485, F<&C::autoSearchTime485>, 0),
    Dbl(489, F<&C::autoSearchTime489>, 0),
    Dbl(484, F<&C::autoSearchTime484>, 0),
    Dbl(488, F<&C::autoSearchTime488>, 0),
    Dbl(486, F<&C::autoSearchTime486>, 0),
    Text(490, F<&C::visualTheme>, 30, "Metallic").TextBecomes("Default", "Windows"),
    Text(491, F<&C::toolbarStyle>, 30, "Office 2000").NewText("Default"),
    Int(492, F<&C::toolbarOptions>, 0),
    Int(512, F<&C::writeSha1Codes>, 0),
    Text(513, F<&C::sha1File>, 400, ""),
    Text(173, F<&C::wizardProposal173>, 2000, ""),
    Text(174, F<&C::wizardProposal174>, 100, ""),
    Text(267, F<&C::wizardProposal267>, 100, ""),
    Text(175, F<&C::wizardProposal175>, 100, ""),
    Text(176, F<&C::wizardProposal176>, 100, ""),
    Text(178, EmailProposal<0>, 200, ""),
    Text(179, EmailProposal<1>, 200, ""),
    Text(180, EmailProposal<2>, 200, ""),
    Text(181, EmailProposal<3>, 200, ""),
    Text(182, EmailProposal<4>, 200, ""),
    Text(183, EmailProposal<5>, 200, ""),
    Int(177, F<&C::wizardNeedsLogon>, 0),
    Int(502, F<&C::fileTypeMask>, -1),
    Int(493, F<&C::newGroupStoreDirect>, 0),
    Int(494, F<&C::newGroupDeleteFiles>, 0),
    Int(495, F<&C::newGroupExpiration>, 0),
    Int(496, F<&C::newGroupExpireDownloaded>, 1),
    Int(497, F<&C::newGroupExpireAttachments>, 0),
    Int(501, F<&C::newGroupExpireDays>, 30),
    Int(498, F<&C::newGroupProtected>, 0),
    Int(499, F<&C::newGroupEncryptAttachments>, 0),
    Text(500, F<&C::newGroupStorageFolder>, 400, ""),
    Int(503, F<&C::newGroupMaxHeaders>, 2000000),
    Int(504, F<&C::sessionRetries>, 10),
    Int(149, F<&C::versionNotice149>, 0),
    Int(266, F<&C::versionNotice266>, 0),
    Int(150, F<&C::versionNotice150>, 0),
    Int(152, F<&C::checkNewVersions>, 1),
    Int(264, F<&C::versionNotice264>, 0),
    Int(265, F<&C::versionNotice265>, 0),
    Int(155, F<&C::versionNotice155>, 0),
    Dbl(154, F<&C::versionNoticeTime>, 0),
    Text(156, F<&C::versionNoticeText>, 400, ""),
    Owned(151, F<&C::newVersionDescription>).NonEmpty(),
    Int(165, F<&C::checkAnnouncements>, 1),
    Int(168, F<&C::announcementState>, 0),
    Dbl(163, F<&C::announcementTime163>, 0),
    Dbl(164, F<&C::announcementTime164>, 0),
    Dbl(167, F<&C::announcementTime167>, 0),
    Text(169, F<&C::announcementText169>, 400, ""),
    Owned(162, F<&C::announcementText>).NonEmpty(),
    Int(17, F<&C::gleanorOnlyWhenCommanded>, 1),
    Hours(12, F<&C::scheduledHours>),
    Text(46, F<&C::yourName>, 100, ""),
    Text(47, F<&C::yourEmail>, 100, ""),
    Text(94, F<&C::identityField94>, 80, ""),
    Text(95, F<&C::identityField95>, 100, ""),
    Text(96, F<&C::identityField96>, 100, ""),
    Text(49, F<&C::identityField49>, 80, ""),
    Text(82, F<&C::accountField82>, 100, ""),
    Text(48, F<&C::accountField48>, 100, ""),
    Text(57, F<&C::accountField57>, 100, ""),
    Password(51, F<&C::accountField51>, 100),
    Text(247, F<&C::accountField247>, 100, ""),
    Password(258, F<&C::accountField258>, 100),
    Int(259, F<&C::accountField259>, 0),
    Int(238, F<&C::useSocksProxy>, 0),
    Text(239, F<&C::proxyHost>, 400, ""),
    Int(240, F<&C::proxyPort>, 1080).Equal(0, 1080),
    Int(244, F<&C::socksVersion>, 3),
    Int(241, F<&C::proxyNeedsLogon>, 0),
    Text(242, F<&C::proxyLogon>, 100, ""),
    Password(243, F<&C::proxyPassword>, 100),
    Text(397, F<&C::currentIdentity>, 50, "Default"),
    Text(50, F<&C::identityField50>, 80, ""),
    Text(171, F<&C::attributionText>, 25, ""),
    Text(172, F<&C::quotePrefix>, 9, "> "),
    Text(208, F<&C::lastBinarySearchText>, 50, ""),
    Int(81, F<&C::keep81>, 0),
    Text(105, F<&C::privacyText>, 100, ""),
    Int(237, F<&C::navigationTreeOption>, 1),
    Text(432, F<&C::messageIdLookupUrl>, 400, ""),
    Text(228, F<&C::textSearchOption>, 12, "complete"),
    Text(229, F<&C::textSearchLanguage>, 30, "English"),
    Text(233, F<&C::textSearchText>, 100, ""),
    Int(230, F<&C::textSearch230>, 0),
    Int(231, F<&C::textSearchMaxHits>, 50).New(80),
    Int(232, F<&C::textSearchOldResults>, 0),
    Int(234, F<&C::textSearch234>, 0),
    Scrambled(441, F<&C::textSearchHistory>, 235),
    Scrambled(442, F<&C::searchHistory>, 236),
    Scrambled(443, F<&C::mp3SearchHistory>, 245),
    Scrambled(444, F<&C::binarySearchHistory>, 246),
    Text(193, F<&C::mp3PendingServer>, 100, ""),
    Text(192, F<&C::mp3SearchSetting>, 100, ""),
    Selection(191, F<&C::mp3Servers>),
    Int(210, F<&C::mp3SearchLimit210>, 200).Below(1, 1),
    Int(211, F<&C::mp3SearchLimit211>, 2000).Below(100, 100),
    Int(194, F<&C::mp3SearchLimit194>, 2000).Below(1, 2000),
    Dbl(422, F<&C::mp3SearchTime422>, 0),
    Dbl(423, F<&C::binarySearchTime423>, 0),
    Dbl(424, F<&C::mp3SearchTime424>, 0),
    Dbl(425, F<&C::binarySearchTime425>, 0),
    Text(207, F<&C::binaryPendingServer>, 100, "").FromTag(193),
    Text(204, F<&C::binarySearchSetting>, 100, ""),
    Int(470, F<&C::binarySearchOption470>, 0),
    Selection(203, F<&C::binaryServers>),
    Int(212, F<&C::binarySearchLimit212>, 1000).Below(1, 1),
    Int(213, F<&C::binarySearchLimit213>, 2000).Below(100, 100),
    Int(205, F<&C::binarySearchLimit205>, 0).FromTag(194).Below(1, 2000),
    Int(511, F<&C::binarySearchOption511>, 0),
    Int(458, F<&C::binarySearchOption458>, 1),
    Int(459, F<&C::binarySearchOption459>, 1),
    Int(462, F<&C::binarySearchOption462>, 0),
    Int(261, F<&C::composerOption261>, 0),
    Int(104, F<&C::useRemailer>, 0),
    Int(106, F<&C::composerOption106>, 0),
    Int(107, F<&C::composerOption107>, 0),
    Int(429, F<&C::oldestFilesFirst>, 0),
    Int(440, F<&C::dispatcherOrderOption>, 1),
    Int(439, F<&C::warnPostingBinaries>, 1),
    Int(445, F<&C::nzbOption445>, 1),
    Int(446, F<&C::nzbOption446>, 0),
    Text(447, F<&C::lastNzbFolder>, 400, ""),
    Int(528, F<&C::nzbSummaryFileSets>, 1),
    Int(529, F<&C::nzbSummaryDeleteParts>, 0),
    Int(112, F<&C::exclusionSearchesBody>, 0),
    Int(525, F<&C::exclusionIsRegex>, 0),
    Int(217, F<&C::keep217>, 0),
    Int(187, F<&C::protectAfterIdle>, 0),
    Int(188, F<&C::protectIdleMinutes>, 15),
    Block(184, F<&C::passwordCheckData>),
    Block(185, F<&C::passwordCheckValue>),
    Text(509, F<&C::advancedText>, 400, ""),
    Owned(110, F<&C::exclusionText>),
    Text(283, F<&C::searchServiceText>, 60, ""),
    Int(196, F<&C::mp3FavouritesState>, 0),
    Int(206, F<&C::binaryFavouritesState206>, 0),
    Int(209, F<&C::binaryFavouritesState209>, 0),
    Owned(195, F<&C::mp3Favourites>),
    Block(202, F<&C::binaryFavourites>),
};
// clang-format on

constexpr int kTableCount = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));

}  // namespace

// Gives access to the whole table in save order. The pointer count must not be null, as it is
// written without a test.
const CfgTag* GetCfgTagTable(int* count)
{
    *count = kTableCount;
    // The table is a constant with static storage, so the pointer stays valid for the whole run
    // and the caller must not free it.
    return kTable;
}

// Looks a row up by its tag number with a linear search, because the rows are in save order and
// not sorted by tag.
const CfgTag* FindCfgTag(int tag)
{
    // The first match wins, so a second row with the same tag would never be found here; a new row
    // needs an unused number.
    for (const CfgTag& row : kTable)
        if (row.tag == tag)
            return &row;
    // Null is the normal answer for a number without a row, so callers have to test for it.
    return nullptr;
}
