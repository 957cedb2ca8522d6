#pragma once
// The "Control" page of the event-log sheet: one box per event category.
// The boxes show the configured mask; leaving the page writes the boxes'
// bits into the log's current mask (the bits without a box keep their
// values) and stores it in the configuration.
#include <QWidget>
#include <cstdint>

class QCheckBox;
class evlclass;

class CEvlCtrl : public QWidget
{
    Q_OBJECT
public:
    // The boxes of the page in their order: control id, text, category bit.
    struct Box
    {
        int id;
        const char* text;
        uint32_t bit;
    };
    static constexpr int kBoxCount = 11;
    static const Box kBoxes[kBoxCount];

    // log receives the mask when the page is left; it may be null (then only
    // the configuration does).
    explicit CEvlCtrl(evlclass* log, QWidget* parent = nullptr);

    // The box of a category bit, or null.
    QCheckBox* BoxOf(uint32_t bit) const;
    // Leaving the page: the new mask goes to the log and the configuration.
    void Leave();
    bool Changed() const { return m_changed; }

    // mask with each box's bit set or cleared from checked (one entry per
    // kBoxes entry); the other bits keep their values.
    static uint32_t MaskFromBoxes(uint32_t mask, const bool* checked);

private:
    evlclass* m_log = nullptr;
    QCheckBox* m_boxes[kBoxCount] = {};
    bool m_changed = false;
};
