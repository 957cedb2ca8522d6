#pragma once
// A filter pattern of the expression engine (core/RexClass.h) tested against a
// message's body. It lives here, beside the message object, so that the
// engine itself needs nothing above core.
class Message;
class RexClass;

// rex.rex_cmp on the message's whole body read as one text (up to its first
// zero byte, like any subject), which rewinds the body; false for null.
bool MatchMessageBody(RexClass& rex, Message* message);
