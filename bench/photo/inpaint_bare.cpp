// The bare photo-remove of bench_photo.sh: read the photo, cv::inpaint the whole of it with the
// W x H rectangle at (X, Y) as mask (radius 10, Telea), write it. OpenCV only.
//
//   inpaint_bare IN OUT X Y W H
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: inpaint_bare IN OUT X Y W H\n");
    return 2;
  }
  const int x = std::atoi(argv[3]), y = std::atoi(argv[4]), w = std::atoi(argv[5]), h = std::atoi(argv[6]);
  const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (photo.empty()) return 1;
  cv::Mat mask = cv::Mat::zeros(photo.rows, photo.cols, CV_8UC1);
  cv::rectangle(mask, cv::Point(x, y), cv::Point(x + w - 1, y + h - 1), cv::Scalar(255), -1, 8, 0);
  cv::Mat result;
  cv::inpaint(photo, mask, result, 10, cv::INPAINT_TELEA);
  return cv::imwrite(argv[2], result) ? 0 : 1;
}
