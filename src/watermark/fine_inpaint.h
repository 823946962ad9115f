#pragma once
// The finer removal ("精细修复"): frequency-selective reconstruction (OpenCV contrib's FSR, which
// rebuilds each block of the hole from the textures of the block around it) blended with Telea.
//
// Measured on packaged photographs with text-shaped marks (bench/photo/inpaint_quality): FSR alone
// is better than Telea near the hole's edge but can be worse deep inside a thick stroke, where
// little texture is known. So two FSR passes on grids shifted by half a block are averaged (their
// block seams differ), and the result counts fully within a few pixels of the edge and fades
// towards Telea's smooth fill further in. FSR runs on luma and chroma planes separately (cheaper
// than its own colour mode, and the planes run side by side), and deep inside thick strokes, where
// its share is small, at half scale.
#include <QString>

#include <opencv2/core.hpp>

namespace watermark {

// Fills the masked pixels of photo (8-bit, 1 or 3 channels, same size as mask) in place, working
// only on the mask's bounding box grown by FineInpaintMarginPx. Unmasked pixels are never changed.
// False with a reason when OpenCV refuses the input; photo is then unchanged.
bool InpaintFine(cv::Mat& photo, const cv::Mat& mask, QString* error = nullptr);

// How far around the mask the fine method reads.
inline constexpr int kFineInpaintMarginPx = 24;

}  // namespace watermark
