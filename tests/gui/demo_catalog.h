#pragma once

// The sign-in model, the demo catalog with its three language lanes and the
// server event stream of the same deployments on one API double, for window
// tests of the catalog screen (no artifacts: a download gets as far as the
// native side's own checks).

#include <memory>

#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "sim/event_stream_routes.h"
#include "sim/simulator_control.h"
#include "support/signin_fixture.h"

namespace korvelin::testing {

struct DemoCatalogWorld {
  DemoCatalogWorld() {
    install_demo_content(content, {.maintenance_message = std::nullopt, .deployments = simulator_demo_content()});
    content.install(*world.server);
    events.set_content(simulator_demo_content());
    events.install(*world.server);
  }
  // The double's routes use the content model, which goes first.
  ~DemoCatalogWorld() { world.server->stop(); }
  DemoCatalogWorld(const DemoCatalogWorld&) = delete;
  DemoCatalogWorld& operator=(const DemoCatalogWorld&) = delete;

  std::shared_ptr<ApiState> state() const { return std::shared_ptr<ApiState>(world.demo_state()); }

  SignInWorld world;
  ContentModel content{{auth_model_accounts(world.model)}};
  EventStreamModel events;
};

}  // namespace korvelin::testing
