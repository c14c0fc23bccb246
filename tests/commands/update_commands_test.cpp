#include <gtest/gtest.h>

#include "support/dispatch_harness.h"

namespace korvelin {
namespace {

using testing::DispatchHarness;
using testing::envelope;

// The update commands answer through the dispatcher; without an updater
// component a check fails with its fixed text and leaves nothing to download.
TEST(UpdateCommands, AnswerStatusesAndEnvelopes) {
  DispatchHarness h;
  EXPECT_EQ(h.call("update_check"),
            (shell::InvokeReply{false, envelope("update_failed", "Korvelin could not initialize the updater.")}));
  EXPECT_EQ(h.call("update_status"),
            (shell::InvokeReply{true, R"({"state":"failed","version":null,"bytesReceived":null,"totalBytes":null,)"
                                      R"("error":"Korvelin could not initialize the updater."})"}));
  EXPECT_EQ(h.call("update_download"),
            (shell::InvokeReply{false, envelope("update_not_available", "There is no update ready to download.")}));
  EXPECT_EQ(h.call("update_install"),
            (shell::InvokeReply{false, envelope("update_not_ready", "The update has not been downloaded and verified.")}));
}

}  // namespace
}  // namespace korvelin
