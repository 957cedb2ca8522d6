#pragma once
// Quoting in the composer: the attribution line put before quoted text and
// the quoted text itself. Pure functions of their arguments (ExpandAttribution
// also reads the identity list); safe on any thread.
#include <string>

#include "compose/ComposeHeader.h"
#include "compose/Identity.h"  // kDefaultAttribution

// The most characters ExpandAttribution is given room for in the composer.
constexpr int kAttributionSize = 1000;

// Expands the attribution template of the identity named in info (else the
// current one) into out (size bytes, terminator included); returns the length.
// Without a template the result is empty.
int ExpandAttribution(const AttributionInfo& info, char* out, int size);

// The same for a given template. Output stops 25 characters short of size; a
// code's text that does not fit is left out whole. Codes: '%', an optional
// decimal n, a letter (any case):
//   %% '%'   %a From's address   %f From   %g newsgroup   %i Message-ID
//   %l lines   %n CR LF   %o Organization   %r Reply-to   %u subject
//   %d date: %1d "Jan 5, 2009", %2d in UTC "Mon, 5 Jan 2009 14:03:11 GMT",
//      else " 5-Jan-2009"
//   %s the sender's name: %1s "(name)", %2s "\"name\"", else bare; without a
//      name only %3s writes, the address
// Any other letter writes nothing. A non-empty result that is not all line
// breaks ends in two line feeds (CR LF is added as needed).
int ExpandAttributionTemplate(const char* pattern, const AttributionInfo& info, char* out, int size);

// The text a paste of quoted text inserts: attribution (or CR LF when it is
// empty), then text with prefix in front of every line, ending CR LF CR LF.
// With wrapColumn > 0 the text is first rewrapped at wrapColumn minus the
// prefix's width, keeping the quote marks of continued lines. Trailing blanks
// and line ends of text go, and so do its leading line ends. Lines end in
// CR LF. Nothing is cut: the result is as long as it needs to be.
std::string QuoteText(const std::string& text, const std::string& prefix, int wrapColumn,
                      const std::string& attribution);
