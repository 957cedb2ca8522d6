/*
 * Marks spelling problems in a text document, block by block as Qt reports edits or, for a long
 * document, first in short timer slices. While slices run, m_checkedUpTo parts the checked blocks
 * from the waiting ones, and edits shift it. highlightBlock leaves waiting blocks alone unless the
 * last edit touched them. m_relayingOut tells it that a slice is laying out marks of its own.
 */
#include "ui/compose/SpellHighlighter.h"

#include <QList>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// One idle slice checks blocks for about this long, well inside a frame.
constexpr qint64 kSliceNanoseconds = 4'000'000;

}  // namespace

// The base takes body just as parent, so body owns the highlighter. setDocument comes after the
// mark format and m_slicing are set, since highlightBlock reads both.
SpellHighlighter::SpellHighlighter(QPlainTextEdit* body, std::unique_ptr<SpellContext> context)
    : QSyntaxHighlighter(static_cast<QObject*>(body)), m_body(body), m_context(std::move(context))
{
    m_mark.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    m_mark.setUnderlineColor(Qt::red);
    QTextDocument* document = body->document();
    m_slicing = document->characterCount() > kSliceThreshold;
    // Connected before the highlighter's own handler, so an edit is known
    // before its blocks are formatted.
    connect(document, &QTextDocument::contentsChange, this, &SpellHighlighter::OnContentsChange);
    setDocument(document);
    m_slicer.setInterval(0);
    connect(&m_slicer, &QTimer::timeout, this, &SpellHighlighter::OnSlice);
    if (m_slicing)
        m_slicer.start();
}

std::vector<std::pair<size_t, size_t>> SpellHighlighter::Problems(const QString& text) const
{
    return m_context->FindProblems(text.toStdU16String());
}

void SpellHighlighter::highlightBlock(const QString& text)
{
    if (m_relayingOut) {
        // The marks a slice just put into the layout stand.
        for (const QTextLayout::FormatRange& range : currentBlock().layout()->formats())
            setFormat(range.start, range.length, range.format);
        return;
    }
    if (m_slicing) {
        const QTextBlock block = currentBlock();
        const int start = block.position();
        const int end = start + block.length();
        // An edit at 100 that adds one character covers 100 to 101. A block from 90 to 101 counts
        // as edited, and so does one starting at 101, as after a typed line break.
        const bool edited = m_editStart >= 0 && start <= m_editEnd && end > m_editStart;
        if (start >= m_checkedUpTo && !edited)
            return;  // the slices come to it
    }
    for (const auto& [position, length] : Problems(text))
        setFormat(static_cast<int>(position), static_cast<int>(length), m_mark);
}

void SpellHighlighter::OnContentsChange(int position, int removed, int added)
{
    if (m_relayingOut)
        return;
    m_editStart = position;
    m_editEnd = position + added;
    // Keeps the border on the same text: with 5000 checked, an edit at 100 removing 3 and adding
    // 10 gives 5007. Removing 200 at 4900 would give 4800, so the border stops at 4900.
    if (m_slicing && position < m_checkedUpTo)
        m_checkedUpTo = std::max(position, m_checkedUpTo + added - removed);
}

void SpellHighlighter::MarkLayout(const QTextBlock& block)
{
    QList<QTextLayout::FormatRange> ranges;
    for (const auto& [position, length] : Problems(block.text()))
        ranges.append({static_cast<int>(position), static_cast<int>(length), m_mark});
    block.layout()->setFormats(ranges);
}

void SpellHighlighter::OnSlice()
{
    m_editStart = m_editEnd = -1;
    QElapsedTimer clock;
    clock.start();
    QTextBlock block = document()->findBlock(m_checkedUpTo);
    // An edit can leave the border inside a block; that block counts as checked, so the slice
    // starts at the next.
    while (block.isValid() && block.position() < m_checkedUpTo)
        block = block.next();
    const int from = block.isValid() ? block.position() : m_checkedUpTo;
    while (block.isValid() && clock.nsecsElapsed() < kSliceNanoseconds) {
        m_checkedUpTo = block.position() + block.length();
        MarkLayout(block);
        block = block.next();
    }
    if (m_checkedUpTo > from) {
        m_relayingOut = true;
        document()->markContentsDirty(from, m_checkedUpTo - from);
        m_relayingOut = false;
    }
    if (!block.isValid()) {
        m_slicing = false;
        m_slicer.stop();
    }
}

void SpellHighlighter::Recheck(const QString& word)
{
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Later blocks meet the changed dictionary when their slice comes.
        if (m_slicing && block.position() >= m_checkedUpTo)
            break;
        if (block.text().contains(word, Qt::CaseInsensitive))
            rehighlightBlock(block);
    }
}
