#pragma once

// A believable content world for the local API simulator and the benchmark:
// a catalog of regional waypoint packages with titles and versions, the
// content update manifests of the three locales (some releases newer than
// the catalog's version), presentation texts per release and locale, and a
// maintenance notice. A deployment can be made again with every version
// raised, so that an installed package has an update.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/state/view_state.h"

#include "sim/content_routes.h"

namespace korvelin::testing {

class DownloadModel;

struct DemoContentOptions {
  // 0 for the hand-made catalog of a few dozen packages; otherwise that many
  // packages (for trying the front end and the pager at scale): the
  // hand-made ones first, whose releases download, then generated ones.
  std::size_t catalog_items = 0;
  // When not 0, one more package of this many bytes, offered in English only,
  // whose download lasts long enough to watch. Its artifact is made as it is
  // sent, never held (once at install for its digest, when `downloads` is set).
  uint64_t large_package_bytes = 0;
  std::optional<std::string> maintenance_message =
      "Scheduled maintenance on Sunday 02:00-03:00 UTC: downloads may pause for a few minutes.";
  // The current deployment of each locale (target, id, generation), so that
  // the manifests agree with what the event stream announces; made up when
  // a locale has none.
  std::vector<Content> deployments{};
  // When set, every release of the manifests gets a real artifact of its
  // size in this model (waypoint JSON), the manifests name its digest, and
  // they become the model's lanes, so that the catalog downloads for real.
  DownloadModel* downloads = nullptr;
};

// Fills the model. Deterministic: the same options give the same content.
void install_demo_content(ContentModel& model, const DemoContentOptions& options = {});

// Makes `deployment` the current one of its locale, with every release's
// version raised by `raise` steps of its last number (the large package
// aside) as new releases, their presentations and, with `options.downloads`,
// their artifacts. The options are those the content was installed with.
void deploy_demo_content(ContentModel& model, const DemoContentOptions& options, const Content& deployment,
                         unsigned raise);

// The generated catalog items of the large form, for the benchmark.
std::vector<Json> generated_catalog(std::size_t count);

}  // namespace korvelin::testing
