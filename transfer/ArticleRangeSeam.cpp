#include "transfer/ArticleRangeSeam.h"

#include "core/Seam.h"

namespace {
Seam<ArticleRangeSeam> g_seam;
}  // namespace

void InstallArticleRangeSeam(ArticleRangeSeam* seam) { g_seam.Install(seam); }
ArticleRangeSeam& GetArticleRangeSeam() { return g_seam.Get(); }
