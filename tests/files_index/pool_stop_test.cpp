// A task queued for a connection of the index gives up at the program's end: the connection it
// waits for may never come back.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "files/db/schema.h"
#include "shell/blocking.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

namespace diver::files {
namespace {

using namespace std::chrono_literals;

TEST(IndexPoolAtTheEnd, AWaitForAConnectionEndsAtTheRuntimesStop) {
  testing::TempDir temp;
  auto opened = db::open_file_database(temp.path() / "one", {.max_connections = 1});
  ASSERT_TRUE(opened) << opened.error();
  auto pool = *opened;
  auto held = pool->acquire();  // the only connection, kept by the test
  ASSERT_TRUE(held) << held.error();
  shell::Runtime runtime({.workers = 1, .blocking = 1});
  auto [tx, rx] = shell::make_oneshot<std::string>();
  auto sender = std::make_shared<shell::OneShotSender<std::string>>(std::move(tx));
  ASSERT_TRUE(runtime.spawn([pool, sender] {
    auto connection = pool->acquire();
    sender->send(connection ? std::string("a connection") : connection.error());
  }));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (runtime.counts().blocked_workers == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  runtime.request_stop();
  EXPECT_EQ(rx.wait_for(20s), std::string(shell::kShuttingDown));
  // The queue is left as it was: the next request gets the connection once it is back.
  runtime.shutdown();
  { auto back = std::move(*held); }
  EXPECT_TRUE(pool->acquire());
}

}  // namespace
}  // namespace diver::files
