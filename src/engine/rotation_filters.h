#pragma once
// The filters that turn a picture by its display rotation, shared by the export and the preview so
// both show a phone video the same way up.
#include <string>
#include <vector>

#include "engine/filter_graph_builder.h"

struct MCFilterStep {
  std::string name;
  FilterOptions options;
};

// Filters turning a width x height picture clockwise by angleDeg: quarter turns by transpose (or
// both flips), other angles by rotate into the turned picture's bounding box. Within 1 degree of 0
// nothing is added. outWidth / outHeight receive the turned size.
std::vector<MCFilterStep> RotationFilters(double angleDeg, int width, int height, int* outWidth, int* outHeight);
