#pragma once
// Finding marks without being told where they are.
//
// Several photos: a mark shared by the batch sits at the same place relative to each photo, so
// with every photo scaled to one frame its edges are the edges the photos agree on. The per-pixel
// median of the photos' gradients keeps those and drops the photos' own; the agreeing edges are
// grouped into boxes, and each photo is asked whether it has that box's edges itself.
//
// One photo: the best one-colour candidate (one_colour_estimator.h) among thin bright or dark
// structures, and only when its opacity is uniform and unblending it calms its area clearly;
// otherwise none.
//
// Photos are decoded at reduced size (a JPEG decodes its scaled picture directly), so a batch of
// large photos is cheap.
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <vector>

namespace watermark {

struct DetectedMark {
  cv::Rect areaPx;         // the photo's upright pixels; the whole mark lies inside
  int opacityPercent = 0;  // the mark's strongest opacity, roughly
};

struct DetectedPhoto {
  QString path;
  QSize sizePx;      // upright; invalid when unreadable
  QString failure;   // why the photo could not be read; empty when it could
  std::vector<DetectedMark> marks;
};

// One entry per photo, in the order given. progress (0..100) is called on the running thread;
// stop may be set from another thread (the photos not reached then have no marks). Any thread.
std::vector<DetectedPhoto> DetectMarks(const std::vector<QString>& photos,
                                       const std::function<void(int percent)>& progress = {},
                                       const std::atomic<bool>* stop = nullptr);

}  // namespace watermark
