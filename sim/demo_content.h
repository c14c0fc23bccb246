#pragma once

// A believable content world for the local API simulator and the benchmark:
// a catalog of regional waypoint packages with titles and versions, the
// content update manifests of the three locales (some releases newer than
// the catalog's version), presentation texts per release and locale, and a
// maintenance notice.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "api/state/view_state.h"

#include "sim/content_routes.h"

namespace korvelin::testing {

struct DemoContentOptions {
  // 0 for the hand-made catalog of a few dozen packages; otherwise that many
  // generated packages (for trying the front end and the pager at scale).
  std::size_t catalog_items = 0;
  std::optional<std::string> maintenance_message =
      "Scheduled maintenance on Sunday 02:00-03:00 UTC: downloads may pause for a few minutes.";
  // The current deployment of each locale (target, id, generation), so that
  // the manifests agree with what the event stream announces; made up when
  // a locale has none.
  std::vector<Content> deployments{};
};

// Fills the model. Deterministic: the same options give the same content.
void install_demo_content(ContentModel& model, const DemoContentOptions& options = {});

// The generated catalog items of the large form, for the benchmark.
std::vector<Json> generated_catalog(std::size_t count);

}  // namespace korvelin::testing
