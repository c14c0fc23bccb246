#pragma once

// The simulator's control command: changes the live event-stream state of a
// running simulator through its local control routes.

#include <vector>

#include "api/state/view_state.h"

namespace korvelin::testing {

// The content deployments the simulator starts with, one per content locale.
std::vector<Content> simulator_demo_content();

// `control maintenance-on [--message TEXT] | maintenance-off | content-deploy [--locale L]`
// with `--port N` (18443 when absent) and `--ca-file PATH` (the CA the simulator wrote).
// Answers the process exit code: 0 done, 1 refused or unreachable, 2 usage.
int run_simulator_control(int argc, char** argv);

}  // namespace korvelin::testing
