#pragma once
// The "There is a problem" box of a help offer (internal command 0x2019): the
// problem text (shown as plain text, never as markup), "Disable automatic help
// for future problems", "Continue" (default) and "Tell me more". It closes by
// itself after 21 seconds with the result of Continue.
#include <QDialog>

#include "shell/HelpOffer.h"

class QCheckBox;
class QTimer;

class HelpBox : public QDialog
{
    Q_OBJECT

public:
    HelpBox(const char* text, int topic, bool disabled, QWidget* parent = nullptr);
    int Topic() const { return m_topic; }
    int Ticks() const { return m_ticks; }
    // The tick period (1,000 ms); tests shorten it.
    static void SetTickMsForTest(int ms);

private:
    void OnTick();
    void OnContinue();
    void OnTellMeMore();

    int m_topic;
    int m_ticks = 0;
    QCheckBox* m_check;
    QTimer* m_timer;
};

// The 0x2019 handler: shows the box (modeless, deleted when closed) for the
// block's topic and text, frees the block and clears the last offered topic.
void ShowHelpOffer(HelpOfferBlock* block, QWidget* parent);
