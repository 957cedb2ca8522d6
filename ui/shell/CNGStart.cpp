/*
 * Configures the SetupPrompt base with a title, a text and two numbered choices, adding no
 * behaviour itself.
 */
#include "ui/shell/CNGStart.h"

#include "ui/shell/NewsgroupSetupTexts.h"

CNGStart::CNGStart(QWidget* parent)
    : SetupPrompt("Newsgroup / Interest Group Initial Setup", kNgStartText,
                  {{"Set up initial newsgroup subscriptions", kSetUp}, {"Don't subscribe to any newsgroups", kNone}},
                  kSetUp, kNone, parent)
{}
