#pragma once
// photo-remove --deblend: semi-transparent marks given back instead of filled in. Where the mark
// lies comes from the marks (pixels of the first photo) or, without any, from detection. Three or
// more readable photos share one estimate (watermark/batch_mark_estimator.h); fewer are estimated
// one by one as one-colour marks. A photo that does not carry the mark is written unchanged and
// its line says so after a tab.
#include <string>
#include <vector>

#include <QString>

#include "watermark/mark_set.h"

namespace cli {

// Runs the whole batch and prints its lines (cli_batch.h); returns the exit status.
int RunDeblendBatch(const std::vector<std::string>& photos, const watermark::MarkSet& marks, const QString& outputDir,
                    watermark::RemoveMethod method, bool stripMetadata);

}  // namespace cli
