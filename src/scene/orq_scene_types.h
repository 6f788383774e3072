#pragma once
// Plain value types of the 3D scene, shared by the scene and its callers.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Kinds of the colour bar.
enum ColorBarType { COLOR_BAR_REFLECTIVITY = 1, COLOR_BAR_DISTANCE = 2, COLOR_BAR_ELEVATION = 3 };

// Kinds of the background grid.
enum BackgroundGridType { BACKGROUND_GRID_CIRCLES = 1, BACKGROUND_GRID_SQUARES = 2, BACKGROUND_GRID_BOTH = 3 };

// One area pick as the application sees it: per picked actor, in the pick's order, the id of the point
// cloud shown by that actor (empty when the actor shows no cloud of the scene) and the indices of the
// picked points in that cloud. The lists are shared, never changed once made: a pick of millions of points
// is handed on without a copy.
struct OrqAreaPickResult {
  using Lists = std::vector<std::vector<int>>;
  int count = 0;                              // total number of picked points
  std::vector<std::string> cloud_ids;         // one per picked actor
  std::shared_ptr<const Lists> indices;       // one list per picked actor (null: none)

  std::size_t list_count() const { return indices ? indices->size() : 0; }
  const std::vector<int>& list(std::size_t i) const { return indices->at(i); }
};
