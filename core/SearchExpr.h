#pragma once
// A search expression of the filters and the newsgroup exclusion.
class SearchExpr
{
public:
    SearchExpr();
    ~SearchExpr();
    SearchExpr(const SearchExpr&) = delete;
    SearchExpr& operator=(const SearchExpr&) = delete;

    // 0 when text is a valid expression, else an error code.
    [[nodiscard]] int Parse(const char* text);
    // True when the parsed expression matches text.
    bool Find(const char* text);

private:
    bool m_parsed = false;
};
