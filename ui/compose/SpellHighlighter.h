#pragma once
// The as-you-type marks of one body: misspelt and doubled words get a red
// wavy underline. Only changed blocks are checked again; a long body is first
// checked in idle slices, so the window paints and takes keys at once. A
// slice puts each block's marks straight into its layout and has the
// document laid out again once for all its blocks: through the highlighter
// each block would be a document edit of its own, laid out on its own.
#include <QElapsedTimer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTimer>
#include <memory>

#include "compose/Spelling.h"

class QPlainTextEdit;
class QTextBlock;

class SpellHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    // Marks body's document with context (opened by the caller).
    SpellHighlighter(QPlainTextEdit* body, std::unique_ptr<SpellContext> context);

    QPlainTextEdit* Body() const { return m_body; }
    const SpellContext& Context() const { return *m_context; }
    // True while blocks are still waiting for their first check.
    bool IsPending() const { return m_slicing; }
    // The marked words of a block's text, as start and length.
    std::vector<std::pair<size_t, size_t>> Problems(const QString& text) const;
    // Checks again every checked block whose text holds word (any case).
    void Recheck(const QString& word);

    // Bodies longer than this are first checked in idle slices.
    static constexpr int kSliceThreshold = 20000;

protected:
    void highlightBlock(const QString& text) override;

private:
    void OnContentsChange(int position, int removed, int added);
    void OnSlice();
    // Puts the marks of block's text into its layout.
    void MarkLayout(const QTextBlock& block);

    QPlainTextEdit* m_body;
    std::unique_ptr<SpellContext> m_context;
    QTextCharFormat m_mark;
    QTimer m_slicer;
    bool m_slicing = false;
    bool m_relayingOut = false;  // a slice has the document lay out its blocks again
    int m_checkedUpTo = 0;       // blocks starting before this position are checked
    int m_editStart = -1;        // the text of the last edit, always checked
    int m_editEnd = -1;
};
